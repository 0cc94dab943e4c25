// Faults armed on the admin line of a server in process, seen by the blocking test client.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "protocol/frame.h"
#include "sim/engine.h"
#include "sim/fixture.h"
#include "sim_server.h"
#include "test_client.h"

namespace okapa::simserver::testing {
namespace {

using Clock = std::chrono::steady_clock;
using protocol::CallOp;
using protocol::CallStatus;
using protocol::Frame;

sim::Fixture FixedTimeFixture() {
  sim::Fixture fixture;
  std::string error;
  EXPECT_TRUE(sim::ParseFixture(sim::BuiltinFixtureText(), &fixture, &error)) << error;
  // Answers that carry the server's time are the same from one second to the next.
  fixture.service.fixed_time = "20261214 093000";
  return fixture;
}

bool Answered(const std::optional<protocol::Completion>& completion) {
  return completion && completion->status == CallStatus::kAnswered;
}

class FaultsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<SimServer>(FixedTimeFixture());
    std::string error;
    ASSERT_TRUE(server_->Start(ServerOptions{}, &error)) << error;
  }

  // Sends command on a fresh admin connection; its answer line.
  std::string Admin(const std::string& command) {
    AdminClient admin(server_->listen_address());
    EXPECT_TRUE(admin.connected());
    admin.Send("ADMIN " + server_->admin_token() + " " + command + "\n");
    return admin.Line().value_or("(no answer)");
  }
  std::unique_ptr<TestClient> Connect(uint32_t heartbeat_ms = 1000) {
    auto client = std::make_unique<TestClient>(server_->listen_address());
    EXPECT_TRUE(client->connected());
    EXPECT_TRUE(client->Hello(heartbeat_ms));
    return client;
  }
  std::unique_ptr<TestClient> LoggedIn(const std::string& uid) {
    std::unique_ptr<TestClient> client = Connect();
    EXPECT_TRUE(client->Login(uid));
    return client;
  }

  std::unique_ptr<SimServer> server_;
};

TEST_F(FaultsTest, TheAdminLineRefusesAWrongTokenOrAnyOtherLineWithOneLineAndCloses) {
  const std::string token = server_->admin_token();
  ASSERT_EQ(64u, token.size());
  std::string other = token;
  other[63] = other[63] == '0' ? '1' : '0';
  for (const std::string& line :
       {"ADMIN " + other + " status", "ADMIN " + token.substr(0, 63) + " status",
        std::string("ADMIN status"), "ADMIN  " + token + "x status",
        "ADMIN " + std::string(2000, 'a')}) {
    AdminClient admin(server_->listen_address());
    ASSERT_TRUE(admin.connected());
    admin.Send(line + "\n");
    std::optional<std::string> answer = admin.Line();
    ASSERT_TRUE(answer) << line;
    EXPECT_EQ(0u, answer->rfind("error refused", 0)) << *answer;
    EXPECT_TRUE(admin.WaitEnded()) << line;
  }
  // The right token: one answer per line on the same connection, errors included.
  AdminClient admin(server_->listen_address());
  admin.Send("ADMIN " + token + " status\nADMIN " + token + " frobnicate\r\n");
  EXPECT_EQ(0u, admin.Line().value_or("").rfind("ok delay-answers=0/0 ", 0));
  EXPECT_EQ("error unknown command frobnicate", admin.Line().value_or(""));
  for (const char* bad :
       {"drop-answers", "drop-answers -1", "delay-answers 1", "refuse-logins maybe",
        "stall-pushes 1x", "status now", "close-connection 0"}) {
    admin.Send("ADMIN " + token + " " + bad + "\n");
    EXPECT_EQ(0u, admin.Line().value_or("").rfind("error usage: ", 0)) << bad;
  }
  EXPECT_EQ("ok refuse-logins", Admin("refuse-logins off"));
}

// The desk hears a line with the right token only from a peer on this machine: a connection
// tells it whether its peer is on loopback (tests run on loopback only, so the other side is
// handed to the desk as a connection would).
TEST_F(FaultsTest, TheAdminLineRefusesAPeerThatIsNotOnLoopback) {
  const std::string line = "ADMIN " + server_->admin_token() + " status";
  const AdminAnswer remote = server_->admin().Handle(line, false, "a peer elsewhere");
  EXPECT_TRUE(remote.refused);
  EXPECT_EQ("error refused: the admin line is for this machine only", remote.line);
  const AdminAnswer local = server_->admin().Handle(line, true, "a peer on this machine");
  EXPECT_FALSE(local.refused);
  EXPECT_EQ(0u, local.line.rfind("ok ", 0)) << local.line;
}

TEST_F(FaultsTest, DelayedAnswersComeAtLeastTheDelayLateAndUnchanged) {
  std::unique_ptr<TestClient> client = Connect();
  const std::optional<protocol::Completion> prompt = client->Call(CallOp::kServiceInit, {});
  ASSERT_TRUE(Answered(prompt));
  ASSERT_EQ("ok delay-answers", Admin("delay-answers 2 400"));
  for (int i = 0; i < 2; ++i) {
    const auto start = Clock::now();
    std::optional<protocol::Completion> late = client->Call(CallOp::kServiceInit, {});
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(400)) << i;
    ASSERT_TRUE(late);
    EXPECT_EQ(prompt->status, late->status);
    EXPECT_EQ(prompt->values, late->values);
  }
  const auto start = Clock::now();
  EXPECT_TRUE(Answered(client->Call(CallOp::kServiceInit, {})));
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(400));  // the two are spent
}

TEST_F(FaultsTest, DroppedAnswersNeverComeAndTheNextCallIsAnswered) {
  std::unique_ptr<TestClient> client = Connect();
  ASSERT_EQ("ok drop-answers", Admin("drop-answers 2"));
  client->Send(Frame{11, protocol::Call{CallOp::kServerTime, "OKAPA", {}}});
  client->Send(Frame{12, protocol::Call{CallOp::kServiceInit, "OKAPA", {}}});
  // Both spent: the two calls' answers, and only theirs, were the ones dropped.
  const auto deadline = Clock::now() + kBound;
  while (Admin("status").find(" drop-answers=0 ") == std::string::npos) {
    ASSERT_LT(Clock::now(), deadline) << "the two answers were not dropped";
  }
  client->Send(Frame{13, protocol::Call{CallOp::kServerTime, "OKAPA", {}}});
  std::optional<Frame> next = client->Next();
  ASSERT_TRUE(next);
  EXPECT_EQ(13u, next->cookie);
  EXPECT_TRUE(std::holds_alternative<protocol::Completion>(next->body));
  client->Send(Frame{9, protocol::Heartbeat{}});
  next = client->Next();
  ASSERT_TRUE(next);
  EXPECT_TRUE(std::holds_alternative<protocol::HeartbeatAnswer>(next->body));
}

TEST_F(FaultsTest, AGarbledAnswerCarriesNoDocumentInAValidFrameAndOnlyOnce) {
  std::unique_ptr<TestClient> client = Connect();
  const std::optional<protocol::Completion> prompt = client->Call(CallOp::kServiceInit, {});
  ASSERT_TRUE(Answered(prompt));
  ASSERT_EQ("ok garble-answer", Admin("garble-answer"));
  std::optional<protocol::Completion> garbled = client->Call(CallOp::kServiceInit, {});
  ASSERT_TRUE(Answered(garbled));
  ASSERT_EQ(prompt->values.size(), garbled->values.size());
  EXPECT_NE(prompt->values[0], garbled->values[0]);
  EXPECT_EQ(std::string::npos, garbled->values[0].find("<Result"));
  EXPECT_NE('<', garbled->values[0].front());
  // The rest of the completion is as it was; the next answer is whole again.
  EXPECT_EQ(std::vector<std::string>(prompt->values.begin() + 1, prompt->values.end()),
            std::vector<std::string>(garbled->values.begin() + 1, garbled->values.end()));
  std::optional<protocol::Completion> next = client->Call(CallOp::kServiceInit, {});
  ASSERT_TRUE(next);
  EXPECT_EQ(prompt->values, next->values);
}

// Connections are numbered as accepted, in the order these connect: the first is 1.
TEST_F(FaultsTest, ClosingConnectionsEndsThemWithoutACloseFrame) {
  std::unique_ptr<TestClient> first = LoggedIn(kUserA);
  std::unique_ptr<TestClient> second = LoggedIn(kUserB);
  std::unique_ptr<TestClient> third = Connect();
  EXPECT_EQ("error no client connection 99", Admin("close-connection 99"));
  ASSERT_EQ("ok closed 1", Admin("close-connection 2"));
  EXPECT_FALSE(second->WaitClosed());
  EXPECT_TRUE(second->ended());
  EXPECT_TRUE(Answered(first->Call(CallOp::kServerTime, {})));  // the others stay

  // An admin connection is no client: it stays open while every client's ends.
  AdminClient admin(server_->listen_address());
  admin.Send("ADMIN " + server_->admin_token() + " close-connections\n");
  EXPECT_EQ("ok closed 2", admin.Line().value_or(""));
  for (TestClient* client : {first.get(), third.get()}) {
    EXPECT_FALSE(client->WaitClosed());
    EXPECT_TRUE(client->ended());
  }
  // The server forgets each just after its end: asked until it has, within the bound.
  const auto deadline = Clock::now() + kBound;
  std::string status;
  while (status.find(" connections=0") == std::string::npos) {
    ASSERT_LT(Clock::now(), deadline) << status;
    admin.Send("ADMIN " + server_->admin_token() + " status\n");
    status = admin.Line().value_or("");
  }
}

TEST_F(FaultsTest, APausedServerNeitherReadsNorWritesUntilResumedAndKeepsItsConnections) {
  // Heartbeats of 100 ms and a hello bound of 200 ms: a pause of 600 ms would end both an
  // unpaused connection that went silent and one whose hello went unread.
  server_ = std::make_unique<SimServer>(FixedTimeFixture());
  server_->set_hello_bound(std::chrono::milliseconds(200));
  std::string error;
  ASSERT_TRUE(server_->Start(ServerOptions{}, &error)) << error;
  std::unique_ptr<TestClient> client = Connect(100);
  ASSERT_EQ("ok pause", Admin("pause"));
  const auto paused_at = Clock::now();
  TestClient newcomer(server_->listen_address());
  ASSERT_TRUE(newcomer.connected());
  newcomer.Send(Frame{0, protocol::Hello{}});
  client->Send(Frame{7, protocol::Heartbeat{}});
  client->Send(Frame{8, protocol::Call{CallOp::kServerTime, "OKAPA", {}}});
  EXPECT_FALSE(client->Next(std::chrono::milliseconds(600)));
  EXPECT_FALSE(client->ended());
  EXPECT_NE(std::string::npos, Admin("status").find(" paused=yes"));
  ASSERT_EQ("ok resume", Admin("resume"));
  EXPECT_GE(Clock::now() - paused_at, std::chrono::milliseconds(600));
  EXPECT_TRUE(client->NextOf<protocol::HeartbeatAnswer>(7));
  EXPECT_TRUE(Answered(client->NextOf<protocol::Completion>(8)));
  std::optional<protocol::HelloAnswer> hello = newcomer.NextOf<protocol::HelloAnswer>();
  EXPECT_TRUE(hello && hello->accepted);
  // Still open, and heard: the watchdog did not count the pause against it.
  client->Send(Frame{9, protocol::Heartbeat{}});
  EXPECT_TRUE(client->NextOf<protocol::HeartbeatAnswer>(9));
}

TEST_F(FaultsTest, RefusedLoginsGetTheBrokersRefusalUntilTurnedOff) {
  std::unique_ptr<TestClient> client = Connect();
  ASSERT_EQ("ok refuse-logins", Admin("refuse-logins on"));
  std::optional<protocol::Completion> refused = client->Request(LoginRequest(kUserA, kPassword));
  ASSERT_TRUE(Answered(refused));
  const std::string& result = refused->values[0];
  EXPECT_NE(std::string::npos, result.find(sim::kErrLoginRefused)) << result;
  EXPECT_NE(std::string::npos, result.find(sim::kLoginRefusedDesc)) << result;
  EXPECT_EQ(std::string::npos, result.find("<SessionKey>")) << result;
  // Refused means not logged in: the user's accounts stay out of reach.
  std::optional<protocol::Completion> order = client->Request(OrderRequest(kAccountA));
  ASSERT_TRUE(order);
  EXPECT_EQ(CallStatus::kRefused, order->status);
  ASSERT_EQ("ok refuse-logins", Admin("refuse-logins off"));
  EXPECT_TRUE(client->Login(kUserA));
}

TEST_F(FaultsTest, StalledPushesComeLateInOrderNoneLostOrDoubled) {
  std::unique_ptr<TestClient> client = LoggedIn(kUserA);
  std::optional<protocol::Joined> joined = client->Join(kServerS, kGroupA);
  ASSERT_TRUE(joined && joined->accepted);
  // Taken before the command: the stall runs from the server's receipt of it.
  const auto stalled_at = Clock::now();
  ASSERT_EQ("ok stall-pushes", Admin("stall-pushes 700"));
  // Two orders: three pushes each (instant report, order change, list change).
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(Answered(client->Request(OrderRequest(kAccountA))));  // answers still flow
  }
  std::vector<uint64_t> sequences;
  std::optional<protocol::PushFrame> push = client->NextOf<protocol::PushFrame>();
  EXPECT_GE(Clock::now() - stalled_at, std::chrono::milliseconds(700));
  for (; push; push = client->NextOf<protocol::PushFrame>(0, std::chrono::milliseconds(300))) {
    EXPECT_EQ(kGroupA, push->group);
    sequences.push_back(push->sequence);
  }
  EXPECT_EQ((std::vector<uint64_t>{1, 2, 3, 4, 5, 6}), sequences);
  // Past the stall a push goes at once.
  ASSERT_TRUE(Answered(client->Request(OrderRequest(kAccountA))));
  const auto placed = Clock::now();
  push = client->NextOf<protocol::PushFrame>();
  ASSERT_TRUE(push);
  EXPECT_EQ(7u, push->sequence);
  EXPECT_LT(Clock::now() - placed, std::chrono::milliseconds(700));
}

}  // namespace
}  // namespace okapa::simserver::testing
