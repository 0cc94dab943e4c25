#include "sim/timer_queue.h"

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <utility>

namespace okapa::sim {

using Clock = std::chrono::steady_clock;

struct TimerQueue::State {
  std::mutex mutex;
  std::condition_variable wake;
  // (due time, sequence number) -> job: the sequence keeps jobs of one due time in order.
  std::map<std::pair<Clock::time_point, uint64_t>, std::function<void()>> jobs;
  uint64_t sequence = 0;
  bool stopping = false;
};

TimerQueue::TimerQueue() : state_(std::make_shared<State>()) {}

TimerQueue::~TimerQueue() { Stop(); }

bool TimerQueue::After(std::chrono::milliseconds delay, std::function<void()> job) {
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (state_->stopping) return false;
    state_->jobs.emplace(std::make_pair(Clock::now() + delay, state_->sequence++), std::move(job));
    if (!thread_.joinable()) thread_ = std::thread(Run, state_);
  }
  state_->wake.notify_one();
  return true;
}

void TimerQueue::Stop() {
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->stopping = true;
    state_->jobs.clear();
  }
  state_->wake.notify_all();
  if (!thread_.joinable()) return;
  // A job may stop its own queue; the thread cannot wait for itself, so it is let go and ends
  // after that job, holding the state it needs.
  if (std::this_thread::get_id() == thread_.get_id()) {
    thread_.detach();
  } else {
    thread_.join();
  }
}

void TimerQueue::Run(std::shared_ptr<State> state) {
  std::unique_lock<std::mutex> lock(state->mutex);
  while (!state->stopping) {
    if (state->jobs.empty()) {
      state->wake.wait(lock);
      continue;
    }
    auto first = state->jobs.begin();
    // By value: the wait gives up the lock, and Stop or an earlier job may erase this key
    // before the wait reads it again.
    const Clock::time_point due = first->first.first;
    if (Clock::now() < due) {
      state->wake.wait_until(lock, due);
      continue;
    }
    std::function<void()> job = std::move(first->second);
    state->jobs.erase(first);
    lock.unlock();
    try {
      job();
    } catch (...) {
      // A failed job must not end the thread that serves every later one.
    }
    lock.lock();
  }
}

}  // namespace okapa::sim
