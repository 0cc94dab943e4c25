/*
 * Keeps each group's pushes in a vector in memory behind one mutex. Sequences are positions: the
 * push at index i has sequence i + 1, and a group's last sequence is its vector's size.
 */
#include "push_journal.h"

namespace okapa::simserver {

uint64_t MemoryPushJournal::Append(protocol::PushFrame* push) {
  std::lock_guard<std::mutex> lock(mutex_);
  return AppendLocked(push);
}

void MemoryPushJournal::AppendAll(std::vector<protocol::PushFrame>* pushes) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The whole batch is appended under one hold of the lock, so no other append interleaves with
  // it.
  for (protocol::PushFrame& push : *pushes) AppendLocked(&push);
}

uint64_t MemoryPushJournal::AppendLocked(protocol::PushFrame* push) {
  std::vector<protocol::PushFrame>& pushes = groups_[{push->msg_id, push->group}];
  // A group's first push gets 1, its third gets 3.
  push->sequence = pushes.size() + 1;
  pushes.push_back(*push);
  return push->sequence;
}

uint64_t MemoryPushJournal::LastSequence(const std::string& msg_id,
                                         const std::string& group) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = groups_.find({msg_id, group});
  return it == groups_.end() ? 0 : it->second.size();
}

void MemoryPushJournal::ForEachAfter(
    const std::string& msg_id, const std::string& group, uint64_t after,
    const std::function<void(const protocol::PushFrame&)>& visit) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = groups_.find({msg_id, group});
  if (it == groups_.end()) return;
  // Index after holds sequence after + 1: an after of 0 visits every push, 5 starts at sequence 6,
  // and an after at or past the size visits none. visit runs with the mutex held.
  for (uint64_t i = after; i < it->second.size(); ++i) visit(it->second[i]);
}

}  // namespace okapa::simserver
