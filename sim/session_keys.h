#pragma once
// The session keys the simulated broker has handed out: a login gets one, the web services
// take only requests that carry a live one, a logout revokes it. Thread-safe.

#include <map>
#include <mutex>
#include <string>

namespace okapa::sim {

// 32 hexadecimal digits from the system's source of randomness: not guessable from earlier
// ones.
std::string RandomToken();

class SessionKeys {
 public:
  // A new random key (32 hexadecimal digits) for uid.
  std::string Issue(const std::string& uid);
  // Forgets key; revoking an unknown key is harmless.
  void Revoke(const std::string& key);
  // Forgets every key of uid (a user may hold several: one per login).
  void RevokeUser(const std::string& uid);
  // True when key is live; *uid (may be null) is set to its user.
  bool Find(const std::string& key, std::string* uid) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string> owners_;  // key -> UID
};

}  // namespace okapa::sim
