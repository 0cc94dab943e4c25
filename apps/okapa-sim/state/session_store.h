#pragma once
// The live session keys, kept by their SHA-256 (key_hash.h) with their user, so that a
// restarted server takes the keys it handed out before. The key itself is never written.
// Thread-safe: every operation takes the database's lock.

#include <string>
#include <utility>
#include <vector>

#include "apps/okapa-sim/state/sqlite_db.h"
#include "sim/session_keys.h"

namespace okapa::sim::state {

class SessionStore {
 public:
  // db must outlive the store.
  explicit SessionStore(Database& db) : db_(db) {}
  // Stops listening to the keys it was attached to.
  ~SessionStore();
  SessionStore(const SessionStore&) = delete;
  SessionStore& operator=(const SessionStore&) = delete;

  bool Open(std::string* error);

  // Each is committed when it returns true.
  bool Add(const std::string& key, const std::string& uid, std::string* error);
  bool RevokeKey(const std::string& key, std::string* error);
  bool RevokeUser(const std::string& uid, std::string* error);
  // True with *uid when a stored hash is the key's.
  bool Find(const std::string& key, std::string* uid, std::string* error);
  // Every stored key as (hash, uid).
  bool Load(std::vector<std::pair<std::string, std::string>>* out, std::string* error);

  // Gives keys the stored ones, then writes every key they issue or revoke, before the call
  // that did it returns. keys must outlive the store or be detached first.
  bool Attach(SessionKeys& keys, std::string* error);
  void Detach();
  // The first write that failed while attached ("" when none): the keys live on in memory,
  // but a restart would not know them.
  std::string write_error() const;

 private:
  void Record(const SessionKeyChange& change);

  Database& db_;
  Statement insert_;
  Statement delete_key_;
  Statement delete_user_;
  Statement find_;
  SessionKeys* attached_ = nullptr;
  std::string write_error_;  // under db_.mutex()
};

}  // namespace okapa::sim::state
