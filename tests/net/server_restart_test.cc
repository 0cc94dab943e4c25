// The library against a real okapa-sim process that is killed with orders in flight and started
// again on its state folder: the waiting call fails at once, a call made meanwhile fails at
// once, the library comes back by itself, and every order's reports and fills arrive exactly
// once, as the restarted server's book has them.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "api/api_test_support.h"
#include "sim_program.h"
#include "zamotrade/zamotrade.h"

namespace {

using okapa::simserver::testing::SimProgram;
using okapa_test::Header;
using okapa_test::Record;
using okapa_test::Records;

// The built-in customers without order-count permits, so that a hundred orders are allowed.
constexpr char kUser[] = "A123456789";
constexpr char kAid[] = "9801-1234567";
constexpr char kFixture[] = OKAPA_TEST_DATA "/net/no_permit_fixture.xml";
constexpr std::chrono::seconds kBound(30);
// Longer than any wait of this test: a call that fails before it did not wait for it.
constexpr int kCallTimeoutMs = 60000;

// Even orders rest far below the market; odd ones cross it and fill at once.
std::string PlaceOrder(int i) {
  std::string answer;
  ZamoTradeStock_NewOrder(kAid, 0, 0, 0, 1, "2330", 1000, 0, i % 2 == 0 ? "1" : "9999", "", 0, 0,
                          "", answer);
  return answer;
}

bool Placed(const std::string& answer) {
  return Header(answer, "rc") == "1" && okapa_test::FirstRecord(answer)["F0"] == "1";
}

// What the library pushed about the account's stock orders: instant reports by order no and
// fill messages by match number, and the message servers' states (event 1) in order.
class PushTally : public IZamoTradeNotify {
 public:
  int OnNotify(long id, const std::string& text) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (id == 1) statuses_.push_back(text);
    if (id == 100) Count(text);
    changed_.notify_all();
    return 0;
  }
  // Waits until ready holds, within kBound.
  template <typename Ready>
  bool WaitUntil(Ready ready) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kBound, [&] { return ready(*this); });
  }
  // How many states of the stock message server (account type 1) said connected.
  int Connections() const { return Count(statuses_, "1,1"); }
  int Losses() const { return Count(statuses_, "1,0"); }

  std::map<std::string, int> reports;   // order no -> instant reports
  std::map<std::string, int> fills;     // match no -> fill messages
  std::vector<std::string> statuses_;

 private:
  static int Count(const std::vector<std::string>& texts, const std::string& text) {
    int n = 0;
    for (const std::string& t : texts) n += t == text ? 1 : 0;
    return n;
  }
  // A stock instant report carries its market's mark "S" in F20; a fill message has none, and
  // its match number in F13.
  void Count(const std::string& text) {
    Record r = okapa_test::FirstRecord(text);
    if (r["F0"] != kAid || r["F1"] != "03") return;
    if (r["F20"] == "S") {
      ++reports[r["F5"]];
    } else {
      ++fills[r["F13"]];
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
};

class ServerRestartTest : public okapa_test::ExportTest {
 protected:
  void SetUp() override {
    ExportTest::SetUp();
    char name[] = "/tmp/okapa_restart_XXXXXX";
    ASSERT_TRUE(mkdtemp(name));
    state_ = name;
  }
  void TearDown() override {
    ZamoTradeRemoveNotify(&tally_);
    ExportTest::TearDown();
    server_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(state_, ignored);
  }

  // Starts okapa-sim on the state folder and port ("0": any), and answers the port it took.
  std::string StartServer(const std::string& port) {
    server_ = std::make_unique<SimProgram>(
        OKAPA_SIM_PROGRAM, std::vector<std::string>{"--fixture", kFixture, "--listen",
                                                    "127.0.0.1:" + port, "--state", state_});
    std::optional<std::string> line = server_->Line();
    std::smatch match;
    static const std::regex kFirstLine("listening on 127\\.0\\.0\\.1:(\\d+) web .*");
    if (!line || !std::regex_match(*line, match, kFirstLine)) {
      ADD_FAILURE() << "okapa-sim did not start: " << line.value_or("(no line)");
      return std::string();
    }
    return match[1].str();
  }

  // The book of the account as the server answers it: order no -> instant reports its events
  // make (placing, each change, each fill), and the match numbers of its fills.
  static void ReadBook(std::map<std::string, int>* reports, std::map<std::string, int>* fills) {
    ASSERT_EQ(1, ZamoTradeSetEchoType(2, 0));  // queries answer synchronously
    std::string orders, matches;
    ASSERT_EQ(1, ZamoTradeStock_QueryOrder(kAid, 1, orders));
    ASSERT_EQ(1, ZamoTradeStock_QueryMatch(kAid, 1, matches));
    for (Record& order : Records(orders)) {
      (*reports)[order["F15"]] = 1 + std::stoi(order["F21"]) + std::stoi(order["F18"]);
    }
    for (Record& fill : Records(matches)) ++(*fills)[fill["F10"]];
  }

  std::string state_;
  std::unique_ptr<SimProgram> server_;
  PushTally tally_;
};

TEST_F(ServerRestartTest, KilledWithCallsInFlightAndRestartedEveryReportAndFillArrivesOnce) {
  const std::string port = StartServer("0");
  ASSERT_FALSE(port.empty());
  Start("tcp://127.0.0.1:" + port + "?timeout_ms=" + std::to_string(kCallTimeoutMs));
  ASSERT_EQ(1, ZamoTradeAddNotify(&tally_));
  long code = 0;
  std::string message;
  ASSERT_EQ(1, ZamoTradeLogin(kUser, okapa_test::kPassword, code, message)) << message;
  ASSERT_EQ(1, ZamoTradeConnect(kUser));
  ASSERT_TRUE(tally_.WaitUntil([](const PushTally& t) { return t.Connections() == 1; }))
      << ::testing::PrintToString(tally_.statuses_);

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
      << ::testing::PrintToString(tally_.statuses_);
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(Placed(PlaceOrder(i))) << i;

  std::map<std::string, int> reports, fills;
  ReadBook(&reports, &fills);
  EXPECT_GE(reports.size(), 100u);
  // Everything the book holds arrives, and nothing more: a report or fill twice, or one lost
  // with the connection, shows as a count that differs.
  const bool all = tally_.WaitUntil([&](const PushTally& t) {
    return t.reports == reports && t.fills == fills;
  });
  EXPECT_TRUE(all) << "reports heard " << tally_.reports.size() << " of " << reports.size()
                   << ", fills heard " << tally_.fills.size() << " of " << fills.size();
}

}  // namespace
