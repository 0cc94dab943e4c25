#pragma once
// What the benchmarks share: the scale they run at, the resident size, a log folder of their
// own, the two-thread handoff every floor with a transport hop is built on, and the result
// documents they read.

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace okapa_bench {

// True when OKAPA_BENCH_QUICK is set: CI's smoke run, at a small scale.
bool Quick();
// n, or a hundredth of it (at least 1) in a quick run.
long Scaled(long n);

// The process's resident size in bytes, from /proc/self/statm; 0 when unreadable.
size_t ResidentBytes();
// Gives freed heap pages back to the system, so that resident sizes compare what is in use.
void TrimHeap();

// A folder under the system's temporary folder, made now and removed with the object.
class TempFolder {
 public:
  explicit TempFolder(const std::string& prefix);
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A worker thread that runs one job at a time for a caller who waits for it: one handoff to
// the worker and one back, the shape of a synchronous call through a transport thread.
class Handoff {
 public:
  Handoff();
  ~Handoff();
  Handoff(const Handoff&) = delete;
  Handoff& operator=(const Handoff&) = delete;

  // Runs job on the worker and returns once it ran.
  void Run(const std::function<void()>& job);

 private:
  void Loop();

  std::mutex mutex_;
  std::condition_variable cv_;
  const std::function<void()>* job_ = nullptr;
  bool done_ = false;
  bool stop_ = false;
  std::thread worker_;
};

// The time of each call of a benchmark loop, for its median and its slowest calls.
class CallTimes {
 public:
  CallTimes() { seconds_.reserve(1 << 16); }
  // Times call, and answers what it answered.
  template <typename Call>
  bool Time(Call call) {
    const auto start = std::chrono::steady_clock::now();
    const bool ok = call();
    seconds_.push_back(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    return ok;
  }
  // Sets the counters tail_median, tail_p99 and tail_max (microseconds) on state.
  void Report(benchmark::State& state);

 private:
  std::vector<double> seconds_;
};

// A stock order-list result document of n records of the width the trading service sends
// (38 fields), each record different.
std::string OrderListDocument(long n);

// The text of a file; empty when it cannot be read.
std::string ReadFile(const std::string& path);

}  // namespace okapa_bench
