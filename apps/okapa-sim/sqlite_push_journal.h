#pragma once
// The push journal in an SQLite database file, so that a restarted server replays what it had
// pushed before. Each append is its own transaction (write-ahead log, synchronous NORMAL: a
// push survives the server's crash, not necessarily the machine's power loss). Thread-safe: one
// database connection, used under the journal's lock.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "push_journal.h"

struct sqlite3;
struct sqlite3_stmt;

namespace okapa::simserver {

class SqlitePushJournal : public PushJournal {
 public:
  // Opens or creates the journal at path; null with *error set when it cannot.
  static std::unique_ptr<SqlitePushJournal> Open(const std::string& path, std::string* error);
  ~SqlitePushJournal() override;
  SqlitePushJournal(const SqlitePushJournal&) = delete;
  SqlitePushJournal& operator=(const SqlitePushJournal&) = delete;

  // A push that cannot be written is still numbered and returned, and the failure logged: the
  // clients get it live, only a replay would miss it.
  uint64_t Append(protocol::PushFrame* push) override;
  uint64_t LastSequence(const std::string& msg_id, const std::string& group) const override;
  void ForEachAfter(const std::string& msg_id, const std::string& group, uint64_t after,
                    const std::function<void(const protocol::PushFrame&)>& visit) const override;

 private:
  using GroupKey = std::pair<std::string, std::string>;  // (MsgID, group)
  SqlitePushJournal() = default;
  bool Prepare(std::string* error);
  uint64_t LastLocked(const GroupKey& key) const;

  mutable std::mutex mutex_;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
  sqlite3_stmt* last_ = nullptr;
  sqlite3_stmt* after_ = nullptr;
  // Each group's last sequence once read or written, so an append does not ask the database.
  mutable std::map<GroupKey, uint64_t> last_sequences_;
};

// A push's fields as one byte string, and back (false for bytes that are no such string).
std::string PackFields(const std::vector<std::string>& fields);
bool UnpackFields(const std::string& packed, std::vector<std::string>* fields);

}  // namespace okapa::simserver
