// The server in process on 127.0.0.1, driven over the protocol by a blocking test client.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "apps/okapa-sim/state/server_state.h"
#include "call_desk.h"
#include "fault_switches.h"
#include "platform/tls_server_session.h"
#include "protocol/frame.h"
#include "sim/fixture.h"
#include "sim_server.h"
#include "test_client.h"

namespace okapa::simserver::testing {
namespace {

using protocol::CallOp;
using protocol::CallStatus;
using protocol::CloseCode;
using protocol::Frame;

// A trade-date call (Cmd 1 SubCmd 2) is never answered; a certificate check (Cmd 1 SubCmd 8)
// is answered 300 ms late.
constexpr char kDroppedCall[] =
    "<Request Cmd='1' SubCmd='2'><Parameters Count='1'><P0>1</P0></Parameters></Request>";
constexpr char kDelayedCall[] = "<Request Cmd='1' SubCmd='8'><Parameters Count='0'/></Request>";

sim::Fixture TestFixture() {
  sim::Fixture fixture;
  std::string error;
  EXPECT_TRUE(sim::ParseFixture(sim::BuiltinFixtureText(), &fixture, &error)) << error;
  fixture.faults.push_back({1, 2, sim::CallFault::Action::kDrop, 0});
  fixture.faults.push_back({1, 8, sim::CallFault::Action::kDelay, 300});
  return fixture;
}

std::string SessionKeyOf(const std::string& login_result) {
  const size_t start = login_result.find("<SessionKey>");
  const size_t end = login_result.find("</SessionKey>");
  if (start == std::string::npos || end == std::string::npos) return std::string();
  return login_result.substr(start + 12, end - start - 12);
}

class SimServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<SimServer>(TestFixture());
    std::string error;
    ASSERT_TRUE(server_->Start(ServerOptions{}, &error)) << error;
  }

  std::unique_ptr<TestClient> Connect() {
    auto client = std::make_unique<TestClient>(server_->listen_address());
    EXPECT_TRUE(client->connected());
    return client;
  }
  // A connection past its hello with uid logged in.
  std::unique_ptr<TestClient> LoggedIn(const std::string& uid) {
    std::unique_ptr<TestClient> client = Connect();
    EXPECT_TRUE(client->Hello());
    EXPECT_TRUE(client->Login(uid));
    return client;
  }
  // The sequences of the next count pushes of group on client.
  static std::vector<uint64_t> PushSequences(TestClient& client, const std::string& group,
                                             size_t count) {
    std::vector<uint64_t> sequences;
    while (sequences.size() < count) {
      std::optional<protocol::PushFrame> push = client.NextOf<protocol::PushFrame>();
      if (!push) break;
      EXPECT_EQ(group, push->group);
      sequences.push_back(push->sequence);
    }
    return sequences;
  }
  static std::vector<uint64_t> Range(uint64_t first, uint64_t last) {
    std::vector<uint64_t> numbers;
    for (uint64_t n = first; n <= last; ++n) numbers.push_back(n);
    return numbers;
  }
  static bool Answered(const std::optional<protocol::Completion>& completion) {
    return completion && completion->status == CallStatus::kAnswered;
  }
  static bool Refused(const std::optional<protocol::Completion>& completion) {
    return completion && completion->status == CallStatus::kRefused &&
           completion->values.size() == 1 && !completion->values[0].empty();
  }

  std::unique_ptr<SimServer> server_;
};

TEST_F(SimServerTest, HelloAgreesOnVersionOneAndKeepsTheHeartbeatInItsRange) {
  struct Case {
    uint32_t asked, kept;
  };
  for (const Case& c : {Case{1000, 1000}, Case{10, 100}, Case{3600000, 60000}}) {
    std::unique_ptr<TestClient> client = Connect();
    protocol::Hello hello;
    hello.min_version = 1;
    hello.max_version = 4;
    hello.heartbeat_ms = c.asked;
    client->Send(Frame{0, hello});
    std::optional<protocol::HelloAnswer> answer = client->NextOf<protocol::HelloAnswer>();
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->accepted);
    EXPECT_EQ(1, answer->version);
    EXPECT_EQ(c.kept, answer->heartbeat_ms) << c.asked;
    EXPECT_EQ("okapa-sim", answer->text);
  }
}

TEST_F(SimServerTest, AHelloWithoutVersionOneIsRefusedAndTheConnectionEnds) {
  std::unique_ptr<TestClient> client = Connect();
  protocol::Hello hello;
  hello.min_version = 2;
  hello.max_version = 3;
  client->Send(Frame{0, hello});
  std::optional<protocol::HelloAnswer> answer = client->NextOf<protocol::HelloAnswer>();
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->accepted);
  EXPECT_EQ(0, answer->version);
  EXPECT_EQ("versions 2 to 3 are not spoken: 1 only", answer->text);
  EXPECT_FALSE(client->WaitClosed());  // nothing follows a refused hello, not even a close
  EXPECT_TRUE(client->ended());
}

// Each broken stream gets close 2 naming what was refused, then the end of the connection.
TEST_F(SimServerTest, ViolationsCloseTheConnectionWithCode2NamingTheRefusal) {
  std::string hello;
  ASSERT_TRUE(protocol::EncodeFrame(Frame{0, protocol::Hello{}}, &hello, nullptr));
  std::string bad_magic = hello;
  bad_magic.replace(protocol::kHeaderSize, 4, "HTTP");
  std::string call;
  ASSERT_TRUE(protocol::EncodeFrame(Frame{5, protocol::Call{CallOp::kServerTime, "OKAPA", {}}},
                                    &call, nullptr));
  // A header announcing one byte over 16 MiB, of a call: refused before any payload.
  const std::string too_large("\x01\x00\x00\x01\x03\x00\x00\x00\x05", 9);
  const std::string unknown_kind("\x00\x00\x00\x00\x4d\x00\x00\x00\x00", 9);
  struct Case {
    const char* name;
    std::string bytes;
    const char* named;  // a word the close's text has
  };
  const Case cases[] = {
      {"wrong magic", bad_magic, "magic"},
      {"a call before the hello", call, "before the hello"},
      {"a second hello", hello + hello, "second hello"},
      {"a frame over 16 MiB", hello + too_large, "16777217"},
      {"an unknown kind", hello + unknown_kind, "77"},
  };
  for (const Case& c : cases) {
    std::unique_ptr<TestClient> client = Connect();
    client->SendBytes(c.bytes);
    std::optional<protocol::Close> close = client->WaitClosed();
    ASSERT_TRUE(close) << c.name;
    EXPECT_EQ(CloseCode::kViolation, close->code) << c.name;
    EXPECT_NE(std::string::npos, close->text.find(c.named)) << c.name << ": " << close->text;
  }
}

TEST_F(SimServerTest, BeforeALoginOnlyServiceInitServerTimeAndLoginAreServed) {
  std::unique_ptr<TestClient> client = Connect();
  ASSERT_TRUE(client->Hello());
  EXPECT_TRUE(Refused(client->Request(OrderRequest(kAccountA))));
  EXPECT_TRUE(Refused(client->Request(kDelayedCall)));
  EXPECT_TRUE(Refused(client->Request("not a document")));
  EXPECT_TRUE(Refused(client->Call(CallOp::kStockQuota, {kAccountA, "2330"})));
  EXPECT_TRUE(Refused(client->Call(CallOp::kResume, {"0123456789abcdef0123456789abcdef"})));
  std::optional<protocol::Joined> joined = client->Join(kServerS, kGroupA);
  ASSERT_TRUE(joined);
  EXPECT_FALSE(joined->accepted);
  EXPECT_FALSE(joined->reason.empty());

  std::optional<protocol::Completion> init = client->Call(CallOp::kServiceInit, {});
  ASSERT_TRUE(Answered(init));
  ASSERT_EQ(5u, init->values.size());
  EXPECT_NE(std::string::npos, init->values[0].find("<Result Code='0'>"));
  EXPECT_EQ("1", init->values[1]);
  EXPECT_NE(std::string::npos, init->values[2].find("SymbolTblServer='"));
  EXPECT_EQ(server_->web_address(), init->values[3]);
  // This client is on loopback: it gets the CA of the server's own https certificate.
  if (!server_->engine().WebCaFile().empty()) {
    EXPECT_EQ(0u, init->values[4].find("-----BEGIN CERTIFICATE-----"));
  } else {
    EXPECT_EQ("", init->values[4]);
  }
  std::optional<protocol::Completion> time = client->Call(CallOp::kServerTime, {});
  ASSERT_TRUE(Answered(time));
  EXPECT_EQ(std::to_string(server_->engine().Now()).size(), time->values[0].size());
  EXPECT_TRUE(client->Login(kUserA));
}

TEST_F(SimServerTest, ALoggedInUserReachesItsOwnAccountsOnlyUntilItLogsOut) {
  std::unique_ptr<TestClient> client = LoggedIn(kUserA);
  std::optional<protocol::Completion> order = client->Request(OrderRequest(kAccountA));
  ASSERT_TRUE(Answered(order));
  EXPECT_NE(std::string::npos, order->values[0].find("<Result Code='0'>")) << order->values[0];
  std::optional<protocol::Completion> quota =
      client->Call(CallOp::kStockQuota, {kAccountA, "2330"});
  ASSERT_TRUE(Answered(quota));
  EXPECT_NE(std::string::npos, quota->values[0].find("F2='5000'")) << quota->values[0];

  // B's account, named at the top, inside an order block, or by the quota call; B's group.
  const std::string block_cancel =
      "<Request Cmd='6' SubCmd='2'><OrderBlockArray Count='1'><OrderBlock><ParametersArray "
      "Count='1'><Parameters Count='2'><P0>" +
      std::string(kAccountB) +
      "</P0><P1>00001</P1></Parameters></ParametersArray>"
      "</OrderBlock></OrderBlockArray></Request>";
  EXPECT_TRUE(Refused(client->Request(OrderRequest(kAccountB))));
  EXPECT_TRUE(Refused(client->Request(block_cancel)));
  EXPECT_TRUE(Refused(client->Call(CallOp::kStockQuota, {kAccountB, "2330"})));
  EXPECT_TRUE(Refused(client->Request(LogoutRequest(kUserB))));
  std::optional<protocol::Joined> joined = client->Join(kServerS, kGroupB);
  ASSERT_TRUE(joined);
  EXPECT_FALSE(joined->accepted);

  EXPECT_TRUE(Answered(client->Request(LogoutRequest(kUserA))));
  EXPECT_TRUE(Refused(client->Request(OrderRequest(kAccountA))));
}

TEST_F(SimServerTest, AResumedSessionKeyBindsItsUserOnAnotherConnection) {
  std::unique_ptr<TestClient> first = Connect();
  ASSERT_TRUE(first->Hello());
  std::optional<protocol::Completion> login = first->Request(LoginRequest(kUserA, kPassword));
  ASSERT_TRUE(Answered(login));
  const std::string key = SessionKeyOf(login->values[0]);
  ASSERT_FALSE(key.empty());
  // The broker's refusal of a login is an answer; it binds nobody.
  EXPECT_TRUE(Answered(first->Request(LoginRequest(kUserB, "wrong"))));
  EXPECT_TRUE(Refused(first->Request(OrderRequest(kAccountB))));

  std::unique_ptr<TestClient> second = Connect();
  ASSERT_TRUE(second->Hello());
  std::optional<protocol::Completion> resumed = second->Call(CallOp::kResume, {key});
  ASSERT_TRUE(Answered(resumed));
  EXPECT_EQ(std::vector<std::string>{kUserA}, resumed->values);
  EXPECT_TRUE(Answered(second->Request(OrderRequest(kAccountA))));

  // A logout revokes the key: it resumes nothing any more.
  EXPECT_TRUE(Answered(first->Request(LogoutRequest(kUserA))));
  std::unique_ptr<TestClient> third = Connect();
  ASSERT_TRUE(third->Hello());
  EXPECT_TRUE(Refused(third->Call(CallOp::kResume, {key})));
}

TEST_F(SimServerTest, AnOrdersPushesReachEveryConnectionThatJoinedItsGroupInSequence) {
  std::unique_ptr<TestClient> trader = LoggedIn(kUserA);
  std::unique_ptr<TestClient> watcher = LoggedIn(kUserA);
  std::unique_ptr<TestClient> other = LoggedIn(kUserB);
  for (TestClient* client : {trader.get(), watcher.get()}) {
    std::optional<protocol::Joined> joined = client->Join(kServerS, kGroupA);
    ASSERT_TRUE(joined && joined->accepted);
    EXPECT_EQ(0u, joined->last_sequence);
  }
  std::optional<protocol::Joined> joined = other->Join(kServerS, kGroupB);
  ASSERT_TRUE(joined && joined->accepted);

  ASSERT_TRUE(Answered(trader->Request(OrderRequest(kAccountA))));
  // An accepted order: its instant report, its change and the account's list change.
  EXPECT_EQ(Range(1, 3), PushSequences(*trader, kGroupA, 3));
  EXPECT_EQ(Range(1, 3), PushSequences(*watcher, kGroupA, 3));

  // B's connection got none of A's: its first push is its own order's, number 1 of its group.
  ASSERT_TRUE(Answered(other->Request(OrderRequest(kAccountB))));
  std::optional<protocol::PushFrame> push = other->NextOf<protocol::PushFrame>();
  ASSERT_TRUE(push);
  EXPECT_EQ(kGroupB, push->group);
  EXPECT_EQ(1u, push->sequence);
  EXPECT_EQ(protocol::PushKind::kInstantData, push->kind);
}

TEST_F(SimServerTest, AJoinWithReplayGetsThePushesAfterItsSequenceThenLiveOnes) {
  std::unique_ptr<TestClient> trader = LoggedIn(kUserA);
  // Nobody joined yet: the group's journal keeps the pushes all the same.
  ASSERT_TRUE(Answered(trader->Request(OrderRequest(kAccountA))));
  ASSERT_TRUE(Answered(trader->Request(OrderRequest(kAccountA))));

  std::unique_ptr<TestClient> back = LoggedIn(kUserA);
  std::optional<protocol::Joined> joined = back->Join(kServerS, kGroupA, true, 2);
  ASSERT_TRUE(joined && joined->accepted);
  EXPECT_EQ(6u, joined->last_sequence);
  EXPECT_EQ(Range(3, 6), PushSequences(*back, kGroupA, 4));

  ASSERT_TRUE(Answered(trader->Request(OrderRequest(kAccountA))));
  EXPECT_EQ(Range(7, 9), PushSequences(*back, kGroupA, 3));

  // A join without replay only gets what comes next; one with replay from 0 gets it all.
  std::unique_ptr<TestClient> fresh = LoggedIn(kUserA);
  joined = fresh->Join(kServerS, kGroupA);
  ASSERT_TRUE(joined && joined->accepted);
  EXPECT_EQ(9u, joined->last_sequence);
  std::unique_ptr<TestClient> all = LoggedIn(kUserA);
  joined = all->Join(kServerS, kGroupA, true, 0);
  ASSERT_TRUE(joined && joined->accepted);
  EXPECT_EQ(Range(1, 9), PushSequences(*all, kGroupA, 9));
  ASSERT_TRUE(Answered(trader->Request(OrderRequest(kAccountA))));
  EXPECT_EQ(Range(10, 12), PushSequences(*fresh, kGroupA, 3));
  EXPECT_EQ(Range(10, 12), PushSequences(*all, kGroupA, 3));

  // After a leave, nothing: an order's pushes are queued before its answer leaves, so a push
  // for the connection that left would come before the answer to its later heartbeat.
  fresh->Send(Frame{0, protocol::Leave{kServerS, kGroupA}});
  fresh->Send(Frame{5, protocol::Heartbeat{}});
  ASSERT_TRUE(fresh->NextOf<protocol::HeartbeatAnswer>(5));
  ASSERT_TRUE(Answered(trader->Request(OrderRequest(kAccountA))));
  EXPECT_EQ(Range(13, 15), PushSequences(*all, kGroupA, 3));
  fresh->Send(Frame{6, protocol::Heartbeat{}});
  std::optional<Frame> next = fresh->Next();
  ASSERT_TRUE(next);
  EXPECT_TRUE(std::holds_alternative<protocol::HeartbeatAnswer>(next->body));
}

TEST_F(SimServerTest, HeartbeatsAreAnsweredAndThreeSilentIntervalsCloseWithCode3) {
  std::unique_ptr<TestClient> client = Connect();
  ASSERT_TRUE(client->Hello(100));
  // The server counts from the heartbeat's arrival, which comes after this instant.
  const auto silent_from = std::chrono::steady_clock::now();
  client->Send(Frame{77, protocol::Heartbeat{}});
  EXPECT_TRUE(client->NextOf<protocol::HeartbeatAnswer>(77));
  std::optional<protocol::Close> close = client->WaitClosed();
  ASSERT_TRUE(close);
  EXPECT_EQ(CloseCode::kHeartbeatMissed, close->code);
  EXPECT_GE(std::chrono::steady_clock::now() - silent_from, std::chrono::milliseconds(300));
}

// A call about one order or session is answered on the socket thread that read it, one such
// call at a time; a list, a MIX call or a service init always goes to a worker.
TEST(CallDeskTurns, OnlyQuickCallsRunWhereTheyArrivedAndOneAtATime) {
  sim::Engine engine(TestFixture());
  asio::io_context timers;
  FaultSwitches faults;
  CallDesk desk(engine, timers, faults);
  auto request = [](const std::string& document) {
    protocol::Call call;
    call.op = CallOp::kRequest;
    call.service = "OKAPA";
    call.args = {document};
    return CallDesk::Take(call);
  };
  protocol::Call init;
  init.op = CallOp::kServiceInit;
  init.service = "OKAPA";
  for (const DeskCall& slow :
       {request("<Request Cmd='2' SubCmd='11'/>"), request("<Request Cmd='4' SubCmd='15'/>"),
        request("<Request Cmd='6' SubCmd='5'/>"), request("<Request Cmd='1' SubCmd='99'/>"),
        request("not a request"), CallDesk::Take(init)}) {
    EXPECT_FALSE(desk.TryAtOnce(slow)) << slow.call.args.size();
  }
  const DeskCall order = request("<Request Cmd='2' SubCmd='1'/>");
  const DeskCall login = request("<Request Cmd='1' SubCmd='3'/>");
  {
    CallDesk::AtOnce turn = desk.TryAtOnce(order);
    EXPECT_TRUE(turn);
    EXPECT_FALSE(desk.TryAtOnce(login));
  }
  EXPECT_TRUE(desk.TryAtOnce(login));
  EXPECT_TRUE(desk.TryAtOnce(request("<Request Cmd='5' SubCmd='2'/>")));
}

TEST(SimServerHelloBound, AConnectionWithoutAHelloEndsWithoutAFrame) {
  SimServer server(TestFixture());
  server.set_hello_bound(std::chrono::milliseconds(200));
  std::string error;
  ASSERT_TRUE(server.Start(ServerOptions{}, &error)) << error;
  const auto start = std::chrono::steady_clock::now();
  TestClient silent(server.listen_address());
  TestClient greeted(server.listen_address());
  ASSERT_TRUE(greeted.Hello());
  EXPECT_FALSE(silent.WaitClosed());  // nothing is sent before a hello, not even a close
  EXPECT_TRUE(silent.ended());
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
  // The hello in time kept its connection past the bound.
  greeted.Send(Frame{3, protocol::Heartbeat{}});
  EXPECT_TRUE(greeted.NextOf<protocol::HeartbeatAnswer>(3));
}

// A server with --tls: a handshake that stalls ends at the hello's bound like a missing hello,
// and a client that sends frames in the clear is told in its hello's answer.
TEST(SimServerTls, AStalledHandshakeEndsAtTheHelloBoundAndFramesInTheClearAreRefused) {
  char folder[] = "/tmp/okapa_tls_server_XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(folder));
  const std::string certs = std::string(folder) + "/certs";
  ASSERT_TRUE(platform::WriteTestCertificates(certs, {"127.0.0.1"}).ok());
  SimServer server(TestFixture());
  server.set_hello_bound(std::chrono::milliseconds(300));
  ServerOptions options;
  options.tls_cert = certs + "/cert.pem";
  options.tls_key = certs + "/key.pem";
  std::string error;
  ASSERT_TRUE(server.Start(options, &error)) << error;

  const auto start = std::chrono::steady_clock::now();
  TestClient stalled(server.listen_address());
  stalled.SendBytes(std::string("\x16\x03\x01\x00", 4));  // a handshake record's first bytes
  TestClient plain(server.listen_address());
  ASSERT_TRUE(plain.connected());
  protocol::Hello hello;
  hello.heartbeat_ms = 1000;
  plain.Send(Frame{0, hello});
  std::optional<protocol::HelloAnswer> answer = plain.NextOf<protocol::HelloAnswer>();
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->accepted);
  EXPECT_NE(answer->text.find("speaks TLS only"), std::string::npos) << answer->text;
  EXPECT_FALSE(plain.WaitClosed());
  EXPECT_TRUE(plain.ended());
  EXPECT_FALSE(stalled.WaitClosed());  // nothing is sent for a handshake that never ended
  EXPECT_TRUE(stalled.ended());
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
  EXPECT_LT(std::chrono::steady_clock::now() - start, kBound);
  server.Stop();
  std::filesystem::remove_all(folder);
}

TEST_F(SimServerTest, ADelayedAnswerHoldsUpNoOtherCallAndADroppedOneNeverCompletes) {
  std::unique_ptr<TestClient> client = LoggedIn(kUserA);
  client->Send(Frame{100, protocol::Call{CallOp::kRequest, "OKAPA", {kDroppedCall}}});
  client->Send(Frame{101, protocol::Call{CallOp::kRequest, "OKAPA", {kDelayedCall}}});
  client->Send(Frame{102, protocol::Call{CallOp::kServerTime, "OKAPA", {}}});
  std::vector<uint32_t> order;
  for (int i = 0; i < 2; ++i) {
    std::optional<Frame> frame = client->Next();
    ASSERT_TRUE(frame);
    ASSERT_TRUE(std::holds_alternative<protocol::Completion>(frame->body));
    order.push_back(frame->cookie);
  }
  EXPECT_EQ((std::vector<uint32_t>{102, 101}), order);
  // The dropped call is still waiting: a heartbeat's answer is all that comes next.
  client->Send(Frame{9, protocol::Heartbeat{}});
  std::optional<Frame> next = client->Next();
  ASSERT_TRUE(next);
  EXPECT_TRUE(std::holds_alternative<protocol::HeartbeatAnswer>(next->body));
}

TEST_F(SimServerTest, TheCallPast65535WaitingClosesWithCode4) {
  std::unique_ptr<TestClient> client = LoggedIn(kUserA);
  std::string burst;
  for (uint32_t cookie = 1; cookie <= protocol::kMaxPendingCalls + 1; ++cookie) {
    ASSERT_TRUE(protocol::EncodeFrame(
        Frame{cookie, protocol::Call{CallOp::kRequest, "OKAPA", {kDroppedCall}}}, &burst, nullptr));
  }
  client->SendBytes(burst);
  std::optional<protocol::Close> close = client->WaitClosed(std::chrono::seconds(20));
  ASSERT_TRUE(close);
  EXPECT_EQ(CloseCode::kTooManyCalls, close->code);
}

TEST_F(SimServerTest, StopSendsCloseOneToEveryConnection) {
  std::unique_ptr<TestClient> first = LoggedIn(kUserA);
  std::unique_ptr<TestClient> second = Connect();
  ASSERT_TRUE(second->Hello());
  // Stop waits for the clients to hang up after its close: they read it meanwhile.
  std::thread stopper([this] { server_->Stop(); });
  for (TestClient* client : {first.get(), second.get()}) {
    std::optional<protocol::Close> close = client->WaitClosed();
    EXPECT_TRUE(close);
    if (close) {
      EXPECT_EQ(CloseCode::kShutdown, close->code);
    }
  }
  stopper.join();
  EXPECT_EQ(0u, server_->connection_count());
}

// A server on a state folder, stopped and started again on it: a new broker process would be
// the same (the folder is all that survives it).
class StoredServerTest : public SimServerTest {
 protected:
  void SetUp() override {
    char name[] = "/tmp/okapa_state_XXXXXX";
    ASSERT_TRUE(mkdtemp(name));
    folder_ = name;
    StartOnFolder();
  }
  void TearDown() override {
    server_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  void StartOnFolder() {
    std::string error;
    std::unique_ptr<sim::state::ServerState> state = sim::state::ServerState::Open(folder_, &error);
    ASSERT_TRUE(state) << error;
    server_ = std::make_unique<SimServer>(TestFixture(), std::move(state));
    ASSERT_TRUE(server_->Start(ServerOptions{}, &error)) << error;
  }

  std::string folder_;
};

TEST_F(StoredServerTest, ARestartedServerResumesItsSessionsReplaysItsPushesAndKnowsItsOrders) {
  std::unique_ptr<TestClient> client = Connect();
  ASSERT_TRUE(client->Hello());
  std::optional<protocol::Completion> login = client->Request(LoginRequest(kUserA, kPassword));
  ASSERT_TRUE(Answered(login));
  const std::string key = SessionKeyOf(login->values[0]);
  ASSERT_FALSE(key.empty());
  std::optional<protocol::Completion> first = client->Request(OrderRequest(kAccountA));
  ASSERT_TRUE(Answered(first));
  client.reset();
  server_.reset();
  StartOnFolder();

  // The key from before the restart binds its user again; the group goes on from 3 pushes.
  std::unique_ptr<TestClient> back = Connect();
  ASSERT_TRUE(back->Hello());
  std::optional<protocol::Completion> resumed = back->Call(CallOp::kResume, {key});
  ASSERT_TRUE(Answered(resumed));
  EXPECT_EQ(std::vector<std::string>{kUserA}, resumed->values);
  std::optional<protocol::Joined> joined = back->Join(kServerS, kGroupA, true, 1);
  ASSERT_TRUE(joined && joined->accepted);
  EXPECT_EQ(3u, joined->last_sequence);
  EXPECT_EQ(Range(2, 3), PushSequences(*back, kGroupA, 2));

  // The book kept the first order: the next one is numbered after it, and pushed as 4 on.
  std::optional<protocol::Completion> second = back->Request(OrderRequest(kAccountA));
  ASSERT_TRUE(Answered(second));
  EXPECT_EQ(Range(4, 6), PushSequences(*back, kGroupA, 3));
  std::vector<sim::Order> orders = server_->engine().book().Orders(kAccountA, sim::Market::kStock);
  ASSERT_EQ(2u, orders.size());
  EXPECT_NE(orders[0].oid, orders[1].oid);
  EXPECT_NE(orders[0].order_no, orders[1].order_no);
  EXPECT_NE(std::string::npos, first->values[0].find(orders[0].order_no)) << first->values[0];
}

}  // namespace
}  // namespace okapa::simserver::testing
