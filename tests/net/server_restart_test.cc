// The library against a real okapa-sim process that is killed with orders in flight and started
// again on its state folder: the waiting call fails at once, a call made meanwhile fails at
// once, the library comes back by itself, and every order's reports and fills arrive exactly
// once, as the restarted server's book has them.

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>

#include "net/server_process_test.h"

namespace okapa_net_test {
namespace {

using ServerRestartTest = ServerProcessTest;

TEST_F(ServerRestartTest, KilledWithCallsInFlightAndRestartedEveryReportAndFillArrivesOnce) {
  const std::string port = StartServer("0");
  ASSERT_FALSE(port.empty());
  // A call time-out longer than any wait here: a call that fails before it did not wait.
  StartLibrary(port, "timeout_ms=60000");

  int placed = 0;
  for (; placed < 50; ++placed) {
    const std::string answer = PlaceOrder(placed);
    ASSERT_TRUE(Placed(answer)) << placed << " " << answer;
  }

  // A trader goes on placing while the server dies under it: its call in flight fails at
  // once, whether or not the server had taken the order.
  std::atomic<int> more{0};
  std::atomic<bool> stopped{false};
  std::string failure;
  std::chrono::steady_clock::duration failed_after{};
  std::thread trader([&] {
    for (int i = placed; i < placed + 10000; ++i) {
      const auto start = std::chrono::steady_clock::now();
      const std::string answer = PlaceOrder(i);
      if (!Placed(answer)) {
        failed_after = std::chrono::steady_clock::now() - start;
        failure = answer;
        stopped = true;
        return;
      }
      ++more;
    }
  });
  while (more < 5 && !stopped) std::this_thread::yield();
  server_->Kill();
  trader.join();
  EXPECT_EQ("9001", Header(failure, "err")) << failure;
  EXPECT_LT(failed_after, std::chrono::seconds(5));
  ASSERT_TRUE(tally_.WaitUntil([](const PushTally& t) { return t.Losses() == 1; }));

  // While it is down a call fails at once, never sent.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ("9001", Header(PlaceOrder(1), "err"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));

  ASSERT_EQ(port, StartServer(port));
  ASSERT_TRUE(tally_.WaitUntil([](const PushTally& t) { return t.Connections() == 2; }))
      << ::testing::PrintToString(tally_.Statuses());
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(Placed(PlaceOrder(i))) << i;

  std::map<std::string, int> reports, fills;
  ReadBook(&reports, &fills);
  EXPECT_GE(reports.size(), 100u);
  // Everything the book holds arrives, and nothing more: a report or fill twice, or one lost
  // with the connection, shows as a count that differs.
  const bool all = tally_.WaitUntil([&](const PushTally& t) {
    return t.reports == reports && t.fills == fills;
  });
  EXPECT_TRUE(all) << "heard " << tally_.Counts() << "; the book has " << reports.size()
                   << " orders and " << fills.size() << " fills";
}

}  // namespace
}  // namespace okapa_net_test
