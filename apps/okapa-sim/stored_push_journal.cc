/*
 * Numbers pushes per (MsgID, group) and writes them through the state store, holding back in
 * memory any pushes whose write failed. Number seeds a group's counter from the store on its first
 * push in this process, then counts only in given_, so a failed write never makes a number be
 * given twice. AppendAll holds mutex_ while it numbers and writes, and Append sends a single push
 * through the same path. ForEachAfter reads the store in batches past a sequence, then goes on
 * from its copy of the unwritten pushes only while their numbers follow on.
 */
#include "stored_push_journal.h"

#include <vector>

#include "server_log.h"

namespace okapa::simserver {

namespace {

// Pushes read from the file at a time while replaying.
constexpr size_t kReplayBatch = 1000;

}  // namespace

void StoredPushJournal::Number(protocol::PushFrame* push) {
  const GroupKey key(push->msg_id, push->group);
  auto it = given_.find(key);
  if (it == given_.end()) {
    // A group's first push since start continues from the store, e.g. a stored last sequence of 41
    // makes this push 42.
    it = given_.emplace(key, store_.LastSequence(push->msg_id, push->group)).first;
  }
  // given_ holds the last number given, so pre-increment yields the next one.
  push->sequence = ++it->second;
}

uint64_t StoredPushJournal::Append(protocol::PushFrame* push) {
  // Wrapping the push in a one-element vector reuses AppendAll; moving it back lets the caller see
  // its sequence.
  std::vector<protocol::PushFrame> one{std::move(*push)};
  AppendAll(&one);
  *push = std::move(one.front());
  return push->sequence;
}

void StoredPushJournal::AppendAll(std::vector<protocol::PushFrame>* pushes) {
  if (pushes->empty()) return;
  std::lock_guard<std::mutex> lock(mutex_);
  // What an earlier write left in memory goes first: the file keeps every group gap-free.
  std::vector<sim::state::JournalRecord> records = unwritten_;
  records.reserve(records.size() + pushes->size());
  for (protocol::PushFrame& push : *pushes) {
    Number(&push);
    records.push_back(sim::state::JournalRecord{push.msg_id, push.group, push.sequence,
                                                static_cast<uint8_t>(push.kind), push.fields});
  }
  std::string error;
  if (store_.AppendBatch(records, &error)) {
    unwritten_.clear();
    return;
  }
  // The log names the first new push's number, not the oldest one still unwritten.
  const protocol::PushFrame& first = pushes->front();
  LogLine(std::to_string(pushes->size()) + " pushes from push " + std::to_string(first.sequence) +
          " of group " + first.group + " are not journaled yet (" +
          std::to_string(records.size()) + " in memory, written with the next push): " + error);
  unwritten_ = std::move(records);
}

uint64_t StoredPushJournal::LastSequence(const std::string& msg_id,
                                         const std::string& group) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = given_.find(GroupKey(msg_id, group));
  // A group not numbered yet in this process falls back to the store's last sequence.
  return it != given_.end() ? it->second : store_.LastSequence(msg_id, group);
}

void StoredPushJournal::ForEachAfter(
    const std::string& msg_id, const std::string& group, uint64_t after,
    const std::function<void(const protocol::PushFrame&)>& visit) const {
  // Taken before the file is read: a push written meanwhile is then in both, and visited once.
  std::vector<sim::state::JournalRecord> unwritten;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const sim::state::JournalRecord& record : unwritten_) {
      if (record.server == msg_id && record.group == group) unwritten.push_back(record);
    }
  }
  auto visit_record = [&](sim::state::JournalRecord& record) {
    protocol::PushFrame push;
    push.msg_id = msg_id;
    push.group = group;
    push.sequence = record.sequence;
    push.kind = static_cast<protocol::PushKind>(record.kind);
    push.fields = std::move(record.fields);
    // after follows each visited push, so the next batch starts past it and the unwritten pass can
    // check continuity.
    after = push.sequence;
    visit(push);
  };
  std::vector<sim::state::JournalRecord> records;
  for (;;) {
    records.clear();
    std::string error;
    if (!store_.After(msg_id, group, after, kReplayBatch, &records, &error)) {
      LogLine("the replay of group " + group + " stops after push " + std::to_string(after) + ": " +
              error);
      return;
    }
    for (sim::state::JournalRecord& record : records) visit_record(record);
    // A batch shorter than kReplayBatch means the store has nothing more after it.
    if (records.size() < kReplayBatch) break;
  }
  for (sim::state::JournalRecord& record : unwritten) {
    // Only a push directly after the last visited one is given, e.g. after=10 with 11 and 12
    // unwritten visits both in turn; one already read from the store has sequence at most after
    // and is skipped.
    if (record.sequence == after + 1) visit_record(record);
  }
}

}  // namespace okapa::simserver
