#include "work_queue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using okapa::quorobj::WorkQueue;
constexpr auto kBound = std::chrono::seconds(10);

// What ran, where, in order.
class Journal {
 public:
  void Add(const std::string& what) {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.push_back(what);
    changed_.notify_all();
  }
  std::vector<std::string> WaitFor(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, kBound, [&] { return entries_.size() >= count; });
    return entries_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> entries_;
};

// A latch a job waits on, so that a test holds it running.
class Gate {
 public:
  void Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  bool Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kBound, [&] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

TEST(WorkQueueTest, AJobRunsHereOnlyWhenNothingIsQueuedOrRunningAndLaterJobsWaitForIt) {
  WorkQueue queue;
  Journal journal;
  const std::thread::id here = std::this_thread::get_id();

  // Idle: it runs on this thread, and a job posted meanwhile runs after it, on the worker.
  ASSERT_TRUE(queue.RunHereOrPost([&] {
    journal.Add(std::this_thread::get_id() == here ? "first here" : "first elsewhere");
    queue.Post([&] { journal.Add("posted meanwhile"); });
    // The posted job must not start while this one runs.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    journal.Add("first ends");
  }));
  EXPECT_EQ(journal.WaitFor(3),
            (std::vector<std::string>{"first here", "first ends", "posted meanwhile"}));

  // Busy: while the worker runs a job, the next is queued behind it rather than run here.
  Gate release, started;
  queue.Post([&] {
    started.Open();
    release.Wait();
    journal.Add("worker job");
  });
  ASSERT_TRUE(started.Wait());
  ASSERT_TRUE(queue.RunHereOrPost([&] {
    journal.Add(std::this_thread::get_id() == here ? "second here" : "second queued");
  }));
  release.Open();
  EXPECT_EQ(journal.WaitFor(5),
            (std::vector<std::string>{"first here", "first ends", "posted meanwhile",
                                      "worker job", "second queued"}));
}

}  // namespace
