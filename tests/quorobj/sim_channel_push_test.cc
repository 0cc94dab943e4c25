// The sim channel's message servers: connecting reports status 100 and the last disconnect
// 200, on the channel's own thread, never inside the caller's call.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim_channel.h"

namespace {

using okapa::quorobj::MsgServer;
using okapa::quorobj::Push;
using okapa::quorobj::SimChannel;

constexpr auto kBound = std::chrono::seconds(20);

okapa::sim::Fixture BuiltinFixture() {
  okapa::sim::Fixture fixture;
  std::string error;
  EXPECT_TRUE(ParseFixture(okapa::sim::BuiltinFixtureText(), &fixture, &error)) << error;
  fixture.service.web = "off";
  return fixture;
}

// Every push with the thread it came on.
class PushLog {
 public:
  void Add(const Push& push) {
    std::lock_guard<std::mutex> lock(mutex_);
    pushes_.push_back(push);
    threads_.push_back(std::this_thread::get_id());
    cv_.notify_all();
  }
  // The pushes once there are n (fewer after the bound).
  std::vector<Push> WaitFor(size_t n) {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait_for(lock, kBound, [&] { return pushes_.size() >= n; });
    return pushes_;
  }
  std::vector<std::thread::id> threads() {
    std::lock_guard<std::mutex> lock(mutex_);
    return threads_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Push> pushes_;
  std::vector<std::thread::id> threads_;
};

MsgServer Server(const char* msg_id) {
  MsgServer server;
  server.acc_type = 1;
  server.msg_id = msg_id;
  server.service = "TS1";
  return server;
}

TEST(SimChannelPushTest, ConnectReportsConnectedAndTheLastDisconnectDisconnected) {
  PushLog log;
  SimChannel channel(BuiltinFixture());
  channel.SetPushHandler([&log](const Push& push) { log.Add(push); });

  ASSERT_TRUE(channel.MsgConnect(Server("MSG-S1")));
  ASSERT_TRUE(channel.MsgConnect(Server("MSG-S1")));  // a second account on the server
  ASSERT_TRUE(channel.MsgJoin("MSG-S1", "GRP-S-A123456789"));
  ASSERT_TRUE(channel.MsgDisconnect("MSG-S1"));  // one user stays
  ASSERT_TRUE(channel.MsgDisconnect("MSG-S1"));
  EXPECT_FALSE(channel.MsgDisconnect("MSG-S1"));  // nobody left
  EXPECT_FALSE(channel.MsgJoin("MSG-S1", "GRP-S-A123456789"));

  const std::vector<Push> pushes = log.WaitFor(3);
  ASSERT_EQ(3u, pushes.size());
  const int statuses[] = {100, 100, 200};
  for (size_t i = 0; i < pushes.size(); ++i) {
    EXPECT_EQ(Push::Kind::kServerStatus, pushes[i].kind);
    EXPECT_EQ("MSG-S1", pushes[i].msg_ids);
    EXPECT_EQ(statuses[i], pushes[i].number) << i;
  }
  for (const std::thread::id& thread : log.threads()) {
    EXPECT_NE(std::this_thread::get_id(), thread);
  }
}

}  // namespace
