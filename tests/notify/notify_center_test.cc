#include "notify/notify_center.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "result/log_capture.h"
#include "support/auto_reset_event.h"

namespace {

using namespace std::chrono_literals;
using okapa::AutoResetEvent;

struct Delivery {
  std::string sink;
  long id;
  std::string text;
  std::thread::id thread;
};

// Every delivery to every test sink, in the order they happened.
class Journal {
 public:
  void Record(Delivery d) {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.push_back(std::move(d));
    cv_.notify_all();
  }
  // True once at least n deliveries were recorded, false after the bound.
  bool WaitForCount(size_t n) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, 10s, [&] { return entries_.size() >= n; });
  }
  std::vector<Delivery> Entries() {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_;
  }
  // "sink:id" for each delivery, for compact comparisons.
  std::vector<std::string> Trace() {
    std::vector<std::string> out;
    for (const Delivery& d : Entries()) out.push_back(d.sink + ":" + std::to_string(d.id));
    return out;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Delivery> entries_;
};

// Records each delivery, then runs an optional action (which may throw or block).
class TestSink : public IZamoTradeNotify {
 public:
  TestSink(
      std::string name, Journal& journal, std::function<void(long)> action = [](long) {})
      : name_(std::move(name)), journal_(journal), action_(std::move(action)) {}
  int OnNotify(long nEventID, const std::string& sData) override {
    journal_.Record({name_, nEventID, sData, std::this_thread::get_id()});
    action_(nEventID);
    return 0;
  }

 private:
  std::string name_;
  Journal& journal_;
  std::function<void(long)> action_;
};

// The hub shares an event sink's ownership; a sink on the test's stack is lent, not given.
std::shared_ptr<IZamoTradeNotify> Lent(IZamoTradeNotify* sink) {
  return std::shared_ptr<IZamoTradeNotify>(sink, [](IZamoTradeNotify*) {});
}

std::string Hex(const void* p) {
  std::ostringstream out;
  out << std::hex << reinterpret_cast<uintptr_t>(p);
  return out.str();
}

class NotifyCenterTest : public ::testing::Test {
 protected:
  Journal journal_;
  // Declared after the journal and before any sink, so it stops before they go.
  CNotifyCenter hub_;
};

TEST_F(NotifyCenterTest, DeliversInPostingOrderEventSinkFirstOnOneWorkerThread) {
  TestSink event("E", journal_), a("A", journal_), b("B", journal_);
  hub_.AddEvent(Lent(&event));
  ASSERT_EQ(1, hub_.AddNotify(&a));
  ASSERT_EQ(1, hub_.AddNotify(&b));
  ASSERT_EQ(1, hub_.Start());
  constexpr int kMessages = 300;
  for (int i = 0; i < kMessages; ++i) EXPECT_EQ(1, hub_.Post(i, "m" + std::to_string(i)));
  ASSERT_TRUE(journal_.WaitForCount(3 * kMessages));
  // The last record is written inside B's callback: the worker must be done with the sinks
  // before they go out of scope.
  hub_.Stop();

  const std::vector<Delivery> entries = journal_.Entries();
  ASSERT_EQ(entries.size(), 3u * kMessages);
  const std::thread::id worker = entries[0].thread;
  EXPECT_NE(worker, std::this_thread::get_id());
  const char* const kOrder[] = {"E", "A", "B"};
  for (size_t k = 0; k < entries.size(); ++k) {
    const int i = static_cast<int>(k / 3);
    SCOPED_TRACE(k);
    EXPECT_EQ(entries[k].sink, kOrder[k % 3]);
    EXPECT_EQ(entries[k].id, i);
    EXPECT_EQ(entries[k].text, "m" + std::to_string(i));
    EXPECT_EQ(entries[k].thread, worker);
  }
}

TEST_F(NotifyCenterTest, DuplicateIsCalledPerEntryAndOneRemoveRemovesTheFirst) {
  TestSink a("A", journal_), b("B", journal_), absent("X", journal_);
  hub_.AddNotify(&a);
  hub_.AddNotify(&b);
  hub_.AddNotify(&a);
  hub_.AddNotify(nullptr);  // kept, and skipped on delivery
  ASSERT_EQ(1, hub_.Start());
  hub_.Post(1, "");
  ASSERT_TRUE(journal_.WaitForCount(3));
  hub_.RemoveNotify(&a);
  hub_.RemoveNotify(&absent);
  hub_.Post(2, "");
  ASSERT_TRUE(journal_.WaitForCount(5));
  hub_.Stop();
  EXPECT_EQ(journal_.Trace(), (std::vector<std::string>{"A:1", "B:1", "A:1", "B:2", "A:2"}));
}

TEST_F(NotifyCenterTest, EventSinkIsOnePlaceReplacedByAddAndClearedByAnyRemove) {
  TestSink e1("E1", journal_), e2("E2", journal_), a("A", journal_);
  hub_.AddNotify(&a);
  hub_.AddEvent(Lent(&e1));
  hub_.AddEvent(Lent(&e2));
  ASSERT_EQ(1, hub_.Start());
  hub_.Post(1, "");
  ASSERT_TRUE(journal_.WaitForCount(2));
  hub_.RemoveEvent(&e1);  // not the one set: clears it all the same
  hub_.Post(2, "");
  ASSERT_TRUE(journal_.WaitForCount(3));
  hub_.Stop();
  EXPECT_EQ(journal_.Trace(), (std::vector<std::string>{"E2:1", "A:1", "A:2"}));
}

TEST_F(NotifyCenterTest, PostsOutsideARunAreDroppedAndTheHubRestarts) {
  TestSink a("A", journal_);
  hub_.AddNotify(&a);
  EXPECT_EQ(1, hub_.Post(1, "before start"));
  ASSERT_EQ(1, hub_.Start());
  EXPECT_EQ(1, hub_.Start());  // already running
  hub_.Post(2, "first run");
  ASSERT_TRUE(journal_.WaitForCount(1));
  hub_.Stop();
  EXPECT_EQ(1, hub_.Post(3, "between runs"));
  hub_.Stop();  // a second stop is harmless
  ASSERT_EQ(1, hub_.Start());
  hub_.Post(4, "second run");
  ASSERT_TRUE(journal_.WaitForCount(2));
  hub_.Stop();
  EXPECT_EQ(journal_.Trace(), (std::vector<std::string>{"A:2", "A:4"}));
}

TEST_F(NotifyCenterTest, SinkThatThrowsCostsOnlyThatMessage) {
  okapa::LogCapture log;
  TestSink thrower("T", journal_, [](long id) {
    if (id == 1) throw std::runtime_error("sink failure");
    if (id == 2) throw 42;  // not even an exception class
  });
  TestSink a("A", journal_);
  hub_.AddNotify(&thrower);
  hub_.AddNotify(&a);

  EXPECT_EQ(1, hub_.Dispatch(CNotifyMsg(1, "direct")));
  EXPECT_EQ(0, hub_.Dispatch(CNotifyMsg(3, "direct")));
  EXPECT_EQ(journal_.Trace(), (std::vector<std::string>{"T:1", "T:3", "A:3"}));

  ASSERT_EQ(1, hub_.Start());
  for (int id : {1, 2, 3}) hub_.Post(id, "");
  ASSERT_TRUE(journal_.WaitForCount(3 + 4));
  hub_.Stop();
  const std::vector<std::string> trace = journal_.Trace();
  EXPECT_EQ(std::vector<std::string>(trace.begin() + 3, trace.end()),
            (std::vector<std::string>{"T:1", "T:2", "T:3", "A:3"}));

  const std::string tail = "; the sinks after it miss this message.";
  EXPECT_EQ(2, log.Count(8, "CNotifyCenter::Dispatch() A sink threw on event 1" + tail));
  EXPECT_EQ(1, log.Count(8, "CNotifyCenter::Dispatch() A sink threw on event 2" + tail));
  EXPECT_EQ(1, log.Count(64, "Add Notify: " + Hex(&a)));
}

TEST_F(NotifyCenterTest, SinkChangesTheSinksFromItsOwnCallback) {
  TestSink a("A", journal_), b("B", journal_);
  TestSink* self = nullptr;
  TestSink m("M", journal_, [&](long id) {
    if (id == 1) {
      hub_.AddNotify(&b);     // receives the messages that follow
      hub_.RemoveNotify(&a);  // not called any more, this message included
    } else if (id == 2) {
      hub_.RemoveNotify(self);
    }
  });
  self = &m;
  hub_.AddNotify(&m);
  hub_.AddNotify(&a);
  ASSERT_EQ(1, hub_.Start());
  for (int id : {1, 2, 3}) hub_.Post(id, "");
  ASSERT_TRUE(journal_.WaitForCount(4));
  hub_.Stop();
  EXPECT_EQ(journal_.Trace(), (std::vector<std::string>{"M:1", "M:2", "B:2", "B:3"}));
}

TEST_F(NotifyCenterTest, RemovalWaitsOnlyForACallToThatSinkAndRegistrationNeverWaits) {
  AutoResetEvent entered, release, removed_other, removed_self;
  TestSink g("G", journal_, [&](long id) {
    if (id != 1) return;
    entered.Set();
    release.Wait(10s);
  });
  TestSink b("B", journal_), late("L", journal_), event("E", journal_);
  hub_.AddNotify(&g);
  hub_.AddNotify(&b);
  ASSERT_EQ(1, hub_.Start());
  hub_.Post(1, "");
  ASSERT_TRUE(entered.Wait(10s));

  // While G holds the delivery thread: adding, replacing the event sink and removing another
  // sink all return at once (a sink that waits for this thread cannot deadlock it).
  std::thread other([&] {
    EXPECT_EQ(1, hub_.AddNotify(&late));
    hub_.AddEvent(Lent(&event));
    hub_.RemoveEvent(&event);
    hub_.RemoveNotify(&b);
    removed_other.Set();
    hub_.RemoveNotify(&g);  // G's own call is still running: this one waits for it
    removed_self.Set();
  });
  EXPECT_TRUE(removed_other.Wait(10s));
  EXPECT_FALSE(removed_self.Wait(200ms));
  release.Set();
  EXPECT_TRUE(removed_self.Wait(10s));
  other.join();
  hub_.Post(2, "");
  ASSERT_TRUE(journal_.WaitForCount(2));
  hub_.Stop();
  // B went before its turn came; the sink added meanwhile hears the next message only.
  EXPECT_EQ(journal_.Trace(), (std::vector<std::string>{"G:1", "L:2"}));
}

TEST_F(NotifyCenterTest, AnEventSinkReleasedDuringItsDeliveryLivesUntilItsCallReturns) {
  // The receiver of an object that its owner releases while the receiver is being called.
  struct Flags {
    AutoResetEvent entered, release, returned;
    std::atomic<bool> destroyed{false};
    std::atomic<bool> alive_at_return{false};
  } flags;
  class Owned : public IZamoTradeNotify {
   public:
    explicit Owned(Flags& flags) : flags_(flags) {}
    ~Owned() override { flags_.destroyed = true; }
    int OnNotify(long, const std::string&) override {
      flags_.entered.Set();
      flags_.release.Wait(10s);
      flags_.alive_at_return = !flags_.destroyed;
      flags_.returned.Set();
      return 0;
    }

   private:
    Flags& flags_;
  };
  auto sink = std::make_shared<Owned>(flags);
  const IZamoTradeNotify* raw = sink.get();
  hub_.AddEvent(sink);
  ASSERT_EQ(1, hub_.Start());
  hub_.Post(1, "");
  ASSERT_TRUE(flags.entered.Wait(10s));
  hub_.RemoveEvent(raw);  // returns at once, the call still running
  sink.reset();
  EXPECT_FALSE(flags.destroyed);
  flags.release.Set();
  ASSERT_TRUE(flags.returned.Wait(10s));
  hub_.Stop();
  EXPECT_TRUE(flags.alive_at_return) << "the sink was destroyed while it was being called";
  EXPECT_TRUE(flags.destroyed);
}

TEST_F(NotifyCenterTest, StopReturnsWithinItsBoundWhileASinkBlocks) {
  okapa::LogCapture log;
  AutoResetEvent entered, release;
  TestSink g("G", journal_, [&](long id) {
    if (id != 1) return;
    entered.Set();
    release.Wait(10s);
  });
  TestSink a("A", journal_);
  hub_.AddNotify(&g);
  hub_.AddNotify(&a);
  hub_.SetStopTimeout(100ms);
  ASSERT_EQ(1, hub_.Start());
  hub_.Post(1, "");
  ASSERT_TRUE(entered.Wait(10s));
  for (int id = 2; id <= 50; ++id) hub_.Post(id, "pending");

  const auto start = std::chrono::steady_clock::now();
  hub_.Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  EXPECT_EQ(1, log.Count(8,
                         "CWorkerThread::Stop() The worker did not stop within 100 ms; it is "
                         "left to end on its own."));

  release.Set();
  hub_.RemoveNotify(&g);  // waits until the abandoned worker has let go of G
  // The abandoned worker still ends the delivery it had in hand, before the next run posts.
  ASSERT_TRUE(journal_.WaitForCount(2));
  ASSERT_EQ(1, hub_.Start());
  hub_.Post(100, "fence");
  ASSERT_TRUE(journal_.WaitForCount(3));
  hub_.Stop();
  EXPECT_EQ(journal_.Trace(), (std::vector<std::string>{"G:1", "A:1", "A:100"}));
}

TEST_F(NotifyCenterTest, UnloadLetsABlockedWorkerGoAndDropsLaterPosts) {
  AutoResetEvent entered, release, left;
  TestSink g("G", journal_, [&](long id) {
    if (id != 1) return;
    entered.Set();
    release.Wait(10s);
    left.Set();
  });
  hub_.AddNotify(&g);
  hub_.SetStopTimeout(100ms);
  ASSERT_EQ(1, hub_.Start());
  hub_.Post(1, "");
  ASSERT_TRUE(entered.Wait(10s));
  hub_.Post(2, "queued before the unload");
  // Returns after the bound although the worker is still inside the sink.
  hub_.Unload();
  hub_.Post(3, "posted after the unload");
  release.Set();
  ASSERT_TRUE(left.Wait(10s));
  hub_.RemoveNotify(&g);  // waits until the worker has let go of G
  EXPECT_EQ(journal_.Trace(), (std::vector<std::string>{"G:1"}));
}

TEST_F(NotifyCenterTest, ConcurrentPostersLoseNothing) {
  TestSink a("A", journal_);
  hub_.AddNotify(&a);
  ASSERT_EQ(1, hub_.Start());
  constexpr int kThreads = 4;
  constexpr int kEach = 500;
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([this, t] {
      for (int i = 0; i < kEach; ++i) hub_.Post(t, std::to_string(i));
    });
  }
  for (std::thread& p : posters) p.join();
  ASSERT_TRUE(journal_.WaitForCount(kThreads * kEach));
  hub_.Stop();

  std::vector<int> next(kThreads, 0);
  for (const Delivery& d : journal_.Entries()) {
    ASSERT_GE(d.id, 0);
    ASSERT_LT(d.id, kThreads);
    // Each poster's messages arrive complete and in its own order.
    EXPECT_EQ(d.text, std::to_string(next[d.id]++));
  }
  EXPECT_EQ(next, std::vector<int>(kThreads, kEach));
}

}  // namespace
