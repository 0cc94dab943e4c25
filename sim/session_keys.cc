/*
 * Keeps the live session keys under one mutex. Keys issued in this process map straight to their
 * user, while keys restored from a store are held only by their hash. Find checks the plain map
 * first, then hashes the key, and Revoke and RevokeUser clear both maps. Each change goes to the
 * listener while the mutex is still held.
 */
#include "sim/session_keys.h"

#include <cstdio>
#include <iterator>
#include <random>

namespace okapa::sim {

std::string RandomToken() {
  std::random_device source;
  std::string key;
  for (int i = 0; i < 4; ++i) {
    // part holds eight characters and the NUL, so each of the four draws adds exactly eight hex
    // digits.
    char part[9];
    std::snprintf(part, sizeof(part), "%08X", static_cast<unsigned>(source()));
    key += part;
  }
  return key;
}

void SessionKeys::SetListener(Listener listener) {
  std::lock_guard<std::mutex> lock(mutex_);
  listener_ = std::move(listener);
}

void SessionKeys::Restore(KeyHash hash,
                          const std::vector<std::pair<std::string, std::string>>& hashed) {
  std::lock_guard<std::mutex> lock(mutex_);
  hash_ = std::move(hash);
  // A hash already restored is overwritten with the later uid, and hash_ is replaced even when
  // hashed is empty.
  for (const auto& entry : hashed) hashed_owners_[entry.first] = entry.second;
}

void SessionKeys::Tell(SessionKeyChange::Kind kind, const std::string& key,
                       const std::string& uid) {
  // Every caller holds mutex_, so the listener hears changes in the order they were made.
  if (!listener_) return;
  SessionKeyChange change;
  change.kind = kind;
  change.key = key;
  change.uid = uid;
  listener_(change);
}

std::string SessionKeys::Issue(const std::string& uid) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string key;
  do {
    key = RandomToken();
  } while (owners_.count(key) != 0 || (hash_ && hashed_owners_.count(hash_(key)) != 0));
  owners_[key] = uid;
  Tell(SessionKeyChange::Kind::kIssued, key, uid);
  return key;
}

void SessionKeys::Revoke(const std::string& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  owners_.erase(key);
  // With no hash set, restored entries cannot be matched, so only the plain map changes.
  if (hash_) hashed_owners_.erase(hash_(key));
  Tell(SessionKeyChange::Kind::kRevoked, key, std::string());
}

void SessionKeys::RevokeUser(const std::string& uid) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Both maps are scanned by value, since neither is keyed by uid; erase returns the next
  // iterator.
  for (auto* keys : {&owners_, &hashed_owners_}) {
    for (auto it = keys->begin(); it != keys->end();) {
      it = it->second == uid ? keys->erase(it) : std::next(it);
    }
  }
  // The listener is told even when uid held no key.
  Tell(SessionKeyChange::Kind::kUserRevoked, std::string(), uid);
}

bool SessionKeys::Find(const std::string& key, std::string* uid) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::string* owner = nullptr;
  auto it = owners_.find(key);
  if (it != owners_.end()) {
    owner = &it->second;
  } else if (hash_) {
    auto restored = hashed_owners_.find(hash_(key));
    if (restored != hashed_owners_.end()) owner = &restored->second;
  }
  if (owner == nullptr) return false;
  if (uid != nullptr) *uid = *owner;
  return true;
}

}  // namespace okapa::sim
