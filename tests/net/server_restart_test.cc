// The library against a real okapa-sim process that is killed with orders in flight and started
// again on its state folder: the waiting call fails at once, a call made meanwhile fails at
// once, the library comes back by itself, and every order's reports and fills arrive exactly
// once, as the restarted server's book has them (net/restart_scenario.h).

#include <string>

#include "net/restart_scenario.h"
#include "net/server_process_test.h"

namespace okapa_net_test {
namespace {

using ServerRestartTest = ServerProcessTest;

TEST_F(ServerRestartTest, KilledWithCallsInFlightAndRestartedEveryReportAndFillArrivesOnce) {
  const std::string port = StartServer("0");
  ASSERT_FALSE(port.empty());
  // A call time-out longer than any wait here: a call that fails before it did not wait.
  StartLibrary(port, "timeout_ms=60000");
  const std::string failures = KillAndRestart(
      tally_, [this] { server_->Kill(); }, [this, &port] { return StartServer(port) == port; });
  EXPECT_EQ("", failures);
}

}  // namespace
}  // namespace okapa_net_test
