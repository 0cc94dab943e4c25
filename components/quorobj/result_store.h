#pragma once
// Result documents waiting to be collected, by cookie. Thread-safe.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace okapa::quorobj {

class ResultStore {
 public:
  // Stores result under cookie, replacing an uncollected one.
  void Put(uint32_t cookie, std::string result);
  // Copies the result of cookie into *result; false when none is stored.
  bool Get(uint32_t cookie, std::string* result) const;
  // Forgets the result of cookie; false when none is stored.
  bool Release(uint32_t cookie);

 private:
  mutable std::mutex mutex_;
  std::map<uint32_t, std::string> results_;
};

}  // namespace okapa::quorobj
