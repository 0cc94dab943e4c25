#pragma once
// The push journal kept in the server's state file (--state DIR): a restarted server numbers
// each group on from its last sequence and replays what it pushed before it stopped.
// Thread-safe.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "apps/okapa-sim/state/push_journal.h"
#include "push_journal.h"

namespace okapa::simserver {

class StoredPushJournal : public PushJournal {
 public:
  // store must outlive the journal.
  explicit StoredPushJournal(sim::state::PushJournal& store) : store_(store) {}

  // A push that cannot be written (the file busy or full) is still numbered and returned, and
  // the failure logged: the clients get it live, a replay gets it from memory, and it is
  // written with the next push, ahead of it, so that the file never has a gap a replay would
  // stop at.
  uint64_t Append(protocol::PushFrame* push) override;
  // One transaction for all, with the order event that caused them when the book store holds
  // it back for them.
  void AppendAll(std::vector<protocol::PushFrame>* pushes) override;
  uint64_t LastSequence(const std::string& msg_id, const std::string& group) const override;
  void ForEachAfter(const std::string& msg_id, const std::string& group, uint64_t after,
                    const std::function<void(const protocol::PushFrame&)>& visit) const override;

 private:
  using GroupKey = std::pair<std::string, std::string>;  // (MsgID, group)

  // Gives push its group's next number; under mutex_.
  void Number(protocol::PushFrame* push);

  sim::state::PushJournal& store_;
  mutable std::mutex mutex_;
  // Each group's last number given, so that a write that failed never makes a number be given
  // twice.
  std::map<GroupKey, uint64_t> given_;
  // Pushes numbered (and sent) but not yet in the file, in the order they were numbered.
  std::vector<sim::state::JournalRecord> unwritten_;
};

}  // namespace okapa::simserver
