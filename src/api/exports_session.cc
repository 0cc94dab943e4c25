// The session, account and settings exports: thin frames around the trade service object,
// the notification hub and the transport component's settings.

#include "api/export_shield.h"
#include "api/zamo_trade_obj.h"
#include "output/error_text.h"
#include "platform/text.h"
#include "quorobj.h"
#include "request/ts_request.h"
#include "result/ts_result.h"
#include "support/log.h"
#include "zamotrade/zamotrade.h"

namespace {

using okapa::GuardScope;
using okapa::PassesGuard;
using okapa::Shielded;
using okapa::ShieldedVoid;

CTSObject* TS() { return TheTradeObj().TSObject(); }

int LoginWith(const char* sUID, const char* sPassword, long& nErrCode, std::string& sErrMsg) {
  CTSRequest request;
  request.SetLoginRequest(sUID, sPassword);
  return TS()->Login(&request, &nErrCode, &sErrMsg, sUID, 0);
}

int LogoutWith(const char* sUID) {
  CTSRequest request;
  request.SetLogoutRequest(sUID);
  return TS()->Logout(&request, sUID);
}

// The Info text of the trade-date answer for one account type; empty when the call failed.
std::string TradeDateOf(int type, const char* failure) {
  CTSRequest request;
  request.SetTDateRequest(type);
  if (!TS()->CallSync(&request) || request.GetResult() == nullptr) {
    g_Log(okapa::kLogError).Write("%s", failure);
    return std::string();
  }
  return request.GetResult()->GetInfo();
}

}  // namespace

int ZamoTradeLogin(const char* sUID, const char* sPassword, long& nErrCode, std::string& sErrMsg) {
  return Shielded([&] {
    okapa::ExportScope scope;
    if (!TheTradeObj().IsInited()) {
      nErrCode = 9001;
      sErrMsg = okapa::platform::LoadResourceString(okapa::kIdsServerResultError);
      g_Log(okapa::kLogError).Write("ZamoTradeLogin() ZamoTradeObj didn't Init.");
      return 0;
    }
    if (!LoginWith(sUID, sPassword, nErrCode, sErrMsg)) {
      g_Log(okapa::kLogError).Write("Login() Fail.");
      return 0;
    }
    return 1;
  });
}

void ZamoTradeLogout(const char* sUID) {
  ShieldedVoid([&] {
    okapa::ExportScope scope;
    if (!PassesGuard("ZamoTradeLogout", GuardScope::kInited)) return;
    if (!LogoutWith(sUID)) g_Log(okapa::kLogError).Write("Logout() Fail.");
  });
}

int ZamoTradeConnect(const char* sUID) {
  return Shielded([&] {
    okapa::ExportScope scope;
    if (!PassesGuard("ZamoTradeConnect", GuardScope::kInited)) return 0;
    if (!TS()->MsgConnect(sUID)) {
      g_Log(okapa::kLogError).Write("Connect() Fail.");
      return 0;
    }
    return 1;
  });
}

void ZamoTradeDisconnect(const char* sUID) {
  ShieldedVoid([&] {
    okapa::ExportScope scope;
    if (!PassesGuard("ZamoTradeDisconnect", GuardScope::kInited)) return;
    TS()->MsgDisconnect(sUID);
  });
}

int ZamoTradeInit2(const char* sTradeMIVS, const char* sUID, const char* sPassword,
                   long& nErrCode, std::string& sErrMsg, IZamoTradeNotify* pNotify) {
  return Shielded([&] {
    okapa::ExportScope scope;
    ZamoTradeObj& app = TheTradeObj();
    if (!app.InitTrade(sTradeMIVS, nErrCode, sErrMsg)) return 0;
    if (!app.Notify().AddNotify(pNotify)) {
      g_Log(okapa::kLogError).Write("ZamoTradeInit2() AddNotify Fail.");
      return 0;
    }
    if (!LoginWith(sUID, sPassword, nErrCode, sErrMsg)) {
      g_Log(okapa::kLogError).Write("ZamoTradeInit2() Login Fail.");
      return 0;
    }
    if (!TS()->MsgConnect(sUID)) {
      nErrCode = 9100;
      sErrMsg = "MsgConnect Fail";
      g_Log(okapa::kLogError).Write("ZamoTradeInit2() Connect Fail.");
      return 0;
    }
    return 1;
  });
}

void ZamoTradeFini2(const char* sUID, IZamoTradeNotify* pNotify) {
  bool logged_out = false;
  ShieldedVoid([&] {
    okapa::ExportScope scope;
    ZamoTradeObj& app = TheTradeObj();
    if (!app.IsInited()) {
      g_Log(okapa::kLogError).Write("ZamoTradeFini2() ZamoTradeObj didn't Init.");
      return;
    }
    TS()->MsgDisconnect(sUID);
    if (!LogoutWith(sUID)) {
      g_Log(okapa::kLogError).Write("ZamoTradeFini2() Logout Fail.");
      return;
    }
    app.Notify().RemoveNotify(pNotify);
    logged_out = true;
  });
  // Outside the scope: the shut-down waits for every scope to end.
  if (logged_out) ShieldedVoid([] { TheTradeObj().FiniTrade(); });
}

int ZamoTradeGetAIDByUID(const char* sUID, std::string& sResult) {
  return Shielded([&] {
    okapa::ExportScope scope;
    if (!PassesGuard("ZamoTradeGetAIDByUID")) return 0;
    return TS()->GetAIDByUID(sUID, sResult);
  });
}

long ZamoTradeGetAccountCount(const char* sUID) {
  return Shielded([&] {
    okapa::ExportScope scope;
    if (!PassesGuard("ZamoTradeGetAccountCount", GuardScope::kInited)) return 0;
    return TS()->GetAccountCount(sUID);
  });
}

int ZamoTradeGetAccount(int idx, std::string& sResult, const char* sUID) {
  return Shielded([&] {
    okapa::ExportScope scope;
    if (!PassesGuard("ZamoTradeGetAccount", GuardScope::kInited)) return 0;
    TS()->FormatAccount(idx, sResult, sUID);
    return 1;
  });
}

int ZamoTradeGetAccountList(std::string& sResult, const char* sUID) {
  return Shielded([&] {
    okapa::ExportScope scope;
    if (!PassesGuard("ZamoTradeGetAccountList", GuardScope::kInited)) return 0;
    TS()->FormatAccounts(sResult, sUID);
    return 1;
  });
}

int ZamoTradeSetLogPath(const char* sLogPath, std::string& sError) {
  try {
    if (sLogPath == nullptr || *sLogPath == '\0') {
      sError = "Warn: Set Use Default Setting";
      return 1;
    }
    if (TheTradeObj().IsInited()) {
      sError = "Error: SetLogPath Must Before Init";
      return 0;
    }
    TheTradeObj().StoreLogPath(sLogPath);
    return 1;
  } catch (...) {
    try {
      sError = "Error: Exception! Stop Log";
    } catch (...) {
    }
    return 0;
  }
}

int ZamoTradeSetLotSizeData(const char* sLotSizeData) {
  return Shielded([&] {
    okapa::ExportScope scope;
    if (!PassesGuard("ZamoTradeSetLotSizeData", GuardScope::kInited)) return 0;
    SetQuorLotSizeData(sLotSizeData);
    return 1;
  });
}

int ZamoTradeSetILotSize(IQuorLotSize* pLotSize) {
  return Shielded([&] {
    okapa::ExportScope scope;
    if (pLotSize == nullptr) {
      g_Log(okapa::kLogError).Write("ZamoTradeSetILotSize() ILotSize is NULL.");
      return 0;
    }
    if (!PassesGuard("ZamoTradeSetILotSize", GuardScope::kInited)) return 0;
    SetIQuorLotSize(pLotSize);
    return 1;
  });
}

int ZamoTrade_SetTDate(const char* sService, int nType, MIVS_TDATE* pTDate) {
  return Shielded([&] {
    okapa::ExportScope scope;
    if (pTDate == nullptr) {
      g_Log(okapa::kLogError).Write("ZamoTrade_SetTDate() pTDate is NULL.");
      return 0;
    }
    if (!PassesGuard("ZamoTrade_SetTDate", GuardScope::kInited)) return 0;
    if (QuorSetTDate(sService, nType, pTDate) == 0) {
      g_Log(okapa::kLogError).Write("ZamoTrade_SetTDate() Fail.");
      return 0;
    }
    return 1;
  });
}

int ZamoTrade_SetID2SubTT(const char* sService, const char* sID, int nSubTT, int nValue) {
  return Shielded([&] {
    okapa::ExportScope scope;
    if (!PassesGuard("ZamoTrade_SetID2SubTT", GuardScope::kInited)) return 0;
    if (QuorSetID2SubTT(sService, sID, nSubTT, nValue) == 0) {
      g_Log(okapa::kLogError).Write("ZamoTrade_SetID2SubTT() Fail.");
      return 0;
    }
    return 1;
  });
}

int ZamoTrade_SetSubTT2Session(const char* sService, int nSubTT, int nSession) {
  return Shielded([&] {
    okapa::ExportScope scope;
    if (!PassesGuard("ZamoTrade_SetSubTT2Session", GuardScope::kInited)) return 0;
    if (QuorSetSubTT2Session(sService, nSubTT, nSession) == 0) {
      g_Log(okapa::kLogError).Write("ZamoTrade_SetSubTT2Session() Fail.");
      return 0;
    }
    return 1;
  });
}

int ZamoTrade_GetTDate(std::string& sResult) {
  return Shielded([&] {
    okapa::ExportScope scope;
    if (!PassesGuard("ZamoTrade_GetTDate")) return 0;
    const std::string t0 = TradeDateOf(0, "ZamoTrade_GetTDate() GetTDate AccType=0 Fail.");
    const std::string t3 = TradeDateOf(3, "ZamoTrade_GetTDate() GetTDate AccType=3 Fail.");
    if (!t0.empty() && !t3.empty()) {
      const size_t end = t0.find("</TDate></Info>");
      const size_t group = t3.find("<Group");
      sResult = t0.substr(0, end) + (group == std::string::npos ? std::string() : t3.substr(group));
    } else if (!t0.empty() || !t3.empty()) {
      sResult = t0.empty() ? t3 : t0;
    }
    return 1;
  });
}
