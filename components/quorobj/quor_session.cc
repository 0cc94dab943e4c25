#include "quor_session.h"

#include "quorobj.h"

namespace okapa::quorobj {

void QuorSession::Complete(uint32_t cookie, const std::string& result, int32_t status) {
  results_.Put(cookie, result);
  bool delivered = false;
  bool claimed = false;
  sinks_.Deliver([&](IIQuorAppNotify* sink) {
    delivered = true;
    if (sink->OnCallResult(cookie, status, 0) == 0) claimed = true;
  });
  // A sink answers non-zero for a cookie it no longer waits for (its call timed out or was
  // given up): nobody will collect that result, so it is not kept. Without any sink the
  // result stays for a caller that collects by cookie alone.
  if (delivered && !claimed) results_.Release(cookie);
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

void QuorSession::DeliverPush(const Push& p) {
  sinks_.Deliver([&p](IIQuorAppNotify* sink) {
    switch (p.kind) {
      case Push::Kind::kServerStatus:
        sink->OnMsgServerStatus(p.msg_ids.c_str(), 0, p.number);
        return;
      case Push::Kind::kServerEvent:
        sink->OnMsgServerEvent(p.msg_ids.c_str(), p.text.c_str(), p.number);
        return;
      case Push::Kind::kInstantData:
        sink->OnMsgInstantData(p.msg_id.c_str(), p.group.c_str(), p.text.c_str());
        return;
      case Push::Kind::kMessageData:
        sink->OnMsgData(p.msg_id.c_str(), p.group.c_str(), p.text.c_str());
        return;
      case Push::Kind::kAccountChange:
        sink->OnAccountChange(p.service.c_str(), p.acc_type, p.aid.c_str(), 0);
        return;
      case Push::Kind::kOrderListChange:
        sink->OnOrderListChange(p.service.c_str(), p.acc_type, p.aid.c_str(), p.tt_list.c_str(),
                                p.oid_list.c_str(), p.action_flag, 0);
        return;
      case Push::Kind::kOrderChange:
        sink->OnOrderChange(p.service.c_str(), p.acc_type, p.aid.c_str(), p.tt, p.comm_id1.c_str(),
                            p.comm_id2.c_str(), p.order_no.c_str(), 0, 0, p.action_flag);
        return;
    }
  });
}

}  // namespace okapa::quorobj
