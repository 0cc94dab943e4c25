#pragma once
// The session keys the simulated broker has handed out: a login gets one, the web services
// take only requests that carry a live one, a logout revokes it. Thread-safe.

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace okapa::sim {

// 32 hexadecimal digits from the system's source of randomness: not guessable from earlier
// ones.
std::string RandomToken();

// A change of the live keys, as a store of them hears it.
struct SessionKeyChange {
  enum class Kind { kIssued, kRevoked, kUserRevoked };
  Kind kind = Kind::kIssued;
  std::string key;  // kIssued, kRevoked
  std::string uid;  // kIssued, kUserRevoked
};

class SessionKeys {
 public:
  // Told about every change, under the keys' lock, before the call that made it returns; it
  // must not call back into the keys.
  using Listener = std::function<void(const SessionKeyChange& change)>;
  // A one-way hash of a key (the same key always gives the same text).
  using KeyHash = std::function<std::string(const std::string& key)>;

  // Replaces the listener (an empty one listens to nothing).
  void SetListener(Listener listener);
  // Adds keys known only by their hash (hash, uid pairs), as a store kept them: a key
  // presented later is live when hash(key) is one of them. Revoking works on them too.
  void Restore(KeyHash hash, const std::vector<std::pair<std::string, std::string>>& hashed);

  // A new random key (32 hexadecimal digits) for uid.
  std::string Issue(const std::string& uid);
  // Forgets key; revoking an unknown key is harmless.
  void Revoke(const std::string& key);
  // Forgets every key of uid (a user may hold several: one per login).
  void RevokeUser(const std::string& uid);
  // True when key is live; *uid (may be null) is set to its user.
  bool Find(const std::string& key, std::string* uid) const;

 private:
  void Tell(SessionKeyChange::Kind kind, const std::string& key, const std::string& uid);

  mutable std::mutex mutex_;
  std::map<std::string, std::string> owners_;  // key -> UID
  KeyHash hash_;
  std::map<std::string, std::string> hashed_owners_;  // hash of a restored key -> UID
  Listener listener_;
};

}  // namespace okapa::sim
