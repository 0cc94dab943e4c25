// The component's free functions: start and stop, the channel choice, the trade settings and
// the message servers.

#include <algorithm>
#include <cstring>
#include <string>

#include "channel_factory.h"
#include "component_log.h"
#include "component_state.h"
#include "quorobj.h"

using okapa::quorobj::Channel;
using okapa::quorobj::ComponentState;
using okapa::quorobj::kLogError;
using okapa::quorobj::kLogInfo;
using okapa::quorobj::Log;
using okapa::quorobj::MsgServer;

namespace {

// A null C string from a caller becomes an empty std::string instead of being passed to the
// std::string constructor.
std::string Text(const char* text) { return text != nullptr ? text : ""; }

// The reason of this thread's last refused channel text.
thread_local std::string t_init_error;

// Runs body; what it throws becomes the failure value, logged.
template <class Result, class Body>
Result Guarded(const char* name, Result failure, Body body) {
  // Nothing body throws leaves these exported functions: the exception is logged under name, and
  // the caller gets failure instead.
  try {
    return body();
  } catch (const std::exception& e) {
    Log()(kLogError).Write("%s() exception: %s", name, e.what());
  } catch (...) {
    Log()(kLogError).Write("%s() unknown exception", name);
  }
  return failure;
}

// The channel for a message-server call; logs and gives null when there is none.
std::shared_ptr<Channel> MsgChannel(const char* name) {
  // The channel is fetched fresh on each call, so a message-server call made before QuorInitData
  // succeeds, or after QuorFini, is logged and fails.
  std::shared_ptr<Channel> channel = ComponentState::Get().channel();
  if (!channel) Log()(kLogError).Write("%s() no channel: QuorInitData has not succeeded.", name);
  return channel;
}

}  // namespace

int QuorInit(void* module, const char* app_id, const char* prog_id, const char* log_path) {
  return Guarded("QuorInit", 0, [&] {
    okapa::quorobj::SetLogFolder(log_path != nullptr ? log_path : "");
    Log()(kLogInfo).Write("QuorInit() AppID=[%s] ProgID=[%s]", Text(app_id).c_str(),
                          Text(prog_id).c_str());
    // QuorInit answers 1 unless something above throws.
    return 1;
  });
}

int QuorInitData(const char* user, const char* password, const char* local_ip, const char* product,
                 const char* channel_text, const char* extra, int flag) {
  return Guarded("QuorInitData", 0, [&] {
    const std::string text = Text(channel_text);
    std::string error;
    // The error is cleared before opening, so a successful open leaves QuorGetInitError reporting
    // length 0. Because t_init_error is thread_local, only the thread that called QuorInitData
    // sees the reason.
    t_init_error.clear();
    std::shared_ptr<Channel> channel = okapa::quorobj::OpenChannel(text, &error);
    if (!channel) {
      Log()(kLogError).Write("QuorInitData() channel [%s] refused: %s", text.c_str(),
                             error.c_str());
      // An empty reason is replaced by "refused", so a failed open never reads as an empty error.
      t_init_error = error.empty() ? "refused" : error;
      return 0;
    }
    // The local IP is stored with the channel; CCQuorApp::Load reads both from the same state.
    ComponentState::Get().SetChannel(std::move(channel), Text(local_ip));
    Log()(kLogInfo).Write("QuorInitData() channel [%s] open. LocalIP=[%s] Product=[%s] Flag=%d",
                          text.c_str(), Text(local_ip).c_str(), Text(product).c_str(), flag);
    return 1;
  });
}

// The return value is always the full length, even when the copy is cut short. For example, with a
// 10-character error and size 4, three characters and a NUL are written and 10 is returned, so the
// caller can compare it to size to see truncation. With a null text or size <= 0, only the length
// is returned.
int QuorGetInitError(char* text, int size) {
  const int length = static_cast<int>(t_init_error.size());
  if (text != nullptr && size > 0) {
    const size_t n = std::min<size_t>(t_init_error.size(), static_cast<size_t>(size - 1));
    std::memcpy(text, t_init_error.data(), n);
    text[n] = '\0';
  }
  return length;
}

void QuorSetTSServiceType(const char* service, int type) {
  // In these void functions the failure value of Guarded is discarded; the wrapper only keeps
  // exceptions in and logs them.
  Guarded("QuorSetTSServiceType", 0, [&] {
    ComponentState::Get().settings().SetServiceType(Text(service), type);
    return 1;
  });
}

void QuorFini() {
  Guarded("QuorFini", 0, [&] {
    ComponentState::Get().Reset();
    Log()(kLogInfo).Write("QuorFini()");
    return 1;
  });
}

void SetQuorLotSizeData(const char* data) {
  Guarded("SetQuorLotSizeData", 0, [&] {
    ComponentState::Get().settings().SetLotSizeData(Text(data));
    return 1;
  });
}

void SetIQuorLotSize(IQuorLotSize* lot_size) {
  ComponentState::Get().settings().SetLotSizeSource(lot_size);
}

int QuorSetTDate(const char* service, int type, MIVS_TDATE* tdate) {
  return Guarded("QuorSetTDate", 0, [&] {
    // A null service or tdate answers 0 without touching the settings.
    if (service == nullptr || tdate == nullptr) return 0;
    ComponentState::Get().settings().SetTDate(service, type, *tdate);
    return 1;
  });
}

int QuorSetID2SubTT(const char* service, const char* id, int sub_tt, int value) {
  return Guarded("QuorSetID2SubTT", 0, [&] {
    if (service == nullptr || id == nullptr) return 0;
    ComponentState::Get().settings().SetID2SubTT(service, id, sub_tt, value);
    return 1;
  });
}

int QuorSetSubTT2Session(const char* service, int sub_tt, int session) {
  return Guarded("QuorSetSubTT2Session", 0, [&] {
    if (service == nullptr) return 0;
    ComponentState::Get().settings().SetSubTT2Session(service, sub_tt, session);
    return 1;
  });
}

void QuorSetExecOrderType(int type) { ComponentState::Get().settings().SetExecOrderType(type); }

void QuorSetAuth(const char* session_key) {
  Guarded("QuorSetAuth", 0, [&] {
    ComponentState::Get().settings().SetAuth(Text(session_key));
    return 1;
  });
}

int QuorMsgConnect(int acc_type, const char* msg_id, const char* ip, int port, int flag,
                   const char* uid, const char* key, const char* password, const char* service,
                   int mode, const char* http_ip) {
  return Guarded("QuorMsgConnect", 0, [&] {
    std::shared_ptr<Channel> channel = MsgChannel("QuorMsgConnect");
    if (!channel) return 0;
    MsgServer server;
    server.acc_type = acc_type;
    server.msg_id = Text(msg_id);
    server.ip = Text(ip);
    server.port = port;
    server.uid = Text(uid);
    server.service = Text(service);
    server.http_ip = Text(http_ip);
    bool ok = channel->MsgConnect(server);
    // The log level follows the outcome, so a refused connection is logged as an error.
    Log()(ok ? kLogInfo : kLogError)
        .Write("QuorMsgConnect() MsgID=[%s] IP=[%s] Port=%d UID=[%s] %s", server.msg_id.c_str(),
               server.ip.c_str(), port, server.uid.c_str(), ok ? "connected" : "refused");
    return ok ? 1 : 0;
  });
}

int QuorAddMsg(const char* msg_id, const char* group, int flag) {
  return Guarded("QuorAddMsg", 0, [&] {
    std::shared_ptr<Channel> channel = MsgChannel("QuorAddMsg");
    // The && skips MsgJoin when there is no channel; MsgChannel has already logged why.
    return channel && channel->MsgJoin(Text(msg_id), Text(group)) ? 1 : 0;
  });
}

int QuorRemoveMsg(const char* msg_id, const char* group) {
  return Guarded("QuorRemoveMsg", 0, [&] {
    std::shared_ptr<Channel> channel = MsgChannel("QuorRemoveMsg");
    return channel && channel->MsgLeave(Text(msg_id), Text(group)) ? 1 : 0;
  });
}

int QuorMsgDisconnect(const char* msg_id, int flag) {
  return Guarded("QuorMsgDisconnect", 0, [&] {
    std::shared_ptr<Channel> channel = MsgChannel("QuorMsgDisconnect");
    return channel && channel->MsgDisconnect(Text(msg_id)) ? 1 : 0;
  });
}

int QuorOnMsgNotify(const char* service, int acc_type, int kind, const char* block, const char* aid,
                    int32_t* flag) {
  return Guarded("QuorOnMsgNotify", 0, [&] {
    // A null block answers 0 before anything is read from it.
    if (block == nullptr) return 0;
    // The block's fields are NUL-terminated by its zero fill: MsgID at 0, group at 9.
    Log()(kLogInfo).Write(
        "QuorOnMsgNotify() Service=[%s] Type=%d Kind=%d MsgID=[%.8s] "
        "Group=[%.16s] AID=[%s]",
        Text(service).c_str(), acc_type, kind, block, block + 9, Text(aid).c_str());
    return 1;
  });
}
