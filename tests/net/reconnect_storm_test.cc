// Fifty network channels of one process, each with a logged-in session, on an okapa-sim that is
// killed and started again on its state folder and port: the restarted server never sees more
// than 20 connection attempts in any second, and every channel is back (its session resumed,
// its message server connected) within 3 s of the server listening again.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "channel_address.h"
#include "net/server_process_test.h"
#include "net_channel.h"

namespace okapa_net_test {
namespace {

using okapa::quorobj::ChannelAddress;
using okapa::quorobj::MsgServer;
using okapa::quorobj::NetChannel;
using okapa::quorobj::Push;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int kChannels = 50;
constexpr char kService[] = "OKAPA";
constexpr char kMsgServer[] = "MSG-S1";
constexpr milliseconds kBackWithinPlain{3000};
// ThreadSanitizer slows every thread of the test and of the server several times over: there
// the last channel was seen back after 2.8 s on a loaded machine, too close to hold 3 s.
constexpr milliseconds kBackWithinUnderThreadSanitizer{6000};
constexpr size_t kMostAttemptsInASecondPlain = 20;
// The attempts are counted where the server's log says it took each connection. Under
// ThreadSanitizer the server takes them late, by up to some 400 ms while it is busy resuming
// the connections just taken: a burst's tail is logged close to the next burst's head (24 in
// one second was seen). Still two of the pacer's windows at most, where without the pacer all
// fifty come in one second.
constexpr size_t kMostAttemptsInASecondUnderThreadSanitizer = 36;
#if defined(__SANITIZE_THREAD__)
constexpr milliseconds kBackWithin = kBackWithinUnderThreadSanitizer;
constexpr size_t kMostAttemptsInASecond = kMostAttemptsInASecondUnderThreadSanitizer;
#else
constexpr milliseconds kBackWithin = kBackWithinPlain;
constexpr size_t kMostAttemptsInASecond = kMostAttemptsInASecondPlain;
#endif

// When each channel's message server said connected and disconnected.
class LinkStates {
 public:
  void Add(int link, const Push& push) {
    if (push.kind != Push::Kind::kServerStatus) return;
    std::lock_guard<std::mutex> lock(mutex_);
    (push.number == 100 ? ups_ : downs_)[link].push_back(Clock::now());
    changed_.notify_all();
  }
  // Waits until every channel has said connected `ups` times and disconnected `downs` times.
  bool WaitAll(size_t ups, size_t downs) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kBound, [&] {
      for (int link = 0; link < kChannels; ++link) {
        if (ups_[link].size() < ups || downs_[link].size() < downs) return false;
      }
      return true;
    });
  }
  // The moment each channel last said connected.
  std::vector<Clock::time_point> LastUps() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Clock::time_point> last;
    for (int link = 0; link < kChannels; ++link) last.push_back(ups_[link].back());
    return last;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Clock::time_point> ups_[kChannels];
  std::vector<Clock::time_point> downs_[kChannels];
};

// Milliseconds since 1970 of the server's log line stamp "2026-12-14T10:40:01.123Z"; -1 if
// the line has none.
long long StampOf(const std::string& line) {
  std::tm utc{};
  int millis = 0;
  if (std::sscanf(line.c_str(), "%d-%d-%dT%d:%d:%d.%dZ", &utc.tm_year, &utc.tm_mon, &utc.tm_mday,
                  &utc.tm_hour, &utc.tm_min, &utc.tm_sec, &millis) != 7) {
    return -1;
  }
  utc.tm_year -= 1900;
  utc.tm_mon -= 1;
  return static_cast<long long>(timegm(&utc)) * 1000 + millis;
}

// When the server took each connection, from its log ("connection 7 (...) opened").
std::vector<long long> ConnectionsOpened(const std::string& log_file) {
  std::ifstream in(log_file);
  std::vector<long long> opened;
  std::string line;
  while (std::getline(in, line)) {
    if (line.find(" okapa-sim: connection ") == std::string::npos) continue;
    if (line.size() < 7 || line.compare(line.size() - 7, 7, " opened") != 0) continue;
    opened.push_back(StampOf(line));
  }
  return opened;
}

// The most of them within any one second.
size_t MostInASecond(std::vector<long long> times) {
  std::sort(times.begin(), times.end());
  size_t most = 0;
  for (size_t first = 0, last = 0; first < times.size(); ++first) {
    while (last < times.size() && times[last] - times[first] < 1000) ++last;
    most = std::max(most, last - first);
  }
  return most;
}

// The times as milliseconds after the first, in order: what a failure shows.
std::string Offsets(std::vector<long long> times) {
  std::sort(times.begin(), times.end());
  std::string text = "connections taken at (ms after the first):";
  for (long long t : times) text += " " + std::to_string(t - times.front());
  return text;
}

struct Restart {
  const char* name;
  // How long the server stays down: at once, or long enough for every channel's wait between
  // attempts to have reached its cap, so that they all come back within one cap.
  milliseconds down;
};

class ReconnectStormTest : public ServerProcessTest,
                           public ::testing::WithParamInterface<Restart> {
 protected:
  // Opens a channel on the server, logs the user in and connects its message server.
  void OpenLink(const std::string& port, int link) {
    ChannelAddress address;
    address.host = "127.0.0.1";
    address.port = static_cast<uint16_t>(std::stoi(port));
    std::string error;
    std::shared_ptr<NetChannel> channel = NetChannel::Open(address, &error);
    ASSERT_NE(channel, nullptr) << error;
    channel->SetPushHandler([this, link](const Push& push) { states_.Add(link, push); });
    // Shared with the callbacks, which may outlive a wait that failed.
    struct Answers {
      std::mutex mutex;
      std::condition_variable done;
      int count = 0;
      bool granted = false;
    };
    auto answers = std::make_shared<Answers>();
    ASSERT_TRUE(channel->InitService(kService, [answers](const okapa::quorobj::ServiceReply&) {
      std::lock_guard<std::mutex> lock(answers->mutex);
      ++answers->count;
      answers->done.notify_all();
    }));
    const std::string login = "<Request Cmd='1' SubCmd='3'><Parameters Count='3'><P0>0</P0><P1>" +
                              std::string(kUser) + "</P1><P2>" + okapa_test::kPassword +
                              "</P2></Parameters></Request>";
    ASSERT_TRUE(
        channel->Call(kService, login, [answers](bool answered, const std::string& result) {
          std::lock_guard<std::mutex> lock(answers->mutex);
          answers->granted = answered && result.find("<SessionKey>") != std::string::npos;
          ++answers->count;
          answers->done.notify_all();
        }));
    std::unique_lock<std::mutex> lock(answers->mutex);
    ASSERT_TRUE(answers->done.wait_for(lock, kBound, [&] { return answers->count == 2; }));
    ASSERT_TRUE(answers->granted);
    MsgServer server;
    server.msg_id = kMsgServer;
    server.service = kService;
    ASSERT_TRUE(channel->MsgConnect(server));
    channels_.push_back(std::move(channel));
  }

  LinkStates states_;
  std::vector<std::shared_ptr<NetChannel>> channels_;
};

TEST_P(ReconnectStormTest, NoMoreThan20AttemptsASecondAndEveryChannelBackWithin3s) {
  const std::string port = StartServer("0");
  ASSERT_FALSE(port.empty());
  for (int link = 0; link < kChannels; ++link) ASSERT_NO_FATAL_FAILURE(OpenLink(port, link));
  ASSERT_TRUE(states_.WaitAll(1, 0));

  server_->Kill();
  ASSERT_TRUE(states_.WaitAll(1, 1));
  // The length of the outage is the case itself, not a wait for something to happen.
  std::this_thread::sleep_for(GetParam().down);
  const std::string log_file = state_ + "/restarted.log";
  ASSERT_EQ(port, StartServer(port, {}, log_file));
  const Clock::time_point listening = Clock::now();

  ASSERT_TRUE(states_.WaitAll(2, 1));
  milliseconds last_back{0};
  for (const Clock::time_point& up : states_.LastUps()) {
    last_back = std::max(last_back, std::chrono::duration_cast<milliseconds>(up - listening));
  }
  const std::vector<long long> opened = ConnectionsOpened(log_file);
  const size_t most = MostInASecond(opened);
  std::printf("[ measured ] %s: %zu connections taken, at most %zu in one second; the last "
              "channel back %lld ms after the server listened again\n",
              GetParam().name, opened.size(), most, static_cast<long long>(last_back.count()));
  EXPECT_GE(opened.size(), static_cast<size_t>(kChannels));
  EXPECT_EQ(std::count(opened.begin(), opened.end(), -1), 0) << "a log line without its time";
  EXPECT_LE(most, kMostAttemptsInASecond) << Offsets(opened);
  EXPECT_LE(last_back, kBackWithin);
  channels_.clear();
}

INSTANTIATE_TEST_SUITE_P(Restarts, ReconnectStormTest,
                         ::testing::Values(Restart{"restarted at once", milliseconds(0)},
                                           Restart{"restarted after 2 s", milliseconds(2000)}),
                         [](const ::testing::TestParamInfo<Restart>& info) {
                           return info.param.down.count() == 0 ? "AtOnce" : "After2s";
                         });

}  // namespace
}  // namespace okapa_net_test
