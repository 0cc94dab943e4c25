/*
 * Keeps uncollected result documents keyed by cookie behind one mutex. Get copies a result out and
 * leaves it stored; only Release removes it.
 */
#include "result_store.h"

namespace okapa::quorobj {

void ResultStore::Put(uint32_t cookie, std::string result) {
  std::lock_guard<std::mutex> lock(mutex_);
  results_[cookie] = std::move(result);
}

bool ResultStore::Get(uint32_t cookie, std::string* result) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = results_.find(cookie);
  if (it == results_.end()) return false;
  *result = it->second;
  return true;
}

bool ResultStore::Release(uint32_t cookie) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A map's erase by key returns 0 or 1, so false means the cookie held nothing.
  return results_.erase(cookie) != 0;
}

}  // namespace okapa::quorobj
