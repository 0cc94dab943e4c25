/*
 * Converts engine pushes to protocol push frames and hands them out. Publish converts a batch,
 * journals all of it so that each frame gets its group's sequence, and sends each frame to its
 * group's members, all under mutex_. Join answers, replays and subscribes under the same lock.
 * Members are held by weak_ptr and identified by raw pointer, so a subscriber that has been
 * destroyed is skipped rather than kept alive. Leave and LeaveAll remove members and drop groups
 * that become empty.
 */
#include "push_fanout.h"

#include <algorithm>

namespace okapa::simserver {

namespace {

using protocol::PushKind;

PushKind KindOf(sim::SimPush::Kind kind) {
  switch (kind) {
    case sim::SimPush::Kind::kInstantData:
      return PushKind::kInstantData;
    case sim::SimPush::Kind::kMessageData:
      return PushKind::kMessageData;
    case sim::SimPush::Kind::kOrderChange:
      return PushKind::kOrderChange;
    case sim::SimPush::Kind::kOrderListChange:
      return PushKind::kOrderListChange;
    case sim::SimPush::Kind::kAccountChange:
      return PushKind::kAccountChange;
  }
  // Reached only for a value outside the listed cases; such a push goes out as instant data.
  return PushKind::kInstantData;
}

}  // namespace

PushFanout::PushFanout(PushJournal& journal) : journal_(journal) {}

protocol::PushFrame PushFanout::ToFrame(const sim::SimPush& push) {
  protocol::PushFrame frame;
  frame.msg_id = push.msg_id;
  frame.group = push.group;
  frame.kind = KindOf(push.kind);
  // Numbers are sent as decimal text, e.g. an acc_type of 2 becomes "2".
  const std::string acc_type = std::to_string(push.acc_type);
  const std::string action = std::to_string(push.action_flag);
  switch (frame.kind) {
    case PushKind::kInstantData:
    case PushKind::kMessageData:
      frame.fields = {push.data};
      break;
    case PushKind::kAccountChange:
      // The leading empty field is the service slot.
      frame.fields = {"", acc_type, push.aid};
      break;
    case PushKind::kOrderListChange:
      frame.fields = {"", acc_type, push.aid, std::to_string(push.tt), push.oid, action};
      break;
    case PushKind::kOrderChange:
      frame.fields = {"",
                      acc_type,
                      push.aid,
                      std::to_string(push.tt),
                      push.comm_id1,
                      push.comm_id2,
                      push.order_no,
                      action};
      break;
    case PushKind::kServerEvent:
      // KindOf never yields kServerEvent, so this case leaves fields empty.
      break;
  }
  return frame;
}

void PushFanout::Publish(const std::vector<sim::SimPush>& pushes) {
  std::vector<protocol::PushFrame> frames;
  frames.reserve(pushes.size());
  for (const sim::SimPush& push : pushes) frames.push_back(ToFrame(push));
  // Journaling and sending under one lock makes the send order match sequence order for every
  // subscriber.
  std::lock_guard<std::mutex> lock(mutex_);
  // Every push is kept before any is sent: a client never holds a number that a restarted
  // server gives to another push.
  journal_.AppendAll(&frames);
  for (const protocol::PushFrame& frame : frames) {
    auto it = members_.find({frame.msg_id, frame.group});
    // A group that nobody joined is journaled but sent to nobody.
    if (it == members_.end()) continue;
    for (const Member& member : it->second) {
      // A subscriber that is gone but not yet removed by LeaveAll fails lock() and is skipped.
      if (std::shared_ptr<PushSubscriber> subscriber = member.subscriber.lock()) {
        subscriber->SendPush(frame);
      }
    }
  }
}

void PushFanout::Join(const std::shared_ptr<PushSubscriber>& subscriber, uint32_t cookie,
                      const protocol::Join& join) {
  std::lock_guard<std::mutex> lock(mutex_);
  protocol::Joined joined;
  joined.accepted = true;
  // The sequence is read under the lock, so no push is appended between this answer, the replay
  // and the subscription below.
  joined.last_sequence = journal_.LastSequence(join.msg_id, join.group);
  subscriber->SendFrame(protocol::Frame{cookie, joined});
  if (join.replay) {
    // An after_sequence of 3 replays sequences 4 onward, all sent before any live push of the
    // group.
    journal_.ForEachAfter(join.msg_id, join.group, join.after_sequence,
                          [&](const protocol::PushFrame& push) { subscriber->SendPush(push); });
  }
  std::vector<Member>& members = members_[{join.msg_id, join.group}];
  // Members are compared by pointer, so a second join replays again but adds no second member, and
  // live pushes still arrive once.
  const bool known = std::any_of(members.begin(), members.end(), [&](const Member& member) {
    return member.id == subscriber.get();
  });
  if (!known) members.push_back(Member{subscriber.get(), subscriber});
}

void PushFanout::Leave(const PushSubscriber* subscriber, const std::string& msg_id,
                       const std::string& group) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = members_.find({msg_id, group});
  if (it == members_.end()) return;
  std::vector<Member>& members = it->second;
  members.erase(std::remove_if(members.begin(), members.end(),
                               [&](const Member& member) { return member.id == subscriber; }),
                members.end());
  // Removing empty groups lets Publish's find skip groups that have no members.
  if (members.empty()) members_.erase(it);
}

void PushFanout::LeaveAll(const PushSubscriber* subscriber) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = members_.begin(); it != members_.end();) {
    std::vector<Member>& members = it->second;
    members.erase(std::remove_if(members.begin(), members.end(),
                                 [&](const Member& member) { return member.id == subscriber; }),
                  members.end());
    // erase returns the next iterator, which keeps the loop valid while removing.
    it = members.empty() ? members_.erase(it) : std::next(it);
  }
}

}  // namespace okapa::simserver
