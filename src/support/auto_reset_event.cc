#include "support/auto_reset_event.h"

#include <algorithm>

namespace okapa {

void AutoResetEvent::Set() {
  std::lock_guard<std::mutex> lock(mutex_);
  signaled_ = true;
  for (Waiter* w : waiters_) {
    std::lock_guard<std::mutex> wl(w->mutex);
    w->woken = true;
    w->cv.notify_one();
  }
}

void AutoResetEvent::Reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  signaled_ = false;
}

bool AutoResetEvent::TakeOrRegister(Waiter* w) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (signaled_) {
    signaled_ = false;
    return true;
  }
  if (std::find(waiters_.begin(), waiters_.end(), w) == waiters_.end()) waiters_.push_back(w);
  return false;
}

void AutoResetEvent::Unregister(Waiter* w) {
  std::lock_guard<std::mutex> lock(mutex_);
  waiters_.erase(std::remove(waiters_.begin(), waiters_.end(), w), waiters_.end());
}

bool AutoResetEvent::Wait(std::chrono::milliseconds timeout) {
  // Waiting on one event is waiting on it twice: the second slot never wins first.
  return WaitAny(*this, *this, timeout) == 0;
}

int AutoResetEvent::WaitAny(AutoResetEvent& first, AutoResetEvent& second,
                            std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  Waiter w;
  int won = -1;
  for (;;) {
    {
      // Cleared before looking, so a Set between the look and the wait is not lost.
      std::lock_guard<std::mutex> wl(w.mutex);
      w.woken = false;
    }
    if (first.TakeOrRegister(&w)) { won = 0; break; }
    if (&second != &first && second.TakeOrRegister(&w)) { won = 1; break; }
    std::unique_lock<std::mutex> wl(w.mutex);
    if (!w.cv.wait_until(wl, deadline, [&] { return w.woken; })) break;
  }
  first.Unregister(&w);
  if (&second != &first) second.Unregister(&w);
  return won;
}

}  // namespace okapa
