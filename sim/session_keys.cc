#include "sim/session_keys.h"

#include <cstdio>
#include <iterator>
#include <random>

namespace okapa::sim {

std::string RandomToken() {
  std::random_device source;
  std::string key;
  for (int i = 0; i < 4; ++i) {
    char part[9];
    std::snprintf(part, sizeof(part), "%08X", static_cast<unsigned>(source()));
    key += part;
  }
  return key;
}

std::string SessionKeys::Issue(const std::string& uid) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string key;
  do {
    key = RandomToken();
  } while (owners_.count(key) != 0);
  owners_[key] = uid;
  return key;
}

void SessionKeys::Revoke(const std::string& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  owners_.erase(key);
}

void SessionKeys::RevokeUser(const std::string& uid) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = owners_.begin(); it != owners_.end();) {
    it = it->second == uid ? owners_.erase(it) : std::next(it);
  }
}

bool SessionKeys::Find(const std::string& key, std::string* uid) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = owners_.find(key);
  if (it == owners_.end()) return false;
  if (uid != nullptr) *uid = it->second;
  return true;
}

}  // namespace okapa::sim
