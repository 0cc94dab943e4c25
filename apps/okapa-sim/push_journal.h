#pragma once
// What each message group was pushed, by sequence, so that a client coming back asks for the
// pushes after the last one it saw. An interface, so that the journal can be kept on disk as
// well as in memory.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "protocol/frame.h"

namespace okapa::simserver {

class PushJournal {
 public:
  virtual ~PushJournal() = default;

  // Gives push (its msg_id and group set) the group's next sequence, keeps it, and returns it
  // with push->sequence set.
  virtual uint64_t Append(protocol::PushFrame* push) = 0;
  // Append for each push of one order event, in order: a journal on disk keeps all of them
  // or none, in the same transaction as the event itself when the book waits for it.
  virtual void AppendAll(std::vector<protocol::PushFrame>* pushes) = 0;
  // The group's last sequence; 0 before its first push.
  virtual uint64_t LastSequence(const std::string& msg_id, const std::string& group) const = 0;
  // Calls visit with every push of the group after sequence after, in order.
  virtual void ForEachAfter(const std::string& msg_id, const std::string& group, uint64_t after,
                            const std::function<void(const protocol::PushFrame&)>& visit) const = 0;
};

// Everything in memory: a restarted server starts every group at sequence 1 again.
// Thread-safe.
class MemoryPushJournal : public PushJournal {
 public:
  uint64_t Append(protocol::PushFrame* push) override;
  void AppendAll(std::vector<protocol::PushFrame>* pushes) override;
  uint64_t LastSequence(const std::string& msg_id, const std::string& group) const override;
  void ForEachAfter(const std::string& msg_id, const std::string& group, uint64_t after,
                    const std::function<void(const protocol::PushFrame&)>& visit) const override;

 private:
  using GroupKey = std::pair<std::string, std::string>;  // (MsgID, group)
  uint64_t AppendLocked(protocol::PushFrame* push);

  mutable std::mutex mutex_;
  // Each group's pushes; the one at index i has sequence i + 1.
  std::map<GroupKey, std::vector<protocol::PushFrame>> groups_;
};

}  // namespace okapa::simserver
