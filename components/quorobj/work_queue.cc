#include "work_queue.h"

#include <condition_variable>
#include <deque>
#include <mutex>

namespace okapa::quorobj {

struct WorkQueue::State {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> jobs;
  bool running = false;  // a job runs, on the worker or on a thread of RunHereOrPost
  bool stopping = false;
};

namespace {

void RunJob(const std::function<void()>& job) {
  try {
    job();
  } catch (...) {
    // A failed job must not end the thread that serves every later one.
  }
}

}  // namespace

WorkQueue::WorkQueue() : state_(std::make_shared<State>()), thread_(Run, state_) {}

WorkQueue::~WorkQueue() {
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->stopping = true;
    state_->jobs.clear();
  }
  state_->wake.notify_all();
  // A job may drop the last owner of its own queue; the thread cannot wait for itself, so it
  // is let go and ends after that job, holding the state it needs.
  if (OnWorkerThread()) {
    thread_.detach();
  } else {
    thread_.join();
  }
}

bool WorkQueue::Post(std::function<void()> job) {
  bool idle;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (state_->stopping) return false;
    state_->jobs.push_back(std::move(job));
    // A job running now takes the next one when it ends, wherever it runs.
    idle = !state_->running;
  }
  if (idle) state_->wake.notify_one();
  return true;
}

bool WorkQueue::RunHereOrPost(const std::function<void()>& job) {
  const std::shared_ptr<State> state = state_;
  {
    std::lock_guard<std::mutex> lock(state->mutex);
    if (state->stopping) return false;
    if (state->running || !state->jobs.empty()) {
      state->jobs.push_back(job);
      if (!state->running) state->wake.notify_one();
      return true;
    }
    state->running = true;
  }
  RunJob(job);
  bool waiting;
  {
    std::lock_guard<std::mutex> lock(state->mutex);
    state->running = false;
    waiting = !state->jobs.empty();
  }
  if (waiting) state->wake.notify_one();  // they were posted behind this one
  return true;
}

void WorkQueue::Run(std::shared_ptr<State> state) {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock<std::mutex> lock(state->mutex);
      state->wake.wait(lock, [&] {
        return state->stopping || (!state->running && !state->jobs.empty());
      });
      if (state->stopping) return;
      job = std::move(state->jobs.front());
      state->jobs.pop_front();
      state->running = true;
    }
    RunJob(job);
    std::lock_guard<std::mutex> lock(state->mutex);
    state->running = false;
  }
}

}  // namespace okapa::quorobj
