// CCQuorApp: one transport object. Calls go to the process's channel; what comes back is
// kept in the object's session and reported to its sinks on the channel's thread.

#include <memory>
#include <string>

#include "component_log.h"
#include "component_state.h"
#include "quor_session.h"
#include "quorobj.h"

using okapa::quorobj::Channel;
using okapa::quorobj::ComponentState;
using okapa::quorobj::kLogError;
using okapa::quorobj::Log;
using okapa::quorobj::QuorSession;
using okapa::quorobj::ServiceReply;

// The session is held by shared_ptr so that completion lambdas can hold it weakly and the
// component state can keep it as a push target. The channel is shared with the component state.
struct CCQuorApp::Impl {
  std::shared_ptr<Channel> channel;  // null until Load
  // The session exists from construction, so sinks can be added and results read before Load.
  std::shared_ptr<QuorSession> session = std::make_shared<QuorSession>();
  std::string local_ip;
};

namespace {

// Runs body and turns anything it throws into a logged failure: callers of the component
// get an HRESULT, never an exception.
template <class Body>
int32_t Guarded(const char* name, Body body) {
  try {
    return body();
  } catch (const std::exception& e) {
    Log()(kLogError).Write("CCQuorApp::%s() exception: %s", name, e.what());
  } catch (...) {
    Log()(kLogError).Write("CCQuorApp::%s() unknown exception", name);
  }
  // A throw turns into QUOR_E_FAIL, the same code a refused send gives.
  return QUOR_E_FAIL;
}

}  // namespace

CCQuorApp::CCQuorApp() : impl_(std::make_unique<Impl>()) {}

CCQuorApp::~CCQuorApp() {
  // After this no sink is called, though completions may still be on their way: they hold
  // the session weakly and find it gone.
  impl_->session->sinks().Close();
}

int32_t CCQuorApp::Load() {
  return Guarded("Load", [&] {
    // A second Load returns QUOR_S_OK at once, so the session is not registered as a push target
    // twice.
    if (impl_->channel) return QUOR_S_OK;
    std::shared_ptr<Channel> channel = ComponentState::Get().channel();
    if (!channel) {
      Log()(kLogError).Write("CCQuorApp::Load() no channel: QuorInitData has not succeeded.");
      // QUOR_E_NOT_READY leaves the object unloaded, so Load can be called again once QuorInitData
      // has succeeded.
      return QUOR_E_NOT_READY;
    }
    impl_->channel = std::move(channel);
    impl_->local_ip = ComponentState::Get().local_ip();
    // Handing the session to the component state as a push target is what routes pushed messages
    // to this object's sinks through DeliverPush.
    ComponentState::Get().AddPushTarget(impl_->session);
    return QUOR_S_OK;
  });
}

int32_t CCQuorApp::AddNotifyInProc(IIQuorAppNotify* sink, uint32_t* cookie) {
  return Guarded("AddNotifyInProc", [&] {
    if (sink == nullptr || cookie == nullptr) return QUOR_E_INVALIDARG;
    *cookie = impl_->session->sinks().Add(sink);
    // A cookie of 0 from Add is taken as failure.
    return *cookie != 0 ? QUOR_S_OK : QUOR_E_FAIL;
  });
}

int32_t CCQuorApp::RemoveNotifyInProc(uint32_t cookie) {
  return Guarded("RemoveNotifyInProc", [&] {
    return impl_->session->sinks().Remove(cookie) ? QUOR_S_OK : QUOR_E_NOTFOUND;
  });
}

int32_t CCQuorApp::tsInit(const char* service, uint32_t cookie, int32_t* reserved) {
  return Guarded("tsInit", [&] {
    // reserved is zeroed before any check, so it reads 0 even when the call answers
    // QUOR_E_NOT_READY.
    if (reserved != nullptr) *reserved = 0;
    // The readiness check comes first, so a null service on an unloaded object answers
    // QUOR_E_NOT_READY, not QUOR_E_INVALIDARG.
    if (!impl_->channel) return QUOR_E_NOT_READY;
    if (service == nullptr) return QUOR_E_INVALIDARG;
    // The lambda holds the session weakly: if this object is destroyed before the reply, lock()
    // fails and the reply is dropped. The service name is copied because the caller's pointer is
    // only known to be valid during this call.
    std::weak_ptr<QuorSession> weak = impl_->session;
    std::string name = service;
    bool sent = impl_->channel->InitService(name, [weak, name, cookie](const ServiceReply& reply) {
      if (auto session = weak.lock()) session->CompleteService(name, cookie, reply);
    });
    if (!sent) Log()(kLogError).Write("CCQuorApp::tsInit() channel refused [%s].", service);
    // QUOR_S_OK only means the request was sent; the answer arrives later through CompleteService
    // and the sinks.
    return sent ? QUOR_S_OK : QUOR_E_FAIL;
  });
}

int32_t CCQuorApp::tsCall(const char* service, const char* request, uint32_t cookie) {
  return Guarded("tsCall", [&] {
    if (!impl_->channel) return QUOR_E_NOT_READY;
    if (service == nullptr || request == nullptr) return QUOR_E_INVALIDARG;
    std::weak_ptr<QuorSession> weak = impl_->session;
    bool sent = impl_->channel->Call(
        service, request, [weak, cookie](bool answered, const std::string& result) {
          // A failed status tells the waiter at once that no answer will come.
          if (auto session = weak.lock()) session->Complete(cookie, result, answered ? 0 : -1);
        });
    if (!sent) Log()(kLogError).Write("CCQuorApp::tsCall() channel refused cookie %u.", cookie);
    return sent ? QUOR_S_OK : QUOR_E_FAIL;
  });
}

int32_t CCQuorApp::tsGetResult(uint32_t cookie, std::string& result) {
  return Guarded("tsGetResult", [&] {
    // Results come from the session's store and need no channel, so they can be collected and
    // released without Load.
    return impl_->session->results().Get(cookie, &result) ? QUOR_S_OK : QUOR_E_NOTFOUND;
  });
}

int32_t CCQuorApp::tsReleaseResult(uint32_t cookie) {
  return Guarded("tsReleaseResult", [&] {
    return impl_->session->results().Release(cookie) ? QUOR_S_OK : QUOR_E_NOTFOUND;
  });
}

int32_t CCQuorApp::tsGetConfig(const char* service, std::string& config) {
  return Guarded("tsGetConfig", [&] {
    ServiceReply reply;
    if (service == nullptr) return QUOR_E_INVALIDARG;
    // FindService has entries only for services whose tsInit reply succeeded, so a service whose
    // init failed or is still running answers QUOR_E_NOTFOUND.
    if (!impl_->session->FindService(service, &reply)) return QUOR_E_NOTFOUND;
    config = reply.config;
    return QUOR_S_OK;
  });
}

int32_t CCQuorApp::tsGetServerInfo(const char* service, std::string& host) {
  return Guarded("tsGetServerInfo", [&] {
    ServiceReply reply;
    if (service == nullptr) return QUOR_E_INVALIDARG;
    if (!impl_->session->FindService(service, &reply)) return QUOR_E_NOTFOUND;
    host = reply.web_host;
    return QUOR_S_OK;
  });
}

int32_t CCQuorApp::tsGetTestCaFile(const char* service, std::string& path) {
  return Guarded("tsGetTestCaFile", [&] {
    ServiceReply reply;
    if (service == nullptr) return QUOR_E_INVALIDARG;
    if (!impl_->session->FindService(service, &reply)) return QUOR_E_NOTFOUND;
    path = reply.test_ca_file;
    return QUOR_S_OK;
  });
}

int32_t CCQuorApp::tsGetSingleStockQuota(const char* service, const char* account,
                                         const char* stock, std::string& result) {
  return Guarded("tsGetSingleStockQuota", [&] {
    if (!impl_->channel) return QUOR_E_NOT_READY;
    if (service == nullptr || account == nullptr || stock == nullptr) return QUOR_E_INVALIDARG;
    // Unlike tsCall, this asks the channel directly and answers with its result in the same call.
    result = impl_->channel->SingleStockQuota(service, account, stock);
    return QUOR_S_OK;
  });
}

int32_t CCQuorApp::tsGetCA(const char* service, int32_t type, CAInfo* ca, const char* uid) {
  return Guarded("tsGetCA", [&] {
    if (ca == nullptr) return QUOR_E_INVALIDARG;
    // The CA is looked up by type alone in the session's account book.
    return impl_->session->accounts().FindCA(type, ca) ? QUOR_S_OK : QUOR_E_NOTFOUND;
  });
}

int32_t CCQuorApp::tsAddAccount2(const char* service, AccInfo* account) {
  return Guarded("tsAddAccount2", [&] {
    if (account == nullptr) return QUOR_E_INVALIDARG;
    impl_->session->accounts().AddAccount(*account);
    return QUOR_S_OK;
  });
}

int32_t CCQuorApp::tsClearAccount2(const char* service, AccInfo* account) {
  return Guarded("tsClearAccount2", [&] {
    if (account == nullptr) return QUOR_E_INVALIDARG;
    return impl_->session->accounts().ClearAccount(*account) ? QUOR_S_OK : QUOR_E_NOTFOUND;
  });
}

int32_t CCQuorApp::tsAddCA(const char* service, CAInfo* ca) {
  return Guarded("tsAddCA", [&] {
    if (ca == nullptr) return QUOR_E_INVALIDARG;
    impl_->session->accounts().AddCA(*ca);
    return QUOR_S_OK;
  });
}

int64_t CCQuorApp::GetServerTime() {
  // This returns a time, not an HRESULT, so it has its own try: before Load, or when the channel
  // throws, it answers 0.
  try {
    return impl_->channel ? impl_->channel->ServerTime() : 0;
  } catch (...) {
    return 0;
  }
}

std::string CCQuorApp::GetLocalIP() {
  try {
    // local_ip is empty until Load copies it from the component state.
    return impl_->local_ip;
  } catch (...) {
    return std::string();
  }
}
