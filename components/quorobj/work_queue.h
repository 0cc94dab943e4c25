#pragma once
// One worker thread running jobs in the order they were posted. Destruction stops taking
// jobs, drops those not started, lets the running one finish and joins the thread.

#include <functional>
#include <memory>
#include <thread>

namespace okapa::quorobj {

class WorkQueue {
 public:
  WorkQueue();
  ~WorkQueue();
  WorkQueue(const WorkQueue&) = delete;
  WorkQueue& operator=(const WorkQueue&) = delete;

  // Queues job; false once the queue is stopping. A job must not throw (what it throws is
  // swallowed).
  bool Post(std::function<void()> job);
  // Runs job on the calling thread when no job is queued or running, later jobs waiting
  // behind it as behind any other; queues it otherwise. False once the queue is stopping.
  bool RunHereOrPost(const std::function<void()>& job);
  // True on the worker thread itself.
  bool OnWorkerThread() const { return std::this_thread::get_id() == thread_.get_id(); }

 private:
  struct State;
  static void Run(std::shared_ptr<State> state);

  std::shared_ptr<State> state_;  // shared with the thread, which may outlive this object
  std::thread thread_;
};

}  // namespace okapa::quorobj
