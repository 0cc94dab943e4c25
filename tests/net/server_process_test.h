#pragma once
// What the tests of the library against a real okapa-sim process share: the server started on
// a state folder of the test's own (and again on the same port), its admin line through
// `okapa-sim ctl`, the library started on it with the customer connected, and a tally of what
// the library pushed. Linux only.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "api/api_test_support.h"
#include "sim_program.h"
#include "zamotrade/zamotrade.h"

namespace okapa_net_test {

using okapa::simserver::testing::SimProgram;
using okapa_test::Header;
using okapa_test::Record;
using okapa_test::Records;


using okapa::simserver::testing::SimProgram;
using okapa_test::Header;
using okapa_test::Record;
using okapa_test::Records;

// The built-in customers without order-count permits, so that a hundred orders are allowed.
inline constexpr char kUser[] = "A123456789";
inline constexpr char kAid[] = "9801-1234567";
inline constexpr char kFixture[] = OKAPA_TEST_DATA "/net/no_permit_fixture.xml";
inline constexpr std::chrono::seconds kBound(30);

// Even orders rest far below the market; odd ones cross it and fill at once.
inline std::string PlaceOrder(int i) {
  std::string answer;
  ZamoTradeStock_NewOrder(kAid, 0, 0, 0, 1, "2330", 1000, 0, i % 2 == 0 ? "1" : "9999", "", 0, 0,
                          "", answer);
  return answer;
}

inline bool Placed(const std::string& answer) {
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
  // Copies taken under the lock, for a test to look at while pushes may still come.
  std::vector<std::string> Arrivals() {
    std::lock_guard<std::mutex> lock(mutex_);
    return arrivals;
  }
  std::vector<std::string> Statuses() {
    std::lock_guard<std::mutex> lock(mutex_);
    return statuses_;
  }
  std::string Counts() {
    std::lock_guard<std::mutex> lock(mutex_);
    return "reports of " + std::to_string(reports.size()) + " orders, fills of " +
           std::to_string(fills.size()) + " match numbers";
  }
  // How many states of the stock message server (account type 1) said connected.
  int Connections() const { return Count(statuses_, "1,1"); }
  int Losses() const { return Count(statuses_, "1,0"); }

  std::map<std::string, int> reports;   // order no -> instant reports
  std::map<std::string, int> fills;     // match no -> fill messages
  std::vector<std::string> arrivals;    // order no of each instant report, as they came
  std::vector<std::string> statuses_;

 private:
  static int Count(const std::vector<std::string>& texts, const std::string& text) {
    int n = 0;
    for (const std::string& t : texts) n += t == text ? 1 : 0;
    return n;
  }
  // The fields of a text's first "<F0=..|F1=..>" group. Read without std::regex: this runs on
  // the library's delivery thread, and the regex compiler's shared character table is written
  // lazily by whichever thread comes first.
  static std::map<std::string, std::string> FirstFields(const std::string& text) {
    std::map<std::string, std::string> fields;
    const size_t open = text.find("<F0=");
    const size_t close = open == std::string::npos ? open : text.find('>', open);
    if (close == std::string::npos) return fields;
    size_t at = open + 1;
    while (at < close) {
      size_t end = text.find('|', at);
      if (end == std::string::npos || end > close) end = close;
      const size_t eq = text.find('=', at);
      if (eq < end) fields[text.substr(at, eq - at)] = text.substr(eq + 1, end - eq - 1);
      at = end + 1;
    }
    return fields;
  }
  // A stock instant report carries its market's mark "S" in F20; a fill message has none, and
  // its match number in F13.
  void Count(const std::string& text) {
    std::map<std::string, std::string> r = FirstFields(text);
    if (r["F0"] != kAid || r["F1"] != "03") return;
    if (r["F20"] == "S") {
      ++reports[r["F5"]];
      arrivals.push_back(r["F5"]);
    } else {
      ++fills[r["F13"]];
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
};

// A fresh state folder and no server until the test starts one.
class ServerProcessTest : public okapa_test::ExportTest {
 protected:
  void SetUp() override {
    ExportTest::SetUp();
    char name[] = "/tmp/okapa_server_XXXXXX";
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
  // Its log goes to log_file, or where the test's does when that is empty.
  std::string StartServer(const std::string& port, const std::string& log_file = std::string()) {
    server_ = std::make_unique<SimProgram>(
        OKAPA_SIM_PROGRAM,
        std::vector<std::string>{"--fixture", kFixture, "--listen", "127.0.0.1:" + port,
                                 "--state", state_},
        log_file);
    // Its first line says where it listens.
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

  // Runs `okapa-sim ctl --state FOLDER command...` against the server; its answer line.
  std::string Ctl(const std::vector<std::string>& command) {
    std::vector<std::string> args{"ctl", "--state", state_};
    args.insert(args.end(), command.begin(), command.end());
    SimProgram ctl(OKAPA_SIM_PROGRAM, args);
    std::optional<std::string> line = ctl.Line();
    EXPECT_EQ(0, ctl.ExitCode().value_or(-1)) << line.value_or("(no answer)");
    return line.value_or("");
  }

  // Starts the library on the server with the channel's settings, logs the user in and
  // connects its message servers.
  void StartLibrary(const std::string& port, const std::string& settings) {
    Start("tcp://127.0.0.1:" + port + "?" + settings);
    ASSERT_EQ(1, ZamoTradeAddNotify(&tally_));
    long code = 0;
    std::string message;
    ASSERT_EQ(1, ZamoTradeLogin(kUser, okapa_test::kPassword, code, message)) << message;
    ASSERT_EQ(1, ZamoTradeConnect(kUser));
    ASSERT_TRUE(tally_.WaitUntil([](const PushTally& t) { return t.Connections() == 1; }))
        << ::testing::PrintToString(tally_.Statuses());
  }

  std::string state_;
  std::unique_ptr<SimProgram> server_;
  PushTally tally_;
};

}  // namespace okapa_net_test
