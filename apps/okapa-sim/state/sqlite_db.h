#pragma once
// A thin owner of one SQLite connection and its prepared statements. Values reach SQL only
// through bound parameters; the SQL texts are constants of the stores. Every failure comes
// back as false with SQLite's own message in *error. Not thread-safe: the owner of a
// Database serialises its use (mutex()).

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace okapa::sim::state {

class Statement {
 public:
  enum class Step { kRow, kDone, kError };

  Statement() = default;
  ~Statement();
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Parameters count from 1, as in the SQL text's ?1, ?2 ...
  bool BindInt(int index, int64_t value);
  bool BindText(int index, const std::string& value);
  bool BindBlob(int index, const std::string& value);
  Step Next();
  // Runs a statement that gives no rows; false with *error on failure. Resets it after.
  bool Run(std::string* error);
  // Columns count from 0.
  int64_t Int(int column) const;
  std::string Text(int column) const;
  std::string Blob(int column) const;
  // The blob without a copy: valid until the next Next() or Reset().
  std::string_view BlobView(int column) const;
  // Ready to run again, parameters cleared.
  void Reset();
  // SQLite's message of the connection's last failure.
  std::string Error() const;

 private:
  friend class Database;
  explicit Statement(sqlite3_stmt* stmt) : stmt_(stmt) {}
  sqlite3_stmt* stmt_ = nullptr;
};

class Database {
 public:
  Database() = default;
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Opens (creating) the file at path in WAL mode: a committed transaction survives a killed
  // process. False with *error when the file cannot be opened or is not a database.
  bool Open(const std::string& path, std::string* error);
  // Runs constant SQL (schema, pragmas).
  bool Exec(const char* sql, std::string* error);
  bool Prepare(const char* sql, Statement* out, std::string* error);
  std::string Error() const;
  // The lock every user of the connection holds around its statements and transactions.
  std::mutex& mutex() { return mutex_; }

 private:
  sqlite3* db_ = nullptr;
  std::mutex mutex_;
};

// A transaction that rolls back unless committed. Holds no lock of its own: the caller holds
// the database's mutex for the transaction's whole life.
class Transaction {
 public:
  explicit Transaction(Database& db) : db_(db) {}
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  bool Begin(std::string* error);
  bool Commit(std::string* error);

 private:
  Database& db_;
  bool open_ = false;
};

}  // namespace okapa::sim::state
