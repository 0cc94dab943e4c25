#pragma once
// Hands each pushed order event to every connection that joined its message group: numbered
// by the group's journal, in the same order to every connection. A join sends its answer and
// the replayed pushes under the same lock that live pushes take, so a joining connection
// never misses a push between its replay and its first live one, nor gets one twice.
// Thread-safe.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "protocol/frame.h"
#include "push_journal.h"
#include "sim/order_pushes.h"

namespace okapa::simserver {

// Who receives a group's pushes: a connection. Both calls run under the fan-out's lock, so
// they only queue the frame, in call order; they never block and never call the fan-out.
class PushSubscriber {
 public:
  virtual ~PushSubscriber() = default;
  virtual void SendFrame(const protocol::Frame& frame) = 0;
  virtual void SendPush(const protocol::PushFrame& push) = 0;
};

class PushFanout {
 public:
  // journal outlives the fan-out.
  explicit PushFanout(PushJournal& journal);

  // The pushes of one order event: journaled together, then each sent to every subscriber of
  // its group.
  void Publish(const std::vector<sim::SimPush>& pushes);
  // Answers join (its cookie given) with the group's last sequence, sends the journaled
  // pushes after join.after_sequence when it asks for a replay, and subscribes the
  // subscriber to the group's live pushes. Joining a group again replays again and keeps
  // one subscription.
  void Join(const std::shared_ptr<PushSubscriber>& subscriber, uint32_t cookie,
            const protocol::Join& join);
  void Leave(const PushSubscriber* subscriber, const std::string& msg_id, const std::string& group);
  // Every group of subscriber (a connection that ended).
  void LeaveAll(const PushSubscriber* subscriber);

  // The push frame of an engine push: the protocol's kind and fields. The service field of
  // the change notices is left empty: each connection names its own service.
  static protocol::PushFrame ToFrame(const sim::SimPush& push);

 private:
  using GroupKey = std::pair<std::string, std::string>;  // (MsgID, group)
  struct Member {
    const PushSubscriber* id;
    std::weak_ptr<PushSubscriber> subscriber;
  };

  PushJournal& journal_;
  std::mutex mutex_;
  std::map<GroupKey, std::vector<Member>> members_;
};

}  // namespace okapa::simserver
