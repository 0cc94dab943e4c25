#pragma once
// Runs jobs at their due time on one thread of its own, so that whoever schedules a late
// answer never waits for it. Jobs due at the same time run in the order they were scheduled.
// The thread starts with the first job. Thread-safe.

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace okapa::sim {

class TimerQueue {
 public:
  TimerQueue();
  ~TimerQueue();  // Stop()
  TimerQueue(const TimerQueue&) = delete;
  TimerQueue& operator=(const TimerQueue&) = delete;

  // Runs job once delay has passed. False once the queue is stopping (job is dropped). A job
  // must not throw (what it throws is swallowed).
  bool After(std::chrono::milliseconds delay, std::function<void()> job);
  // Drops the jobs not yet due, lets a running one finish and ends the thread. Later After
  // calls are refused.
  void Stop();

 private:
  struct State;
  static void Run(std::shared_ptr<State> state);

  std::shared_ptr<State> state_;  // shared with the thread, which may outlive this object
  std::thread thread_;
};

}  // namespace okapa::sim
