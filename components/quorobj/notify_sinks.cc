/*
 * Keeps the sinks in a map keyed by a rising cookie. Deliver walks them while holding the same
 * re-entrant lock that Add, Remove and Close take.
 */
#include "notify_sinks.h"

#include <vector>

namespace okapa::quorobj {

uint32_t NotifySinks::Add(IIQuorAppNotify* sink) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (closed_) return 0;
  // On wrap-around the cookie skips 0, because Add returns 0 for a refused sink once the set is
  // closed.
  if (++last_cookie_ == 0) last_cookie_ = 1;
  sinks_[last_cookie_] = sink;
  return last_cookie_;
}

bool NotifySinks::Remove(uint32_t cookie) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return sinks_.erase(cookie) != 0;
}

void NotifySinks::Close() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  sinks_.clear();
  closed_ = true;
}

void NotifySinks::Deliver(const std::function<void(IIQuorAppNotify*)>& callback) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // Deliver works from a snapshot of the cookies, because a callback may erase map entries through
  // the re-entrant lock, which would invalidate a live iterator. Sinks added during a delivery are
  // not in the snapshot, so they are not called until the next delivery.
  std::vector<uint32_t> cookies;
  for (const auto& entry : sinks_) cookies.push_back(entry.first);
  for (uint32_t cookie : cookies) {
    auto it = sinks_.find(cookie);
    if (it == sinks_.end()) continue;
    try {
      callback(it->second);
    } catch (...) {
      // The sink belongs to another component; its failure stops its own callback only.
    }
  }
}

}  // namespace okapa::quorobj
