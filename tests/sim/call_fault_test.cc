// Faults of the fixture for calls: a dropped call is never answered, a delayed one is answered
// late, and neither holds up the calls behind it on the transport's sim channel.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "components/quorobj/sim_channel.h"
#include "sim/engine.h"

namespace {

using okapa::sim::CallFault;
using okapa::sim::CallOutcome;
using okapa::sim::Engine;
using okapa::sim::Fixture;
using Clock = std::chrono::steady_clock;

constexpr auto kBound = std::chrono::seconds(20);
const char kInit[] = "<Request Cmd='1' SubCmd='1' UseCache='0' ExecDelayTime='0'></Request>";
const char kTradeDate[] =
    "<Request Cmd='1' SubCmd='2' UseCache='0' ExecDelayTime='0'>"
    "<Parameters Count='1' ExCount='0'><P0>0</P0></Parameters></Request>";
const char kLogin[] =
    "<Request Cmd='1' SubCmd='3' UseCache='0' ExecDelayTime='0'>"
    "<Parameters Count='3' ExCount='0'><P0>1</P0><P1>A123456789</P1><P2>okapa1234</P2>"
    "</Parameters></Request>";

Fixture WithFaults(std::vector<CallFault> faults) {
  Fixture fixture;
  std::string error;
  EXPECT_TRUE(ParseFixture(okapa::sim::BuiltinFixtureText(), &fixture, &error)) << error;
  fixture.service.web = "off";
  fixture.faults = std::move(faults);
  return fixture;
}

CallFault Fault(int cmd, int sub_cmd, CallFault::Action action, int delay_ms = 0) {
  CallFault fault;
  fault.cmd = cmd;
  fault.sub_cmd = sub_cmd;
  fault.action = action;
  fault.delay_ms = delay_ms;
  return fault;
}

TEST(SimCallFaultTest, EngineDropsOrDelaysOnlyTheCallsItIsToldTo) {
  Fixture fixture;
  std::string error;
  ASSERT_TRUE(okapa::sim::LoadFixtureFile(std::string(OKAPA_TEST_DATA) + "/sim/drop_fixture.xml",
                                          &fixture, &error))
      << error;
  fixture.service.web = "off";
  Engine dropping(std::move(fixture));
  CallOutcome dropped = dropping.Call(kTradeDate);
  EXPECT_EQ(dropped.fate, CallOutcome::Fate::kDrop);
  EXPECT_EQ(dropped.result, "");
  CallOutcome login = dropping.Call(kLogin);
  EXPECT_EQ(login.fate, CallOutcome::Fate::kAnswer);
  EXPECT_NE(login.result.find("<SessionKey>"), std::string::npos) << login.result;
  // A request that cannot be read is answered with its error whatever the faults say.
  EXPECT_EQ(dropping.Call("<Request Cmd='1'/>").fate, CallOutcome::Fate::kAnswer);

  Engine delaying(WithFaults({Fault(1, 2, CallFault::Action::kDelay, 250)}));
  CallOutcome delayed = delaying.Call(kTradeDate);
  EXPECT_EQ(delayed.fate, CallOutcome::Fate::kDelay);
  EXPECT_EQ(delayed.delay, std::chrono::milliseconds(250));
  EXPECT_EQ(delayed.result, delaying.Answer(kTradeDate));
}

// Completions of the channel, in the order they came, with their thread and time.
class Completions {
 public:
  okapa::quorobj::Channel::CallDone For(const std::string& name) {
    return [this, name](bool, const std::string&) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        names_.push_back(name);
        threads_.push_back(std::this_thread::get_id());
        times_.push_back(Clock::now());
      }
      changed_.notify_all();
    };
  }
  bool WaitForCount(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kBound, [&] { return names_.size() >= count; });
  }
  std::vector<std::string> names() {
    std::lock_guard<std::mutex> lock(mutex_);
    return names_;
  }
  std::thread::id thread(size_t i) {
    std::lock_guard<std::mutex> lock(mutex_);
    return threads_.at(i);
  }
  Clock::time_point time(size_t i) {
    std::lock_guard<std::mutex> lock(mutex_);
    return times_.at(i);
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> names_;
  std::vector<std::thread::id> threads_;
  std::vector<Clock::time_point> times_;
};

TEST(SimCallFaultTest, ChannelNeverCompletesADroppedCallAndCompletesADelayedOneLater) {
  constexpr auto kDelay = std::chrono::milliseconds(1500);
  Completions completions;
  okapa::quorobj::SimChannel channel(
      WithFaults({Fault(1, 2, CallFault::Action::kDelay, static_cast<int>(kDelay.count())),
                  Fault(1, 3, CallFault::Action::kDrop)}));
  const Clock::time_point sent = Clock::now();
  ASSERT_TRUE(channel.Call("OKAPA", kTradeDate, completions.For("delayed")));
  ASSERT_TRUE(channel.Call("OKAPA", kLogin, completions.For("dropped")));
  ASSERT_TRUE(channel.Call("OKAPA", kInit, completions.For("plain")));

  ASSERT_TRUE(completions.WaitForCount(2));
  // The worker answers in order, so the dropped call was handled before the plain one and
  // before the delayed one came due: had it been answered, it would be among these.
  EXPECT_EQ(completions.names(), (std::vector<std::string>{"plain", "delayed"}));
  EXPECT_GE(completions.time(1) - sent, kDelay);
  // Both on the channel's worker thread.
  EXPECT_EQ(completions.thread(0), completions.thread(1));
  EXPECT_NE(completions.thread(0), std::this_thread::get_id());
}

TEST(SimCallFaultTest, ChannelGoesAwayWhileADelayedAnswerIsPending) {
  Completions completions;
  {
    okapa::quorobj::SimChannel channel(
        WithFaults({Fault(1, 2, CallFault::Action::kDelay, 60 * 60 * 1000)}));
    ASSERT_TRUE(channel.Call("OKAPA", kTradeDate, completions.For("delayed")));
    ASSERT_TRUE(channel.Call("OKAPA", kInit, completions.For("plain")));
    ASSERT_TRUE(completions.WaitForCount(1));
  }
  // Destruction did not wait for the hour, and the pending answer was dropped with it.
  EXPECT_EQ(completions.names(), std::vector<std::string>{"plain"});
}

}  // namespace
