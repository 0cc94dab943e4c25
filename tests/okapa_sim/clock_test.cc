// The broker's fixed clock on a server: moved on the admin line only, its fills pushed as any
// other, and kept across a restart on the state folder.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "apps/okapa-sim/state/server_state.h"
#include "call_desk.h"
#include "protocol/frame.h"
#include "sim/engine.h"
#include "sim/fixture.h"
#include "sim/result_text.h"
#include "sim_server.h"
#include "test_client.h"

namespace okapa::simserver::testing {
namespace {

using protocol::CallStatus;
using protocol::PushKind;

constexpr char kMorning[] = "20240102 093000";  // the stock market trades
constexpr int64_t kReference = 21500;           // 2330's price, above OrderRequest's 210

// The built-in fixture on a clock fixed at 09:30 (none: the machine's clock), 2330 at 215.00;
// a path takes 2330 to 209.00 at 09:31, crossing OrderRequest's buy at 210.
sim::Fixture ClockFixture(const char* fixed_time = kMorning) {
  sim::Fixture fixture;
  std::string error;
  EXPECT_TRUE(sim::ParseFixture(sim::BuiltinFixtureText(), &fixture, &error)) << error;
  fixture.service.fixed_time = fixed_time;
  fixture.prices.push_back({"S", "2330", kReference, 0});
  fixture.paths.push_back({"S", "2330", {{93100, 20900}}});
  return fixture;
}

// The built-in fixture at 09:30 with a seeded walk of 2330 every minute and no path.
sim::Fixture WalkFixture() {
  sim::Fixture fixture = ClockFixture();
  fixture.paths.clear();
  fixture.walks.push_back({"S", "2330", 7, 60, 3});
  return fixture;
}

std::string MixQuery(const std::string& api, const std::vector<std::string>& params) {
  std::string request = "<Request Cmd='6' SubCmd='5' API='" + api +
                        "'><AccountsArray Count='1'><Account><TradeID>" + kAccountA +
                        "</TradeID><Type>1</Type></Account></AccountsArray><Parameters Count='" +
                        std::to_string(params.size()) + "'>";
  for (size_t i = 0; i < params.size(); ++i) {
    const std::string p = "P" + std::to_string(i);
    request += "<" + p + ">" + params[i] + "</" + p + ">";
  }
  return request + "</Parameters></Request>";
}

bool Answered(const std::optional<protocol::Completion>& completion) {
  return completion && completion->status == CallStatus::kAnswered;
}

int64_t Seconds(const char* server_time) {
  int64_t seconds = 0;
  EXPECT_TRUE(sim::ParseServerTimeText(server_time, &seconds)) << server_time;
  return seconds;
}

class ClockTest : public ::testing::Test {
 protected:
  void Start(sim::Fixture fixture, std::unique_ptr<sim::state::ServerState> state = nullptr) {
    server_.reset();
    server_ = std::make_unique<SimServer>(std::move(fixture), std::move(state));
    std::string error;
    ASSERT_TRUE(server_->Start(ServerOptions{}, &error)) << error;
  }
  std::string Admin(const std::string& command) {
    AdminClient admin(server_->listen_address());
    EXPECT_TRUE(admin.connected());
    admin.Send("ADMIN " + server_->admin_token() + " " + command + "\n");
    return admin.Line().value_or("(no answer)");
  }
  std::unique_ptr<TestClient> JoinedA() {
    auto client = std::make_unique<TestClient>(server_->listen_address());
    EXPECT_TRUE(client->Hello());
    EXPECT_TRUE(client->Login(kUserA));
    std::optional<protocol::Joined> joined = client->Join(kServerS, kGroupA);
    EXPECT_TRUE(joined && joined->accepted);
    return client;
  }
  // The pushes of one fill of A's group, up to its account change (the last of them).
  static std::vector<protocol::PushFrame> FillPushes(TestClient& client) {
    std::vector<protocol::PushFrame> pushes;
    while (pushes.empty() || pushes.back().kind != PushKind::kAccountChange) {
      std::optional<protocol::PushFrame> push = client.NextOf<protocol::PushFrame>();
      if (!push) break;
      pushes.push_back(*push);
    }
    return pushes;
  }
  int64_t Last2330() {
    int64_t last = 0;
    EXPECT_TRUE(server_->engine().book().Last(sim::Market::kStock, "2330", &last));
    return last;
  }
  std::string PlaceResting(TestClient& client) {
    std::optional<protocol::Completion> placed = client.Request(OrderRequest(kAccountA));
    EXPECT_TRUE(Answered(placed));
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(client.NextOf<protocol::PushFrame>());
    const std::vector<sim::Order> orders =
        server_->engine().book().Orders(kAccountA, sim::Market::kStock);
    EXPECT_FALSE(orders.empty());
    if (orders.empty()) return std::string();
    EXPECT_EQ(sim::OrderState::kWorking, orders.back().state);
    return orders.back().order_no;
  }

  std::unique_ptr<SimServer> server_;
};

// A path point reached on the admin line fills a resting order; its client gets the same
// pushes, in the same order, as for a fill by simSetPrice.
TEST_F(ClockTest, AnAdvanceOnTheAdminLineFillsAndPushesAsSimSetPriceDoes) {
  Start(ClockFixture());
  std::unique_ptr<TestClient> client = JoinedA();

  const std::string by_price = PlaceResting(*client);
  std::optional<protocol::Completion> set =
      client->Request(MixQuery("simSetPrice", {"S", "2330", "209"}));
  ASSERT_TRUE(Answered(set));
  EXPECT_NE(std::string::npos, set->values[0].find("Filled='1'")) << set->values[0];
  const std::vector<protocol::PushFrame> set_pushes = FillPushes(*client);
  ASSERT_TRUE(Answered(client->Request(MixQuery("simSetPrice", {"S", "2330", "215"}))));

  const std::string by_clock = PlaceResting(*client);
  EXPECT_EQ("ok time=20240102 093100 filled=1 moves=1", Admin("advance 60"));
  const std::vector<protocol::PushFrame> clock_pushes = FillPushes(*client);

  ASSERT_EQ(set_pushes.size(), clock_pushes.size());
  ASSERT_FALSE(clock_pushes.empty());
  for (size_t i = 0; i < clock_pushes.size(); ++i) {
    EXPECT_EQ(set_pushes[i].kind, clock_pushes[i].kind) << i;
    EXPECT_EQ(kGroupA, clock_pushes[i].group);
    EXPECT_EQ(clock_pushes[0].sequence + i, clock_pushes[i].sequence);
  }
  // The order change names the order the clock filled, with action 4 (filled).
  bool told = false;
  for (const protocol::PushFrame& push : clock_pushes) {
    if (push.kind != PushKind::kOrderChange) continue;
    told = true;
    ASSERT_GE(push.fields.size(), 2u);
    EXPECT_EQ(by_clock, push.fields[push.fields.size() - 2]);
    EXPECT_EQ("4", push.fields.back());
  }
  EXPECT_TRUE(told);
  EXPECT_NE(by_price, by_clock);
  EXPECT_EQ(20900, Last2330());
}

TEST_F(ClockTest, TheAdminLineRefusesAnAdvanceItCannotMakeAndTheClockStays) {
  Start(ClockFixture());
  const std::string usage = "error usage: advance SECONDS";
  const std::string range = "error the clock moves 1 to 31622400 seconds at a time";
  struct Case {
    const char* command;
    std::string answer;
  };
  const Case cases[] = {
      {"advance", usage},     {"advance x", usage},        {"advance -5", usage},
      {"advance 1.5", usage}, {"advance 1 2", usage},      {"advance 99999999999", usage},
      {"advance 0", range},   {"advance 31622401", range},
  };
  for (const Case& c : cases) EXPECT_EQ(c.answer, Admin(c.command)) << c.command;
  EXPECT_EQ(Seconds(kMorning), server_->engine().Now());

  {
    // Answers keep the order of their lines, a later one behind the advance's.
    AdminClient admin(server_->listen_address());
    admin.Send("ADMIN " + server_->admin_token() + " advance 86400\nADMIN " +
               server_->admin_token() + " status\n");
    EXPECT_EQ(0u, admin.Line().value_or("").rfind("ok time=20240103 093000 ", 0));
    EXPECT_EQ(0u, admin.Line().value_or("").rfind("ok delay-answers=", 0));
  }

  Start(ClockFixture(""));
  EXPECT_EQ("error simAdvance moves a fixed clock only: the fixture gives no ServerTime",
            Admin("advance 60"));
}

// A client trades on the clock every other client shares: its simAdvance never reaches the
// engine.
TEST_F(ClockTest, AClientsSimAdvanceIsRefusedWithError9991) {
  Start(ClockFixture());
  std::unique_ptr<TestClient> client = JoinedA();
  PlaceResting(*client);
  std::optional<protocol::Completion> moved = client->Request(MixQuery("simAdvance", {"60"}));
  ASSERT_TRUE(Answered(moved));
  EXPECT_EQ(sim::ErrorResult(sim::kResultFailed, "9991",
                             "okapa-sim moves its clock on its admin line (okapa-sim ctl "
                             "advance SECONDS)"),
            moved->values[0]);
  EXPECT_EQ(Seconds(kMorning), server_->engine().Now());
  EXPECT_EQ(kReference, Last2330());
  EXPECT_EQ(sim::OrderState::kWorking,
            server_->engine().book().Orders(kAccountA, sim::Market::kStock)[0].state);
}

// Moved twice ten minutes with a restart on the state folder between, the walk ends where one
// move of twenty minutes on a server that never stopped takes it.
TEST_F(ClockTest, ARestartOnTheStateFolderGoesOnWithTheClockAndTheWalk) {
  char name[] = "/tmp/okapa_clock_XXXXXX";
  ASSERT_TRUE(mkdtemp(name));
  const std::string folder = name;
  auto start_on_folder = [&] {
    server_.reset();  // its state goes with it, as with a process that ended
    std::string error;
    std::unique_ptr<sim::state::ServerState> state = sim::state::ServerState::Open(folder, &error);
    ASSERT_TRUE(state) << error;
    Start(WalkFixture(), std::move(state));
  };

  start_on_folder();
  const std::string first = Admin("advance 600");
  EXPECT_EQ(0u, first.rfind("ok time=20240102 094000 filled=0 moves=", 0)) << first;
  const int64_t last = Last2330();
  EXPECT_NE(kReference, last);  // the walk moved it
  start_on_folder();
  EXPECT_EQ(Seconds("20240102 094000"), server_->engine().Now());
  EXPECT_EQ(last, Last2330());
  EXPECT_EQ(0u, Admin("advance 600").rfind("ok time=20240102 095000 ", 0));
  const int64_t restarted = Last2330();

  Start(WalkFixture());
  EXPECT_EQ(0u, Admin("advance 1200").rfind("ok time=20240102 095000 ", 0));
  EXPECT_EQ(Last2330(), restarted);
  server_.reset();
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace okapa::simserver::testing
