#pragma once
// An event that wakes one waiter and then resets itself, and a bounded wait for the first of
// two such events. Built on the standard library only. Thread-safe.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace okapa {

class AutoResetEvent {
 public:
  AutoResetEvent() = default;
  AutoResetEvent(const AutoResetEvent&) = delete;
  AutoResetEvent& operator=(const AutoResetEvent&) = delete;

  // Signals the event: one waiter (now or the next to come) consumes the signal.
  void Set();
  // Clears a pending signal.
  void Reset();
  // Waits for a signal at most `timeout`; true when one was consumed.
  bool Wait(std::chrono::milliseconds timeout);

  // Waits for the first of two events, at most `timeout`. Returns 0 or 1 for the event whose
  // signal was consumed (the first one wins when both are set), -1 on time-out.
  static int WaitAny(AutoResetEvent& first, AutoResetEvent& second,
                     std::chrono::milliseconds timeout);

 private:
  struct Waiter {
    std::mutex mutex;
    std::condition_variable cv;
    bool woken = false;
  };

  // Consumes the signal if set; otherwise registers w to be woken by the next Set.
  bool TakeOrRegister(Waiter* w);
  void Unregister(Waiter* w);

  std::mutex mutex_;
  bool signaled_ = false;
  std::vector<Waiter*> waiters_;
};

}  // namespace okapa
