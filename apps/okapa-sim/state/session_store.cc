/*
 * Mirrors the engine's session keys in session_keys, stored under each key's SHA-256, so the key
 * itself never reaches the file. Open prepares four statements. Add, RevokeKey, RevokeUser and
 * Find each bind and run one of them under the database lock. Attach hands every stored pair to
 * the SessionKeys object, then routes each later change through Record. Open must come before any
 * other call, since they all use the prepared statements.
 */
#include "apps/okapa-sim/state/session_store.h"

#include "apps/okapa-sim/state/key_hash.h"

namespace okapa::sim::state {

namespace {
using Lock = std::lock_guard<std::mutex>;
}  // namespace

SessionStore::~SessionStore() { Detach(); }

bool SessionStore::Open(std::string* error) {
  Lock lock(db_.mutex());
  // OR REPLACE: storing a key whose hash is already present gives it the new uid instead of
  // failing on the primary key.
  return db_.Prepare("INSERT OR REPLACE INTO session_keys(key_hash, uid) VALUES(?1, ?2)", &insert_,
                     error) &&
         db_.Prepare("DELETE FROM session_keys WHERE key_hash = ?1", &delete_key_, error) &&
         db_.Prepare("DELETE FROM session_keys WHERE uid = ?1", &delete_user_, error) &&
         db_.Prepare("SELECT uid FROM session_keys WHERE key_hash = ?1", &find_, error);
}

bool SessionStore::Add(const std::string& key, const std::string& uid, std::string* error) {
  Lock lock(db_.mutex());
  insert_.BindBlob(1, HashSessionKey(key));
  insert_.BindText(2, uid);
  return insert_.Run(error);
}

bool SessionStore::RevokeKey(const std::string& key, std::string* error) {
  Lock lock(db_.mutex());
  delete_key_.BindBlob(1, HashSessionKey(key));
  return delete_key_.Run(error);
}

bool SessionStore::RevokeUser(const std::string& uid, std::string* error) {
  Lock lock(db_.mutex());
  delete_user_.BindText(1, uid);
  return delete_user_.Run(error);
}

// True only when a row matched. A false with *error untouched means the key is unknown, not that
// the read failed.
bool SessionStore::Find(const std::string& key, std::string* uid, std::string* error) {
  Lock lock(db_.mutex());
  find_.BindBlob(1, HashSessionKey(key));
  const Statement::Step step = find_.Next();
  if (step == Statement::Step::kRow) *uid = find_.Text(0);
  if (step == Statement::Step::kError) *error = find_.Error();
  // Reset lets the next Find bind a new hash into the shared statement.
  find_.Reset();
  return step == Statement::Step::kRow;
}

bool SessionStore::Load(std::vector<std::pair<std::string, std::string>>* out, std::string* error) {
  Lock lock(db_.mutex());
  Statement all;
  if (!db_.Prepare("SELECT key_hash, uid FROM session_keys", &all, error)) return false;
  out->clear();
  Statement::Step step;
  while ((step = all.Next()) == Statement::Step::kRow) out->emplace_back(all.Blob(0), all.Text(1));
  if (step == Statement::Step::kError) *error = all.Error();
  return step == Statement::Step::kDone;
}

bool SessionStore::Attach(SessionKeys& keys, std::string* error) {
  // Detaching first stops the listener of any SessionKeys attached before.
  Detach();
  std::vector<std::pair<std::string, std::string>> stored;
  if (!Load(&stored, error)) return false;
  keys.Restore(HashSessionKey, stored);
  // The listener keeps a pointer to this store. Detach, which the destructor also runs, removes
  // it.
  keys.SetListener([this](const SessionKeyChange& change) { Record(change); });
  attached_ = &keys;
  return true;
}

void SessionStore::Detach() {
  if (attached_ == nullptr) return;
  attached_->SetListener(nullptr);
  attached_ = nullptr;
}

void SessionStore::Record(const SessionKeyChange& change) {
  std::string error;
  bool ok = true;
  switch (change.kind) {
    case SessionKeyChange::Kind::kIssued:
      ok = Add(change.key, change.uid, &error);
      break;
    case SessionKeyChange::Kind::kRevoked:
      ok = RevokeKey(change.key, &error);
      break;
    case SessionKeyChange::Kind::kUserRevoked:
      ok = RevokeUser(change.uid, &error);
      break;
  }
  // A failed write does not undo the change already made in memory. It is only reported through
  // write_error.
  if (ok) return;
  // Add, RevokeKey and RevokeUser have released the lock by now, so it is taken again here. Only
  // the first failure is kept.
  Lock lock(db_.mutex());
  if (write_error_.empty()) write_error_ = "session keys: " + error;
}

std::string SessionStore::write_error() const {
  Lock lock(db_.mutex());
  return write_error_;
}

}  // namespace okapa::sim::state
