// The trade service object's certificate operations: which certificate an account signs
// with, the plug-in that signs for it, the signing step every order runs before it is sent,
// and the plug-in set-up a login runs for each certificate.

#include <cstdio>
#include <cstring>
#include <string>

#include "ca/ca_plugin.h"
#include "core/ts_object.h"
#include "output/error_text.h"
#include "platform/plugin_library.h"
#include "platform/system.h"
#include "platform/text.h"
#include "request/ts_request.h"
#include "support/log.h"
#include "support/settings.h"

namespace {

// Signing asks the request for the legacy echo line of its order.
constexpr int kSignEchoType = 3;
// A plug-in that keeps refusing with an ordinary code is asked again, but not for ever: each
// attempt shows its own error first, and an unattended program must not spin.
constexpr int kMaxSignAttempts = 5;
constexpr int kAbortSigning = -2;
constexpr int kStopRetrying = -4;
constexpr int32_t kInfoKind = 7;
constexpr size_t kInfoRecordSize = 4108;

std::string Field(const char* text, size_t size) { return std::string(text, strnlen(text, size)); }

// A certificate error as the customer sees it: "憑證錯誤 (<detail>)", logged, and shown in a
// box where there is a screen and the settings allow it.
void ShowCAError(const std::string& detail) {
  const std::string frame = okapa::platform::LoadResourceString(okapa::kIdsCertErrorFrame);
  std::string text = frame;
  const size_t at = text.find("%s");
  if (at != std::string::npos) text.replace(at, 2, detail);
  g_Log(okapa::kLogError).Write("%s", text.c_str());
  if (okapa::Settings::Instance().ErrorBoxes()) okapa::platform::ShowErrorBox(text);
}

void ShowCAError(unsigned detail_id) {
  ShowCAError(okapa::platform::LoadResourceString(detail_id));
}

// The plug-in's file name comes from the broker's login answer: only a plain file name inside
// the plug-in folder is loaded, never a path that leads elsewhere.
bool IsPlainFileName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find_first_of("/\\:") == std::string::npos && name.find("..") == std::string::npos;
}

using GetCAPluginFn = int (*)(ICAPlugin**);

}  // namespace

int CTSObject::GetCAFolder(std::string& out) {
  const std::string module = okapa::platform::ModuleFileName();
  const char separator = okapa::platform::PathSeparator();
  const size_t cut = module.rfind(separator);
  if (cut == std::string::npos) return 0;
  out = module.substr(0, cut) + separator + "CADLL" + separator;
  return 1;
}

int CTSObject::GetCAObject(const char* clsid, ICAPlugin** out) {
  if (clsid == nullptr || *clsid == '\0' || out == nullptr) return 0;
  std::string folder;
  if (!GetCAFolder(folder)) {
    g_Log(okapa::kLogError).Write("GetCAObject() GetCAFolder Fail.");
    return 0;
  }
  okapa::platform::PluginLibrary library;
  if (IsPlainFileName(clsid)) library = okapa::platform::LoadPluginLibrary(folder, folder + clsid);
  if (!library) {
    g_Log(okapa::kLogError).Write("GetCAObject() LoadLibrary Fail.");
    return 0;
  }
  auto get_plugin =
      reinterpret_cast<GetCAPluginFn>(okapa::platform::PluginSymbol(library.get(), "GetCAPlugin"));
  if (get_plugin == nullptr) {
    g_Log(okapa::kLogError).Write("GetCAObject() GetProcAddress Fail.");
    return 0;
  }
  *out = nullptr;
  if (get_plugin(out) == 0) {
    g_Log(okapa::kLogError).Write("GetCAObject() fnGetCAPlugin Fail.");
    // An object handed out with a refusal lives in the library about to be unloaded: its
    // Release must run while that code is still there.
    if (*out != nullptr) (*out)->Release();
    *out = nullptr;
    return 0;
  }
  // A plug-in stays loaded for the life of the process: its objects may outlive this call.
  library.release();
  return 1;
}

int CTSObject::GetCAInfo(int type, CAInfo* record, const char* uid) {
  if (record == nullptr || !transport_) return 0;
  const int32_t hr = transport_->tsGetCA(service_.c_str(), type, record, uid ? uid : "");
  if (hr < 0) {
    char code[32];
    std::snprintf(code, sizeof code, " hr=%08X ", static_cast<unsigned>(hr));
    g_Log(okapa::kLogError).Write("CTSObject::GetCAInfo() tsGetCA fail. %s", code);
    return 0;
  }
  return 1;
}

int CTSObject::GetCAInfoByAcc(const char* aid, CAInfo* record) {
  std::string uid;
  int type = 0;
  {
    std::lock_guard<std::recursive_mutex> lock(accounts_lock_);
    const AccountRef account = FindAccount(aid ? aid : "", nullptr, -1);
    if (account == nullptr) return 0;
    uid = Field(account->UID, sizeof account->UID);
    type = account->Type;
  }
  if (!GetCAInfo(type, record, uid.c_str())) {
    ShowCAError(okapa::kIdsCertNoInfo);
    return 0;
  }
  return 1;
}

int CTSObject::Sign(const char* aid, CTSRequest* request) {
  if (request == nullptr) return 0;
  return SignWith(aid, [request](ICAPlugin* plugin, const CAInfo& ca) {
    return request->Sign(plugin, ca.CAID, ca.CAKey, ca.CLSID, kSignEchoType);
  }, request);
}

int CTSObject::SignAt(const char* aid, CTSRequestX* request, int block) {
  if (request == nullptr || block == -1) return 0;
  return SignWith(aid, [request, block](ICAPlugin* plugin, const CAInfo& ca) {
    return request->SignBlock(plugin, ca.CAID, ca.CAKey, ca.CLSID, block, kSignEchoType);
  }, request);
}

int CTSObject::SignWith(const char* aid, const SignStep& sign, const CTSRequest* request) {
  try {
    CAInfo ca;
    std::memset(&ca, 0, sizeof ca);
    if (!GetCAInfoByAcc(aid, &ca)) return 0;
    if (ca.VerifyCA == 0) return 1;  // the broker does not ask this account to sign
    if (ca.CLSID[0] == '\0') {
      ShowCAError(okapa::kIdsCertNoModuleName);
      return 0;
    }
    ICAPlugin* raw = nullptr;
    const int loaded = GetCAObject(Field(ca.CLSID, sizeof ca.CLSID).c_str(), &raw);
    okapa::CAPluginPtr plugin(raw);
    if (!loaded || !plugin) {
      ShowCAError(okapa::kIdsCertModuleStart);
      return 0;
    }
    if (plugin->Init(Field(ca.InitParam, sizeof ca.InitParam).c_str()) == 0) {
      ShowCAError(okapa::kIdsCertModuleInit);
      return 0;
    }
    for (int attempt = 1;; ++attempt) {
      if (sign(plugin.get(), ca)) return 1;
      const std::string reason = request->GetSignErrMsg();
      const int code = request->GetSignErrCode();
      if (code == kAbortSigning) return 0;
      if (reason.empty()) {
        ShowCAError(okapa::kIdsCertSign);
      } else {
        ShowCAError(reason + "(" + std::to_string(code) + ")");
      }
      if (code == kStopRetrying || attempt >= kMaxSignAttempts) return 0;
    }
  } catch (...) {
    return 0;
  }
}

int CTSObject::SetCAInfo(CAInfo* record) {
  if (record == nullptr) {
    g_Log(okapa::kLogError).Write("CTSObject::SetCAInfo pCAInfo == NULL.");
    return 0;
  }
  if (record->CLSID[0] == '\0') {
    g_Log(okapa::kLogInfo).Write("CTSObject::SetCAInfo !pCAInfo->szCLSID[0].");
    return 1;
  }
  try {
    ICAPlugin* raw = nullptr;
    const int loaded = GetCAObject(Field(record->CLSID, sizeof record->CLSID).c_str(), &raw);
    okapa::CAPluginPtr plugin(raw);
    if (!loaded || !plugin) {
      g_Log(okapa::kLogError).Write("CTSObject::SetCAInfo GetCAObject Fail.");
      return 0;
    }
    if (plugin->Init(Field(record->InitParam, sizeof record->InitParam).c_str()) == 0) {
      g_Log(okapa::kLogError).Write("CTSObject::SetCAInfo spCAObject->Init Fail.");
      return 0;
    }
    char info[kInfoRecordSize] = {};
    std::memcpy(info, &kInfoKind, sizeof kInfoKind);
    info[sizeof kInfoKind] = '1';
    if (plugin->InfoData(info) == 0) {
      g_Log(okapa::kLogError).Write("CTSObject::SetCAInfo spCAObject->InfoData Fail.");
      return 0;
    }
    return 1;
  } catch (...) {
    return 0;
  }
}
