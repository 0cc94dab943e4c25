#pragma once
// Every push the server sent to a message group, kept so that a client back from a lost
// connection (or a restarted server) gets the pushes after the last sequence it saw.
// Thread-safe: every operation takes the database's lock.

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "apps/okapa-sim/state/sqlite_db.h"

namespace okapa::sim::state {

struct JournalRecord {
  std::string server;  // the message server's id (MsgID)
  std::string group;
  uint64_t sequence = 0;  // 1, 2, 3 ... per server and group
  uint8_t kind = 0;       // the push's kind
  std::vector<std::string> fields;
};

// What a batch of pushes takes into its transaction: the order event that caused them, which
// the book store holds back until its pushes are written, so that a killed server keeps both
// or neither. Called under the database's lock, on the thread that appends the batch.
class BatchCompanion {
 public:
  virtual ~BatchCompanion() = default;
  // Writes what waits for this thread's pushes, inside the batch's transaction; *wrote tells
  // whether it was written. What cannot be written is left out, not the pushes: false with
  // *error (the whole batch fails) only when the transaction itself cannot go on.
  virtual bool WriteWaiting(bool* wrote, std::string* error) = 0;
  // The batch that wrote it is committed.
  virtual void WaitingCommitted() = 0;
};

class PushJournal {
 public:
  using GroupKey = std::pair<std::string, std::string>;  // server, group

  // db must outlive the journal.
  explicit PushJournal(Database& db) : db_(db) {}

  // Prepares the statements and loads the last sequence of every group. False with *error
  // when the file cannot be read.
  bool Open(std::string* error);

  // Writes one push, committed when it returns true. The sequence must be the group's last
  // one plus 1 (a gap or a repeat would break every client's replay): false with *error and
  // nothing written otherwise.
  bool Append(const std::string& server, const std::string& group, uint64_t sequence, uint8_t kind,
              const std::vector<std::string>& fields, std::string* error);
  // Writes several pushes in one transaction, with what the companion holds back for them: all
  // or none. The same rule for sequences, record after record.
  bool AppendBatch(const std::vector<JournalRecord>& records, std::string* error);

  // Up to limit pushes of the group with a sequence above after_sequence, in sequence order.
  bool After(const std::string& server, const std::string& group, uint64_t after_sequence,
             size_t limit, std::vector<JournalRecord>* out, std::string* error);
  // The group's last sequence; 0 when the journal holds none of it.
  uint64_t LastSequence(const std::string& server, const std::string& group) const;
  // Every group's last sequence, as loaded at Open and kept since.
  std::map<GroupKey, uint64_t> LastSequences() const;
  // Null: none. The companion must stay alive until it is replaced.
  void SetCompanion(BatchCompanion* companion);

 private:
  bool AppendLocked(const JournalRecord& record, std::map<GroupKey, uint64_t>* lasts,
                    std::string* error);

  Database& db_;
  Statement insert_;
  Statement after_;
  std::map<GroupKey, uint64_t> lasts_;   // under db_.mutex()
  BatchCompanion* companion_ = nullptr;  // under db_.mutex()
};

}  // namespace okapa::sim::state
