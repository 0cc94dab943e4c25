#include "quor_session.h"

#include "quorobj.h"

namespace okapa::quorobj {

void QuorSession::Complete(uint32_t cookie, const std::string& result, int32_t status) {
  results_.Put(cookie, result);
  sinks_.Deliver([&](IIQuorAppNotify* sink) { sink->OnCallResult(cookie, status, 0); });
}

void QuorSession::CompleteService(const std::string& service, uint32_t cookie,
                                  const ServiceReply& reply) {
  if (reply.ok) {
    std::lock_guard<std::mutex> lock(services_mutex_);
    services_[service] = reply;
  }
  Complete(cookie, reply.result, reply.ok ? 0 : -1);
}

bool QuorSession::FindService(const std::string& service, ServiceReply* reply) const {
  std::lock_guard<std::mutex> lock(services_mutex_);
  auto it = services_.find(service);
  if (it == services_.end()) return false;
  *reply = it->second;
  return true;
}

}  // namespace okapa::quorobj
