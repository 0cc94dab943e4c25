#pragma once
// The callback sinks of one transport object. Delivery holds a lock that removal also takes,
// so once Remove or Close returns on another thread no callback of that sink is running or
// will run. A sink may remove itself (or any sink) from inside its callback: the lock is
// re-entrant, and the rest of that delivery skips what was removed.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

class IIQuorAppNotify;

namespace okapa::quorobj {

class NotifySinks {
 public:
  // Registers sink; returns its cookie (never 0).
  uint32_t Add(IIQuorAppNotify* sink);
  // False when cookie names no sink.
  bool Remove(uint32_t cookie);
  // Removes every sink and refuses later ones.
  void Close();
  // Calls callback for each sink, in registration order. What a sink throws is swallowed:
  // it ends that sink's callback only.
  void Deliver(const std::function<void(IIQuorAppNotify*)>& callback);

 private:
  std::recursive_mutex mutex_;
  std::map<uint32_t, IIQuorAppNotify*> sinks_;
  uint32_t last_cookie_ = 0;
  bool closed_ = false;
};

}  // namespace okapa::quorobj
