// Pushes from the simulated broker through the exports: a connected customer's orders come
// back as event 100 records of its account, with change notices, and a pushed report and
// the result of the same order count once against the account's order limit.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "api/zamo_trade_obj.h"
#include "support/settings.h"
#include "zamotrade/zamotrade.h"

namespace {

constexpr char kUserA[] = "A123456789";
constexpr char kUserB[] = "B223456789";
constexpr char kPassword[] = "okapa1234";
constexpr char kStockAid[] = "9801-1234567";  // order limit 20 in the built-in fixture
constexpr char kStockAidB[] = "9801-2222222";
constexpr auto kBound = std::chrono::seconds(20);

using Record = std::map<std::string, std::string>;

// The fields of the first record of a text ("<F0=..|F1=..>" or an answer's record).
Record FirstRecord(const std::string& text) {
  Record record;
  const size_t start = text.find("<F");
  if (start == std::string::npos) return record;
  std::stringstream fields(text.substr(start + 1, text.find('>', start) - start - 1));
  std::string field;
  while (std::getline(fields, field, '|')) {
    const size_t eq = field.find('=');
    if (eq != std::string::npos) record[field.substr(0, eq)] = field.substr(eq + 1);
  }
  return record;
}

// A header value of an answer ("rc", "err"); "" when absent.
std::string Header(const std::string& answer, const std::string& key) {
  const std::string tag = key + "=";
  const size_t end = answer.find('>');
  size_t at = answer.find(tag);
  if (at == std::string::npos || at > end) return std::string();
  at += tag.size();
  return answer.substr(at, answer.find_first_of("|>", at) - at);
}

// Every event, in delivery order, for a test to wait on.
class Events : public IZamoTradeNotify {
 public:
  int OnNotify(long nEventID, const std::string& sData) override {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.emplace_back(nEventID, sData);
    cv_.notify_all();
    return 0;
  }
  // The texts of event id once `until` holds for them (false after the bound).
  bool WaitUntil(long id, const std::function<bool(const std::vector<std::string>&)>& until,
                 std::vector<std::string>* texts) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, kBound, [&] {
      texts->clear();
      for (const auto& event : events_) {
        if (event.first == id) texts->push_back(event.second);
      }
      return until(*texts);
    });
  }
  // The event 100 records of aid once there are n.
  std::vector<Record> Reports(const std::string& aid, size_t n) {
    std::vector<Record> reports;
    std::vector<std::string> texts;
    WaitUntil(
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

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::pair<long, std::string>> events_;
};

// A limit buy of two lots far below the market: it rests, so each order has one report.
std::string StockOrder(const char* aid) {
  std::string answer;
  ZamoTradeStock_NewOrder(aid, 0, 0, 0, 1, "2330", 2, 0, "1", "", 0, 0, "0", answer);
  return answer;
}

class PushE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZamoTradeFini();
    folder_ =
        std::filesystem::current_path() / ("pushe2elog_" + std::to_string(std::random_device()()));
    TheTradeObj().StoreLogPath(folder_.string());
    okapa::Settings::Instance().SetErrorBoxes(false);
    long code = 0;
    std::string message;
    ASSERT_EQ(1, ZamoTradeInit("", code, message));
    ASSERT_EQ(1, ZamoTradeAddNotify(&events_));
  }
  void TearDown() override {
    ZamoTradeRemoveNotify(&events_);
    ZamoTradeFini();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  void Connect(const char* uid) {
    long code = 0;
    std::string message;
    ASSERT_EQ(1, ZamoTradeLogin(uid, kPassword, code, message)) << code << " " << message;
    ASSERT_EQ(1, ZamoTradeConnect(uid));
  }

  Events events_;
  std::filesystem::path folder_;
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
    ASSERT_EQ(static_cast<size_t>(i), events_.Reports(kStockAid, i).size()) << i;
  }
  const std::string refused = StockOrder(kStockAid);
  EXPECT_EQ("0", Header(refused, "rc")) << refused;
  EXPECT_EQ("8501", Header(refused, "err")) << refused;
}

TEST_F(PushE2eTest, DisconnectStopsTheCustomersPushes) {
  Connect(kUserA);
  Connect(kUserB);
  ASSERT_EQ("1", Header(StockOrder(kStockAid), "rc"));
  ASSERT_EQ(1u, events_.Reports(kStockAid, 1).size());

  ZamoTradeDisconnect(kUserA);
  ASSERT_EQ("1", Header(StockOrder(kStockAid), "rc"));
  // B's report is pushed after A's order: had A's been pushed, it would have come first.
  ASSERT_EQ("1", Header(StockOrder(kStockAidB), "rc"));
  ASSERT_EQ(1u, events_.Reports(kStockAidB, 1).size());
  EXPECT_EQ(1u, events_.Reports(kStockAid, 1).size());
}

}  // namespace
