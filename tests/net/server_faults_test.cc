// Each fault an okapa-sim can be told to make, as the library's caller meets it: a late answer
// comes late and unchanged, a dropped one is the call time-out's failure, a garbled one the
// failure of a document the library cannot read, a closed connection and a paused server fail
// the waiting call at once or at the missed heartbeat and come back by themselves, a refused
// login is the broker's refusal, and stalled pushes come late, in order, none lost or doubled.

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "net/server_process_test.h"

namespace okapa_net_test {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Well beyond the three missed heartbeats (3 s) that end a paused connection, so that the
// pause's failure is told from the time-out's on a loaded machine; short enough that a
// dropped answer fails the call within the test's time.
constexpr int kCallTimeoutMs = 8000;

class ServerFaultsTest : public ServerProcessTest {
 protected:
  void SetUp() override {
    ServerProcessTest::SetUp();
    port_ = StartServer("0");
    ASSERT_FALSE(port_.empty());
    StartLibrary(port_, "timeout_ms=" + std::to_string(kCallTimeoutMs));
    ASSERT_EQ(1, ZamoTradeSetEchoType(2, 0));  // queries answer synchronously
  }

  // The account's orders as a synchronous query answers them, and how long it took.
  static std::string QueryOrders(Clock::duration* took = nullptr) {
    const auto start = Clock::now();
    std::string answer;
    ZamoTradeStock_QueryOrder(kAid, 1, answer);
    if (took) *took = Clock::now() - start;
    return answer;
  }

  std::string port_;
};

TEST_F(ServerFaultsTest, ADelayedAnswerComesLateAndUnchangedADroppedOneFailsAtTheCallTimeOut) {
  ASSERT_TRUE(Placed(PlaceOrder(0)));
  const std::string prompt = QueryOrders();
  ASSERT_EQ("1", Header(prompt, "rc")) << prompt;

  EXPECT_EQ(0u, Ctl({"delay-answers", "1", "800"}).find("ok"));
  Clock::duration took{};
  const std::string late = QueryOrders(&took);
  EXPECT_GE(took, milliseconds(800));
  EXPECT_EQ(Records(prompt), Records(late)) << late;

  EXPECT_EQ(0u, Ctl({"drop-answers", "1"}).find("ok"));
  const std::string dropped = QueryOrders(&took);
  EXPECT_EQ("9001", Header(dropped, "err")) << dropped;
  EXPECT_GE(took, milliseconds(kCallTimeoutMs - 500));
  EXPECT_EQ(Records(prompt), Records(QueryOrders()));  // the next call is answered
}

TEST_F(ServerFaultsTest, AGarbledAnswerIsAFailureOfItsCallAndTheNextIsAnswered) {
  EXPECT_EQ(0u, Ctl({"garble-answer"}).find("ok"));
  const std::string garbled = QueryOrders();
  EXPECT_NE("1", Header(garbled, "rc")) << garbled;
  EXPECT_FALSE(Header(garbled, "err").empty()) << garbled;
  EXPECT_EQ("1", Header(QueryOrders(), "rc"));
}

TEST_F(ServerFaultsTest, AClosedConnectionFailsTheWaitingCallAtOnceAndComesBack) {
  // The answer is held back long, so the call is still waiting when the connection goes.
  EXPECT_EQ(0u, Ctl({"delay-answers", "1", "30000"}).find("ok"));
  Clock::duration took{};
  std::future<std::string> waiting =
      std::async(std::launch::async, [&took] { return QueryOrders(&took); });
  // The call is on its way once the server holds it: wait for that, then close.
  ASSERT_EQ(std::future_status::timeout, waiting.wait_for(milliseconds(300)));
  const auto closed_at = Clock::now();
  EXPECT_EQ(0u, Ctl({"close-connections"}).find("ok"));
  const std::string failed = waiting.get();
  EXPECT_EQ("9001", Header(failed, "err")) << failed;
  EXPECT_LT(Clock::now() - closed_at, milliseconds(3000));

  ASSERT_TRUE(tally_.WaitUntil([](const PushTally& t) {
    return t.Losses() == 1 && t.Connections() == 2;
  })) << ::testing::PrintToString(tally_.Statuses());
  EXPECT_EQ("1", Header(QueryOrders(), "rc"));
}

TEST_F(ServerFaultsTest, APausedServerFailsTheWaitingCallAtTheMissedHeartbeatAndIsBackAfterResume) {
  EXPECT_EQ(0u, Ctl({"pause"}).find("ok"));
  Clock::duration took{};
  const std::string failed = QueryOrders(&took);
  EXPECT_EQ("9001", Header(failed, "err")) << failed;
  // Three heartbeats of 1 s unanswered, well before the call time-out would end it.
  EXPECT_LT(took, milliseconds(kCallTimeoutMs));
  ASSERT_TRUE(tally_.WaitUntil([](const PushTally& t) { return t.Losses() == 1; }));

  EXPECT_EQ(0u, Ctl({"resume"}).find("ok"));
  ASSERT_TRUE(tally_.WaitUntil([](const PushTally& t) { return t.Connections() == 2; }))
      << ::testing::PrintToString(tally_.Statuses());
  EXPECT_EQ("1", Header(QueryOrders(), "rc"));
}

// A user who logged out has no session left to resume: the others' come back as before.
TEST_F(ServerFaultsTest, AfterOneOfTwoUsersLoggedOutALostConnectionComesBackForTheOther) {
  long code = 0;
  std::string message;
  ASSERT_EQ(1, ZamoTradeLogin("B223456789", okapa_test::kPassword, code, message)) << message;
  ZamoTradeLogout("B223456789");
  EXPECT_EQ(0u, Ctl({"close-connections"}).find("ok"));
  ASSERT_TRUE(tally_.WaitUntil([](const PushTally& t) {
    return t.Losses() == 1 && t.Connections() == 2;
  })) << ::testing::PrintToString(tally_.Statuses());
  EXPECT_EQ("1", Header(QueryOrders(), "rc"));
}

TEST_F(ServerFaultsTest, ARefusedLoginGivesTheBrokersRefusalCodeAndText) {
  ZamoTradeLogout(kUser);
  EXPECT_EQ(0u, Ctl({"refuse-logins", "on"}).find("ok"));
  long code = 0;
  std::string message;
  EXPECT_EQ(0, ZamoTradeLogin(kUser, okapa_test::kPassword, code, message));
  EXPECT_NE(0, code);
  EXPECT_NE(std::string::npos, message.find("Invalid user id or password")) << message;

  EXPECT_EQ(0u, Ctl({"refuse-logins", "off"}).find("ok"));
  EXPECT_EQ(1, ZamoTradeLogin(kUser, okapa_test::kPassword, code, message)) << message;
}

TEST_F(ServerFaultsTest, StalledPushesComeLateInOrderNoneLostOrDoubled) {
  const auto stalled_at = Clock::now();
  EXPECT_EQ(0u, Ctl({"stall-pushes", "1000"}).find("ok"));
  std::vector<std::string> order_nos;
  for (int i = 0; i < 4; ++i) {
    const std::string answer = PlaceOrder(2 * i);  // resting orders: one report each
    ASSERT_TRUE(Placed(answer)) << answer;
    order_nos.push_back(okapa_test::FirstRecord(answer)["F3"]);
  }
  ASSERT_TRUE(tally_.WaitUntil([](const PushTally& t) { return t.arrivals.size() >= 4; }));
  EXPECT_GE(Clock::now() - stalled_at, milliseconds(1000));
  EXPECT_EQ(order_nos, tally_.Arrivals());
  // Nothing more comes: a report twice would show here.
  ASSERT_TRUE(Placed(PlaceOrder(8)));
  ASSERT_TRUE(tally_.WaitUntil([](const PushTally& t) { return t.arrivals.size() >= 5; }));
  EXPECT_EQ(5u, tally_.Arrivals().size());
}

}  // namespace
}  // namespace okapa_net_test
