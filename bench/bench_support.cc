/*
 * Holds the shared benchmark helpers. The environment sets the run's scale, /proc/self/statm gives
 * the resident size, and a random suffix names each temporary folder. Handoff's caller and worker
 * share one mutex and condition variable. Run publishes a pointer to the job and sleeps until
 * done_; Loop takes the pointer, runs the job without the lock, then sets done_. CallTimes sorts
 * its samples once, in Report.
 */
#include "bench/bench_support.h"

#include <algorithm>

#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

namespace okapa_bench {

bool Quick() {
  const char* quick = std::getenv("OKAPA_BENCH_QUICK");
  // An unset, empty or "0" variable means a full run.
  return quick != nullptr && *quick != '\0' && *quick != '0';
}

// In a quick run, 250 gives 2 and 50 gives 1.
long Scaled(long n) { return Quick() ? (n / 100 > 0 ? n / 100 : 1) : n; }

size_t ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  size_t total_pages = 0;
  size_t resident_pages = 0;
  if (!(statm >> total_pages >> resident_pages)) return 0;
  // The second statm field counts resident pages.
  return resident_pages * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

void TrimHeap() { malloc_trim(0); }

TempFolder::TempFolder(const std::string& prefix) {
  std::filesystem::path path = std::filesystem::temp_directory_path() /
                               (prefix + "_" + std::to_string(std::random_device()()));
  std::filesystem::create_directories(path);
  path_ = path.string();
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  // The error_code overload keeps the destructor from throwing when removal fails.
  std::filesystem::remove_all(path_, ignored);
}

Handoff::Handoff() : worker_([this] { Loop(); }) {}

Handoff::~Handoff() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  cv_.notify_all();
  worker_.join();
}

void Handoff::Run(const std::function<void()>& job) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The pointer to the caller's job stays valid because Run returns only after done_ is set.
  job_ = &job;
  done_ = false;
  cv_.notify_all();
  cv_.wait(lock, [this] { return done_; });
}

void Handoff::Loop() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    cv_.wait(lock, [this] { return stop_ || job_ != nullptr; });
    if (stop_) return;
    const std::function<void()>* job = job_;
    job_ = nullptr;
    // The job runs unlocked, so the mutex is not held across it.
    lock.unlock();
    (*job)();
    lock.lock();
    done_ = true;
    cv_.notify_all();
  }
}

std::string OrderListDocument(long n) {
  std::string doc =
      "<Result Code='0'><Data><ServerTime>20261213 093000</ServerTime><Records>";
  char field[64];
  for (long i = 0; i < n; ++i) {
    doc += "<Record";
    for (int f = 0; f < 38; ++f) {
      // Fields 2, 6, 8, 15, 16 and 27 to 37 are text, and field 21 is the account ID. The rest are
      // numbers unique across records: record 1, field 3 gives 41.
      if (f == 2 || f == 6 || f == 8 || f == 15 || f == 16 || f >= 27) {
        std::snprintf(field, sizeof field, " F%d='t%ld-%d'", f, i, f);
      } else if (f == 21) {
        std::snprintf(field, sizeof field, " F%d='9801-4444444'", f);
      } else {
        std::snprintf(field, sizeof field, " F%d='%ld'", f, i * 38 + f);
      }
      doc += field;
    }
    doc += "/>";
  }
  doc += "</Records></Data></Result>";
  return doc;
}

void CallTimes::Report(benchmark::State& state) {
  if (seconds_.empty()) return;
  std::sort(seconds_.begin(), seconds_.end());
  auto at = [this](double share) {
    // The index is share × (size - 1), truncated. With 101 samples, p99 picks index 99.
    return seconds_[static_cast<size_t>(share * static_cast<double>(seconds_.size() - 1))] * 1e6;
  };
  state.counters["tail_median"] = at(0.5);
  state.counters["tail_p99"] = at(0.99);
  state.counters["tail_max"] = seconds_.back() * 1e6;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace okapa_bench
