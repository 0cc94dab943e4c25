// A whole trading day on the simulator's fixed clock, through the exports: customer A places
// pre-orders before the markets open, moves the clock with simAdvance through the openings,
// the price paths and the seeded walks, and trades on the way. What it sees (the answers, the
// pushes of each account, then its fills and positions) must be the committed transcript, byte
// for byte, on every build: the walks draw the same steps everywhere, and nothing in the day
// depends on the machine's clock.
//
// To write the transcript again after a deliberate change, run the test with
// OKAPA_WRITE_DAY_TRANSCRIPT=1; it then writes the file instead of comparing, and fails so that
// such a run is never taken for a pass.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "api/api_test_support.h"
#include "zamotrade/zamotrade.h"

namespace {

using okapa_test::FirstRecord;
using okapa_test::Header;
using okapa_test::kUserA;

constexpr char kStockAid[] = "9801-1234567";
constexpr char kFutAid[] = "F0201-7654321";
constexpr char kHKAid[] = "9801-7777777";
constexpr int kBuy = 1;
constexpr int kSell = 2;

std::string DataFile(const char* name) { return std::string(OKAPA_TEST_DATA) + "/day/" + name; }

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

size_t CountLines(const std::string& text, const std::string& prefix) {
  size_t count = 0;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.compare(0, prefix.size(), prefix) == 0) ++count;
  }
  return count;
}

class MarketDayTest : public okapa_test::ListeningTest {
 protected:
  void SetUp() override {
    okapa_test::ExportTest::SetUp();
    Start("sim:" + DataFile("market_day.xml"));
    ASSERT_EQ(1, ZamoTradeAddNotify(&events_));
    // Synchronous queries and MIX queries: each answer is the result itself.
    ASSERT_EQ(1, ZamoTradeSetEchoType(2, 0));
    ASSERT_EQ(1, ZamoTradeSetEchoType(3, 0));
    LogIn(kUserA);
    ASSERT_EQ(1, ZamoTradeConnect(kUserA));
    std::vector<std::string> statuses;
    ASSERT_TRUE(events_.WaitUntil(
        1, [](const std::vector<std::string>& all) { return all.size() >= 3; }, &statuses));
  }

  void Step(const std::string& what, const std::string& answer) {
    transcript_ += "== " + what + "\n" + answer + "\n";
  }
  void Advance(int seconds) {
    std::string answer;
    ZamoTradeMIX_QueryData(kStockAid, 1, "simAdvance", ("p0=" + std::to_string(seconds)).c_str(),
                           answer);
    Step("simAdvance " + std::to_string(seconds), answer);
  }

  // The pushes (event 100) of each account in the order they came, once there are expected
  // of them (fewer after the bound); accounts have message servers of their own, so only
  // the order within an account is the broker's.
  std::string Pushes(size_t expected) {
    std::vector<std::string> texts;
    events_.WaitUntil(
        100, [expected](const std::vector<std::string>& all) { return all.size() >= expected; },
        &texts);
    std::map<std::string, std::string> by_account;
    for (const std::string& text : texts) {
      by_account[FirstRecord(text)["F0"]] += "push " + text + "\n";
    }
    std::string out;
    for (const auto& entry : by_account) out += entry.second;
    return out;
  }

  std::string transcript_;
};

TEST_F(MarketDayTest, ASeededDayReproducesItsTranscript) {
  std::string answer;
  // 08:30: every market is closed; pre-orders wait for their openings.
  ZamoTradeStock_NewOrder(kStockAid, 0, 0, 0, kBuy, "2330", 5000, 0, "602", "", 0, 1, "0",
                          answer);
  Step("stock pre-order: buy 5000 2330 at 602", answer);
  ZamoTradeStock_NewOrder(kStockAid, 0, 0, 0, kSell, "2330", 2000, 0, "606", "", 0, 1, "0",
                          answer);
  Step("stock pre-order: sell 2000 2330 at 606", answer);
  ZamoTradeStock_NewOrder(kStockAid, 0, 0, 0, kBuy, "2330", 1000, 0, "600", "", 0, 0, "0",
                          answer);
  Step("stock order while closed (refused)", answer);
  ZamoTradeFutOpt_NewOrder(kFutAid, 0, 0, "TXF202401", kBuy, 0, "17790", 3, 0, 0, "", 0, 1,
                           answer);
  Step("futures pre-order: buy 3 TXF202401 at 17790", answer);

  // To 09:30: futures open at 08:45, stocks at 09:00, Hong Kong at 09:30.
  Advance(3600);
  ZamoTradeHK_NewOrder(kHKAid, 0, 0, 0, kBuy, "00700", 400, 0, "301", answer);
  Step("Hong Kong: buy 400 00700 at 301", answer);
  ZamoTradeStock_NewOrder(kStockAid, 0, 0, 0, kBuy, "2330", 4000, 0, "599", "", 0, 0, "2",
                          answer);
  Step("stock IOC: buy 4000 2330 at 599", answer);

  // To 13:20: the futures path reaches 17790 at 10:00 and 17805 at 11:00.
  Advance(13800);
  ZamoTradeFutOpt_NewOrder(kFutAid, 0, 0, "TXF202401", kSell, 1, "", 1, 0, 0, "", 0, 0, answer);
  Step("futures market sell 1 TXF202401", answer);
  // To 14:00, past the stock market's close.
  Advance(2400);

  ZamoTradeStock_QueryOrder(kStockAid, 1, answer);
  Step("stock orders", answer);
  ZamoTradeStock_QueryMatch(kStockAid, 1, answer);
  Step("stock fills", answer);
  ZamoTradeStock_QueryPosition(kStockAid, 0, 1, answer);
  Step("stock positions", answer);
  ZamoTradeFutOpt_QueryMatch(kFutAid, 1, answer);
  Step("futures fills", answer);
  ZamoTradeFutOpt_QueryOI(kFutAid, 0, 1, answer);
  Step("futures open interest", answer);
  ZamoTradeHK_QueryMatch(kHKAid, 1, answer);
  Step("Hong Kong fills", answer);
  ZamoTradeHK_QueryPosition(kHKAid, 0, 1, answer);
  Step("Hong Kong positions", answer);

  const std::string path = DataFile("market_day_transcript.txt");
  const char* write = std::getenv("OKAPA_WRITE_DAY_TRANSCRIPT");
  if (write != nullptr && std::string(write) == "1") {
    // Every push has come once no more has come for a while: the bound of a manual run.
    size_t seen = 0;
    for (size_t now = Pushes(1).size(); now != seen; now = Pushes(1).size()) {
      seen = now;
      std::this_thread::sleep_for(std::chrono::seconds(2));
    }
    std::ofstream(path, std::ios::binary) << transcript_ << Pushes(1);
    FAIL() << "wrote " << path << "; check it and run again without OKAPA_WRITE_DAY_TRANSCRIPT";
  }
  const std::string expected = ReadFile(path);
  ASSERT_FALSE(expected.empty()) << path;
  EXPECT_EQ(expected, transcript_ + Pushes(CountLines(expected, "push ")));
}

}  // namespace
