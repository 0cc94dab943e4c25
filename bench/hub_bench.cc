// Figure 5: events per second through the notification hub, from posting to the sink, against
// a bare queue handoff between two threads (a locked queue and a condition variable) that
// carries the same texts.

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "notify/notify_center.h"

namespace {

constexpr long kBatch = 10000;
constexpr long kEventId = 102;

// A typical event: a query answer of a few hundred bytes.
const std::string& EventText() {
  static const std::string text = [] {
    std::string t = "<rc=1|cookie=7|count=1|ServerTime=20261213 093000><F0=OKAPA_9801-4444444_1";
    for (int f = 1; f < 30; ++f) t += "|F" + std::to_string(f) + "=" + std::to_string(f * 1013);
    return t + ">";
  }();
  return text;
}

// Counts what reaches it and lets the poster wait for a number of events.
class CountingSink : public IZamoTradeNotify {
 public:
  int OnNotify(long, const std::string& text) override {
    std::lock_guard<std::mutex> lock(mutex_);
    bytes_ += text.size();
    if (++count_ >= target_) cv_.notify_all();
    return 0;
  }
  void Expect(long target) {
    std::lock_guard<std::mutex> lock(mutex_);
    count_ = 0;
    target_ = target;
  }
  void Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [this] { return count_ >= target_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  long count_ = 0;
  long target_ = 0;
  size_t bytes_ = 0;
};

void HubFigure(benchmark::State& state) {
  CNotifyCenter hub;
  CountingSink sink;
  if (hub.Start() != 1) state.SkipWithError("hub did not start");
  // The hub shares an event sink's ownership; this one is lent for the run.
  hub.AddEvent(std::shared_ptr<IZamoTradeNotify>(&sink, [](IZamoTradeNotify*) {}));
  for (auto _ : state) {
    sink.Expect(kBatch);
    for (long i = 0; i < kBatch; ++i) hub.Post(kEventId, EventText());
    sink.Wait();
  }
  hub.RemoveEvent(&sink);
  hub.Stop();
  state.counters["items"] = kBatch;
}

// The floor: one locked queue, one consumer thread that hands each text to the sink.
class BareQueue {
 public:
  explicit BareQueue(IZamoTradeNotify* sink) : sink_(sink), worker_([this] { Loop(); }) {}
  ~BareQueue() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    cv_.notify_one();
    worker_.join();
  }
  void Post(long id, const std::string& text) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      queue_.emplace_back(id, text);
    }
    cv_.notify_one();
  }

 private:
  void Loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      cv_.wait(lock, [this] { return stop_ || !queue_.empty(); });
      if (queue_.empty()) return;
      std::pair<long, std::string> message = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      sink_->OnNotify(message.first, message.second);
      lock.lock();
    }
  }

  IZamoTradeNotify* sink_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::pair<long, std::string>> queue_;
  bool stop_ = false;
  std::thread worker_;
};

void HubFloor(benchmark::State& state) {
  CountingSink sink;
  BareQueue queue(&sink);
  for (auto _ : state) {
    sink.Expect(kBatch);
    for (long i = 0; i < kBatch; ++i) queue.Post(kEventId, EventText());
    sink.Wait();
  }
  state.counters["items"] = kBatch;
}

}  // namespace

BENCHMARK(HubFigure)->Name("hub/figure")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(HubFloor)->Name("hub/floor")->Unit(benchmark::kMillisecond)->UseRealTime();
