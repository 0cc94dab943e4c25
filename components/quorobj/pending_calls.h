#pragma once
// The calls and joins of one channel waiting for their answer, by the cookie their frame
// carries: at most kMaxPendingCalls of them, each with the moment its time runs out and
// whether its bytes went out (so a failure can say whether it was sent). Done is what ends
// one. REQUIRES: external synchronization.

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "protocol/frame.h"

namespace okapa::quorobj {

template <class Done>
class PendingCalls {
 public:
  using Clock = std::chrono::steady_clock;
  struct Entry {
    uint32_t cookie = 0;
    Done done;
    std::string what;  // for the log: "a call of OKAPA"
    bool sent = false;
    Clock::time_point deadline;
  };

  bool full() const { return entries_.size() >= protocol::kMaxPendingCalls; }

  // Registers a call under a cookie no waiting call has (never 0); returns the cookie.
  uint32_t Add(Done done, std::string what, Clock::time_point deadline) {
    do {
      last_cookie_ = last_cookie_ == UINT32_MAX ? 1 : last_cookie_ + 1;
    } while (entries_.count(last_cookie_) != 0);
    Entry& entry = entries_[last_cookie_];
    entry.cookie = last_cookie_;
    entry.done = std::move(done);
    entry.what = std::move(what);
    entry.deadline = deadline;
    return last_cookie_;
  }

  void MarkSent(uint32_t cookie) {
    auto it = entries_.find(cookie);
    if (it != entries_.end()) it->second.sent = true;
  }

  // Removes the call of cookie into *entry; false when none waits under it (it failed or
  // timed out before its answer came).
  bool Take(uint32_t cookie, Entry* entry) {
    auto it = entries_.find(cookie);
    if (it == entries_.end()) return false;
    *entry = std::move(it->second);
    entries_.erase(it);
    return true;
  }

  std::vector<Entry> TakeAll() {
    std::vector<Entry> all;
    for (auto& item : entries_) all.push_back(std::move(item.second));
    entries_.clear();
    return all;
  }

  // Removes the calls whose time ran out by now.
  std::vector<Entry> TakeExpired(Clock::time_point now) {
    std::vector<Entry> expired;
    for (auto it = entries_.begin(); it != entries_.end();) {
      if (it->second.deadline <= now) {
        expired.push_back(std::move(it->second));
        it = entries_.erase(it);
      } else {
        ++it;
      }
    }
    return expired;
  }

 private:
  std::map<uint32_t, Entry> entries_;
  uint32_t last_cookie_ = 0;
};

}  // namespace okapa::quorobj
