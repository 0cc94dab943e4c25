// Pushes from the simulated broker through the exports: a connected customer's orders come
// back as event 100 records of its account, with change notices, and a pushed report and
// the result of the same order count once against the account's order limit.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "api/api_test_support.h"
#include "api/zamo_trade_obj.h"
#include "zamotrade/zamotrade.h"

namespace {

using okapa_test::FirstRecord;
using okapa_test::Header;
using okapa_test::kUserA;
using okapa_test::kUserB;
using okapa_test::Record;

constexpr char kStockAid[] = "9801-1234567";  // order limit 20 in the built-in fixture
constexpr char kStockAidB[] = "9801-2222222";

// A limit buy of two lots below the market (229) and within the day's limits: it rests, so
// each order has one report.
std::string StockOrder(const char* aid) {
  std::string answer;
  ZamoTradeStock_NewOrder(aid, 0, 0, 0, 1, "2330", 2000, 0, "210", "", 0, 0, "0", answer);
  return answer;
}

class PushE2eTest : public okapa_test::ListeningTest {
 protected:
  static void Connect(const char* uid) {
    LogIn(uid);
    ASSERT_EQ(1, ZamoTradeConnect(uid));
  }
  // The event 100 records of aid once there are n (fewer after the bound).
  std::vector<Record> Reports(const std::string& aid, size_t n) {
    std::vector<Record> reports;
    std::vector<std::string> texts;
    events_.WaitUntil(
        100,
        [&](const std::vector<std::string>& all) {
          reports.clear();
          for (const std::string& text : all) {
            Record record = FirstRecord(text);
            if (record["F0"] == aid) reports.push_back(std::move(record));
          }
          return reports.size() >= n;
        },
        &texts);
    return reports;
  }
};

TEST_F(PushE2eTest, AConnectedCustomersOrderComesBackAsItsAccountsReportAndNotices) {
  Connect(kUserA);
  std::vector<std::string> statuses;
  // A's three accounts, each on a message server of its own, by account type.
  EXPECT_TRUE(events_.WaitUntil(
      1, [](const std::vector<std::string>& texts) { return texts.size() >= 3; }, &statuses));
  EXPECT_EQ((std::vector<std::string>{"1,1", "2,1", "3,1"}), statuses);

  const std::string answer = StockOrder(kStockAid);
  ASSERT_EQ("1", Header(answer, "rc")) << answer;
  const Record result = FirstRecord(answer);
  const std::string oid = result.at("F2"), order_no = result.at("F3");

  std::vector<std::string> reports;
  ASSERT_TRUE(events_.WaitUntil(
      100, [](const std::vector<std::string>& texts) { return !texts.empty(); }, &reports))
      << "no report";
  EXPECT_EQ(0u, reports[0].find("<F0=9801-1234567|F1=03|")) << reports[0];
  const Record report = FirstRecord(reports[0]);
  EXPECT_EQ(order_no, report.at("F5"));
  EXPECT_EQ(oid, report.at("F19"));

  std::vector<std::string> notices;
  ASSERT_TRUE(events_.WaitUntil(
      202, [](const std::vector<std::string>& texts) { return texts.size() >= 2; }, &notices));
  // The trade service the account trades through, then the order's own values.
  EXPECT_EQ(0u, notices[0].find("<ChangeType=1|TSID=")) << notices[0];
  EXPECT_EQ(std::string::npos, notices[0].find("TSID=|")) << notices[0];
  EXPECT_NE(std::string::npos,
            notices[0].find("|AccType=1|AID=9801-1234567|OrderNo=" + order_no +
                            "|TTList=0|CommID1=2330|CommID2=|OIDList=|ActionFlag=1>"))
      << notices[0];
  EXPECT_NE(std::string::npos, notices[1].find("<ChangeType=2|")) << notices[1];
  EXPECT_NE(std::string::npos, notices[1].find("|OIDList=" + oid + "|ActionFlag=1>")) << notices[1];
}

TEST_F(PushE2eTest, AReportAndTheResultOfOneOrderCountOnceAgainstTheLimit) {
  Connect(kUserA);
  for (int i = 1; i <= 20; ++i) {
    const std::string answer = StockOrder(kStockAid);
    ASSERT_EQ("1", Header(answer, "rc")) << "order " << i << ": " << answer;
    // Its report arrives before the next order goes.
    ASSERT_EQ(static_cast<size_t>(i), Reports(kStockAid, i).size()) << i;
  }
  const std::string refused = StockOrder(kStockAid);
  EXPECT_EQ("0", Header(refused, "rc")) << refused;
  EXPECT_EQ("8501", Header(refused, "err")) << refused;
}

TEST_F(PushE2eTest, DisconnectStopsTheCustomersPushes) {
  Connect(kUserA);
  Connect(kUserB);
  ASSERT_EQ("1", Header(StockOrder(kStockAid), "rc"));
  ASSERT_EQ(1u, Reports(kStockAid, 1).size());

  ZamoTradeDisconnect(kUserA);
  ASSERT_EQ("1", Header(StockOrder(kStockAid), "rc"));
  // B's report is pushed after A's order: had A's been pushed, it would have come first.
  ASSERT_EQ("1", Header(StockOrder(kStockAidB), "rc"));
  ASSERT_EQ(1u, Reports(kStockAidB, 1).size());
  EXPECT_EQ(1u, Reports(kStockAid, 1).size());
}

}  // namespace
