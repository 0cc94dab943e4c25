// The exports over a tcp:// channel to a scripted gateway in this process that answers as the
// simulator would: an order whose connection breaks, or that the gateway will not run, reaches
// the caller at once as the failure of a call that got no answer (9001), not after the call
// time-out; and the transport's log says whether the call had been sent.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>

#include "api/api_test_support.h"
#include "quorobj/fake_gateway.h"
#include "sim/engine.h"
#include "sim/fixture.h"
#include "zamotrade/zamotrade.h"

namespace {

namespace pr = okapa::protocol;
using okapa_test::FakeGateway;

okapa::sim::Fixture BuiltinFixture() {
  okapa::sim::Fixture fixture;
  std::string error;
  EXPECT_TRUE(ParseFixture(okapa::sim::BuiltinFixtureText(), &fixture, &error)) << error;
  return fixture;
}

std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Answers every call as the simulator does, except the first request that names the armed
// fault's marker (the order's stock: the login's own queries run on meanwhile).
class SimGateway {
 public:
  using Fault = std::function<void(FakeGateway&, uint32_t cookie)>;
  SimGateway() : engine_(BuiltinFixture()) {
    gateway_.SetHandler([this](FakeGateway& g, const FakeGateway::Received& r) {
      auto* call = std::get_if<pr::Call>(&r.frame.body);
      if (call == nullptr) return;
      uint32_t cookie = r.frame.cookie;
      switch (call->op) {
        case pr::CallOp::kServiceInit:
          return g.Complete(cookie,
                            {engine_.InitService(call->service), "1", engine_.ConfigFragment(),
                             engine_.WebHost(), FileText(engine_.WebCaFile())});
        case pr::CallOp::kServerTime:
          return g.Complete(cookie, {std::to_string(engine_.Now())});
        case pr::CallOp::kStockQuota:
          return g.Complete(cookie, {engine_.SingleStockQuota(call->args[0], call->args[1])});
        case pr::CallOp::kRequest: {
          Fault fault = TakeFault(call->args[0]);
          if (fault) return fault(g, cookie);
          return g.Complete(cookie, {engine_.Answer(call->args[0])});
        }
        default:
          return;
      }
    });
  }
  FakeGateway& gateway() { return gateway_; }
  void Arm(Fault fault, const std::string& marker = "2330") {
    std::lock_guard<std::mutex> lock(mutex_);
    fault_ = std::move(fault);
    marker_ = marker;
  }

 private:
  Fault TakeFault(const std::string& request) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!fault_ || request.find(marker_) == std::string::npos) return nullptr;
    return std::exchange(fault_, nullptr);
  }

  okapa::sim::Engine engine_;
  std::mutex mutex_;
  Fault fault_;
  std::string marker_;
  FakeGateway gateway_;  // last: its thread stops before what the handler uses goes
};

int StockOrder(std::string& answer) {
  return ZamoTradeStock_NewOrder("9801-1234567", 0, 0, 0, 1, "2330", 2000, 0, "210", "", 0, 0, "0",
                                 answer);
}

class NetChannelExportTest : public okapa_test::ExportTest {
 protected:
  // The transport's own log lines, from the log folder.
  std::string TransportLog() {
    std::string text;
    for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
      if (entry.path().filename().string().rfind("MIV_QuorObj_", 0) == 0) {
        text += FileText(entry.path().string());
      }
    }
    return text;
  }
};

// An order whose answer cannot come gives its caller, at once, exactly what an order whose
// answer never came gives after the call time-out.
TEST_F(NetChannelExportTest, AnOrderWithoutAnAnswerFailsAtOnceAsATimedOutOneDoes) {
  std::string timed_out;
  int timed_out_rc = -1;
  {
    SimGateway sim;
    Start(sim.gateway().Address());
    LogIn(okapa_test::kUserA);
    TheTradeObj().TSObject()->SetCallTimeout(std::chrono::milliseconds(300));
    sim.Arm([](FakeGateway&, uint32_t) {});  // silence
    timed_out_rc = StockOrder(timed_out);
    ZamoTradeFini();
  }
  EXPECT_EQ("0", okapa_test::Header(timed_out, "rc")) << timed_out;
  EXPECT_EQ("9001", okapa_test::Header(timed_out, "err")) << timed_out;

  struct Case {
    const char* name;
    SimGateway::Fault fault;
    const char* logged;
  };
  const Case cases[] = {
      {"the connection drops", [](FakeGateway& g, uint32_t) { g.Drop(); },
       ") failed, SENT WITH ITS OUTCOME UNKNOWN: the connection was lost"},
      {"the gateway will not run it",
       [](FakeGateway& g, uint32_t cookie) {
         g.Complete(cookie, {"no session"}, pr::CallStatus::kRefused);
       },
       "), which did not run: no session"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimGateway sim;
    Start(sim.gateway().Address("timeout_ms=60000"));
    LogIn(okapa_test::kUserA);
    sim.Arm(c.fault);
    std::string answer;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(timed_out_rc, StockOrder(answer));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(answer, timed_out);
    ZamoTradeFini();
    EXPECT_NE(TransportLog().find(c.logged), std::string::npos) << TransportLog();
  }
}

TEST_F(NetChannelExportTest, AnOrderWhileDisconnectedFailsAtOnceAndIsLoggedAsNotSent) {
  SimGateway sim;
  Start(sim.gateway().Address("timeout_ms=60000"));
  LogIn(okapa_test::kUserA);
  sim.gateway().StopListening();
  sim.gateway().Drop();
  // The loss may meet the first orders on their way; the ones after it are never sent.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::string answer;
  while (TransportLog().find("failed, NOT SENT: not connected") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    auto start = std::chrono::steady_clock::now();
    StockOrder(answer);
    ASSERT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    ASSERT_EQ("9001", okapa_test::Header(answer, "err")) << answer;
  }
  EXPECT_NE(TransportLog().find("failed, NOT SENT: not connected to 127.0.0.1:"), std::string::npos)
      << TransportLog();
}

TEST_F(NetChannelExportTest, InitFailsWithTheReasonWhenNothingListens) {
  uint16_t port;
  {
    FakeGateway gone;
    port = gone.port();
  }
  long code = 0;
  std::string message;
  const std::string channel = "tcp://127.0.0.1:" + std::to_string(port);
  EXPECT_EQ(0, ZamoTradeInit(channel.c_str(), code, message));
  EXPECT_NE(LogText().find("ZamoTradeInit() The transport refused channel [" + channel +
                           "]: cannot connect to 127.0.0.1:" + std::to_string(port) + ": "),
            std::string::npos)
      << LogText();
}

}  // namespace
