#include "apps/okapa-sim/state/sqlite_db.h"

#include <sqlite3.h>

#include <utility>

namespace okapa::sim::state {

Statement::~Statement() { sqlite3_finalize(stmt_); }

Statement::Statement(Statement&& other) noexcept : stmt_(std::exchange(other.stmt_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    sqlite3_finalize(stmt_);
    stmt_ = std::exchange(other.stmt_, nullptr);
  }
  return *this;
}

bool Statement::BindInt(int index, int64_t value) {
  return sqlite3_bind_int64(stmt_, index, value) == SQLITE_OK;
}

bool Statement::BindText(int index, const std::string& value) {
  return sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT,
                             SQLITE_UTF8) == SQLITE_OK;
}

bool Statement::BindBlob(int index, const std::string& value) {
  // A zero-length blob must not be bound as NULL: the columns that hold blobs refuse NULL.
  static const char kEmpty = 0;
  return sqlite3_bind_blob64(stmt_, index, value.empty() ? &kEmpty : value.data(), value.size(),
                             SQLITE_TRANSIENT) == SQLITE_OK;
}

Statement::Step Statement::Next() {
  switch (sqlite3_step(stmt_)) {
    case SQLITE_ROW:
      return Step::kRow;
    case SQLITE_DONE:
      return Step::kDone;
    default:
      return Step::kError;
  }
}

bool Statement::Run(std::string* error) {
  const bool ok = Next() == Step::kDone;
  if (!ok) *error = Error();
  Reset();
  return ok;
}

int64_t Statement::Int(int column) const { return sqlite3_column_int64(stmt_, column); }

std::string Statement::Text(int column) const {
  const unsigned char* text = sqlite3_column_text(stmt_, column);
  if (text == nullptr) return std::string();
  return std::string(reinterpret_cast<const char*>(text), sqlite3_column_bytes(stmt_, column));
}

std::string Statement::Blob(int column) const {
  const void* blob = sqlite3_column_blob(stmt_, column);
  if (blob == nullptr) return std::string();
  return std::string(static_cast<const char*>(blob), sqlite3_column_bytes(stmt_, column));
}

std::string_view Statement::BlobView(int column) const {
  const void* blob = sqlite3_column_blob(stmt_, column);
  if (blob == nullptr) return std::string_view();
  return std::string_view(static_cast<const char*>(blob), sqlite3_column_bytes(stmt_, column));
}

void Statement::Reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

std::string Statement::Error() const {
  sqlite3* db = sqlite3_db_handle(stmt_);
  return db != nullptr ? sqlite3_errmsg(db) : "no statement";
}

Database::~Database() { sqlite3_close_v2(db_); }

bool Database::Open(const std::string& path, std::string* error) {
  sqlite3* db = nullptr;
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
  if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
    *error = path + ": " + (db != nullptr ? sqlite3_errmsg(db) : "cannot allocate a connection");
    sqlite3_close_v2(db);
    return false;
  }
  sqlite3_close_v2(db_);
  db_ = db;
  sqlite3_extended_result_codes(db_, 1);
  // Another process holding the file (a second server on the same folder) makes writes wait
  // a moment, then fail with a message, rather than fail at once.
  sqlite3_busy_timeout(db_, 2000);
  // A file that is no database shows itself on the first read, which journal_mode makes.
  // synchronous=NORMAL with WAL: a commit is in the log file before the call returns, so a
  // killed process loses nothing committed; only a power cut may lose the last commits.
  std::string why;
  if (!Exec("PRAGMA journal_mode=WAL", &why) || !Exec("PRAGMA synchronous=NORMAL", &why) ||
      !Exec("PRAGMA foreign_keys=ON", &why) ||
      // A replay reads the journal through the mapping, without a system call per page.
      !Exec("PRAGMA mmap_size=268435456", &why)) {
    *error = path + ": " + why;
    return false;
  }
  return true;
}

bool Database::Exec(const char* sql, std::string* error) {
  char* message = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
  *error = message != nullptr ? message : sqlite3_errmsg(db_);
  sqlite3_free(message);
  return false;
}

bool Database::Prepare(const char* sql, Statement* out, std::string* error) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK) {
    *error = sqlite3_errmsg(db_);
    sqlite3_finalize(stmt);
    return false;
  }
  *out = Statement(stmt);
  return true;
}

std::string Database::Error() const {
  return db_ != nullptr ? sqlite3_errmsg(db_) : "the database is not open";
}

Transaction::~Transaction() {
  if (open_) {
    std::string ignored;
    db_.Exec("ROLLBACK", &ignored);
  }
}

bool Transaction::Begin(std::string* error) {
  // IMMEDIATE takes the write lock at once, so a transaction never fails half-way for a lock.
  open_ = db_.Exec("BEGIN IMMEDIATE", error);
  return open_;
}

bool Transaction::Commit(std::string* error) {
  if (!db_.Exec("COMMIT", error)) return false;
  open_ = false;
  return true;
}

}  // namespace okapa::sim::state
