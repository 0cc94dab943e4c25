/*
 * Keeps pushes in one SQLite table keyed by (MsgID, group, sequence) and replays them in sequence
 * order. Open creates the table and prepares three statements once; every later use of them runs
 * under mutex_. Append numbers a push one past its group's last sequence and inserts it, and
 * ForEachAfter reads back a group's pushes above a given sequence. A push's fields are stored as
 * one blob of 4-byte big-endian lengths, each followed by its bytes.
 */
#include "sqlite_push_journal.h"

#include <sqlite3.h>

#include "server_log.h"

namespace okapa::simserver {

namespace {

// CREATE IF NOT EXISTS lets a reopened journal keep its rows. The primary key refuses a second row
// with the same sequence in one group.
constexpr char kSchema[] =
    "PRAGMA journal_mode=WAL;"
    "PRAGMA synchronous=NORMAL;"
    "CREATE TABLE IF NOT EXISTS pushes ("
    "  msg_id TEXT NOT NULL, grp TEXT NOT NULL, seq INTEGER NOT NULL,"
    "  kind INTEGER NOT NULL, fields BLOB NOT NULL,"
    "  PRIMARY KEY (msg_id, grp, seq)) WITHOUT ROWID;";

// Resets a statement and its bindings when the scope ends, whatever the way out.
class StatementUse {
 public:
  explicit StatementUse(sqlite3_stmt* statement) : statement_(statement) {}
  // Without the reset, a statement left mid-step could not be bound and stepped again on its next
  // use.
  ~StatementUse() {
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
  }
  StatementUse(const StatementUse&) = delete;
  StatementUse& operator=(const StatementUse&) = delete;

 private:
  sqlite3_stmt* statement_;
};

void BindText(sqlite3_stmt* statement, int index, const std::string& text) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the string may go away before the step. The
  // explicit size keeps embedded NUL bytes.
  sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

void AppendU32(std::string* out, uint32_t value) {
  // Most significant byte first: 258 gives 00 00 01 02.
  for (int shift = 24; shift >= 0; shift -= 8) out->push_back(static_cast<char>(value >> shift));
}

}  // namespace

// Example: {"ab", ""} packs to 00 00 00 02 'a' 'b' 00 00 00 00, ten bytes. An empty list packs to
// an empty string.
std::string PackFields(const std::vector<std::string>& fields) {
  std::string packed;
  for (const std::string& field : fields) {
    AppendU32(&packed, static_cast<uint32_t>(field.size()));
    packed += field;
  }
  return packed;
}

// An empty string unpacks to no fields. It fails when fewer than four bytes remain for a length,
// or when a length exceeds what is left: 00 00 00 05 'a' 'b' fails.
bool UnpackFields(const std::string& packed, std::vector<std::string>* fields) {
  fields->clear();
  size_t at = 0;
  while (at < packed.size()) {
    if (packed.size() - at < 4) return false;
    uint32_t size = 0;
    for (int i = 0; i < 4; ++i) size = (size << 8) | static_cast<unsigned char>(packed[at + i]);
    at += 4;
    // Comparing against the remaining count, rather than adding size to at, cannot overflow.
    if (packed.size() - at < size) return false;
    fields->push_back(packed.substr(at, size));
    at += size;
  }
  return true;
}

std::unique_ptr<SqlitePushJournal> SqlitePushJournal::Open(const std::string& path,
                                                           std::string* error) {
  std::unique_ptr<SqlitePushJournal> journal(new SqlitePushJournal());
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
  // The constructor is private, so a failed Open returns null and the unique_ptr's destruction
  // closes whatever handle SQLite gave. NOMUTEX leaves serialization to mutex_.
  if (sqlite3_open_v2(path.c_str(), &journal->db_, flags, nullptr) != SQLITE_OK) {
    *error = "cannot open the push journal " + path + ": " +
             (journal->db_ ? sqlite3_errmsg(journal->db_) : "out of memory");
    return nullptr;
  }
  char* message = nullptr;
  if (sqlite3_exec(journal->db_, kSchema, nullptr, nullptr, &message) != SQLITE_OK) {
    *error = "cannot set up the push journal " + path + ": " + (message ? message : "");
    // The message is allocated by SQLite and must be freed with sqlite3_free.
    sqlite3_free(message);
    return nullptr;
  }
  if (!journal->Prepare(error)) return nullptr;
  return journal;
}

bool SqlitePushJournal::Prepare(std::string* error) {
  struct Statement {
    sqlite3_stmt** out;
    const char* sql;
  };
  const Statement statements[] = {
      {&insert_, "INSERT INTO pushes (msg_id, grp, seq, kind, fields) VALUES (?, ?, ?, ?, ?)"},
      {&last_, "SELECT MAX(seq) FROM pushes WHERE msg_id = ? AND grp = ?"},
      {&after_,
       "SELECT seq, kind, fields FROM pushes WHERE msg_id = ? AND grp = ? AND seq > ? "
       "ORDER BY seq"},
  };
  for (const Statement& statement : statements) {
    // If a later statement fails to prepare, the earlier ones are left for the destructor to
    // finalize.
    if (sqlite3_prepare_v2(db_, statement.sql, -1, statement.out, nullptr) != SQLITE_OK) {
      *error = std::string("cannot prepare the push journal's statements: ") + sqlite3_errmsg(db_);
      return false;
    }
  }
  return true;
}

SqlitePushJournal::~SqlitePushJournal() {
  // Statements are finalized before the close, since a connection with open statements does not
  // close. Finalizing a null statement does nothing.
  for (sqlite3_stmt* statement : {insert_, last_, after_}) sqlite3_finalize(statement);
  sqlite3_close(db_);
}

// The caller holds mutex_. Unknown groups are read once and then cached. MAX(seq) over no rows
// yields NULL, which reads as 0, so a new group's first push gets sequence 1.
uint64_t SqlitePushJournal::LastLocked(const GroupKey& key) const {
  auto known = last_sequences_.find(key);
  if (known != last_sequences_.end()) return known->second;
  StatementUse use(last_);
  BindText(last_, 1, key.first);
  BindText(last_, 2, key.second);
  uint64_t last = 0;
  if (sqlite3_step(last_) == SQLITE_ROW)
    last = static_cast<uint64_t>(sqlite3_column_int64(last_, 0));
  last_sequences_[key] = last;
  return last;
}

uint64_t SqlitePushJournal::Append(protocol::PushFrame* push) {
  std::lock_guard<std::mutex> lock(mutex_);
  const GroupKey key{push->msg_id, push->group};
  push->sequence = LastLocked(key) + 1;
  // The number is cached before the insert, so a failed insert still uses it up: after 41 comes 42
  // whether or not 42 was written.
  last_sequences_[key] = push->sequence;
  StatementUse use(insert_);
  BindText(insert_, 1, push->msg_id);
  BindText(insert_, 2, push->group);
  sqlite3_bind_int64(insert_, 3, static_cast<sqlite3_int64>(push->sequence));
  sqlite3_bind_int(insert_, 4, static_cast<int>(push->kind));
  const std::string fields = PackFields(push->fields);
  sqlite3_bind_blob(insert_, 5, fields.data(), static_cast<int>(fields.size()), SQLITE_TRANSIENT);
  if (sqlite3_step(insert_) != SQLITE_DONE) {
    LogLine("push " + std::to_string(push->sequence) + " of group " + push->group +
            " was not journaled: " + sqlite3_errmsg(db_));
  }
  return push->sequence;
}

uint64_t SqlitePushJournal::LastSequence(const std::string& msg_id,
                                         const std::string& group) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return LastLocked({msg_id, group});
}

// visit runs under mutex_, so it must not call back into this journal. One frame is reused: MsgID
// and group are set once, and each row overwrites the rest.
void SqlitePushJournal::ForEachAfter(
    const std::string& msg_id, const std::string& group, uint64_t after,
    const std::function<void(const protocol::PushFrame&)>& visit) const {
  std::lock_guard<std::mutex> lock(mutex_);
  StatementUse use(after_);
  BindText(after_, 1, msg_id);
  BindText(after_, 2, group);
  sqlite3_bind_int64(after_, 3, static_cast<sqlite3_int64>(after));
  protocol::PushFrame push;
  push.msg_id = msg_id;
  push.group = group;
  while (sqlite3_step(after_) == SQLITE_ROW) {
    push.sequence = static_cast<uint64_t>(sqlite3_column_int64(after_, 0));
    push.kind = static_cast<protocol::PushKind>(sqlite3_column_int(after_, 1));
    // A zero-length blob comes back as a null pointer, read here as an empty string.
    const char* blob = static_cast<const char*>(sqlite3_column_blob(after_, 2));
    const std::string packed(blob ? blob : "",
                             static_cast<size_t>(sqlite3_column_bytes(after_, 2)));
    if (!UnpackFields(packed, &push.fields)) {
      LogLine("push " + std::to_string(push.sequence) + " of group " + group +
              " is damaged in the journal: not replayed");
      // A damaged row is skipped and later rows are still visited, so visit may see a gap in the
      // sequence.
      continue;
    }
    visit(push);
  }
}

}  // namespace okapa::simserver
