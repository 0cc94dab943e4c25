// The order and query exports against the embedded simulator: account lookup by market,
// the order-count limit, signing, echo modes and the answers of every market.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "api/api_test_support.h"
#include "api/zamo_trade_obj.h"
#include "core/ts_object.h"
#include "platform/text.h"
#include "zamotrade/zamotrade.h"

namespace {

using okapa::platform::Utf8ToActive;
using okapa_test::EventLog;
using okapa_test::Header;
using okapa_test::kUserA;
using okapa_test::Record;
using okapa_test::Records;

// The stock account of kUserA in the fixture; the limit tests below place 20 orders on it before
// the next one is refused with 8501 and LimitNum=[20].
constexpr char kStockAid[] = "9801-1234567";
// A futures account: the stock and mixed-query exports refuse it with 9500, because accounts are
// looked up in the export's own market.
constexpr char kFutAid[] = "F0201-7654321";
// The Hong Kong account, which only the Hong Kong exports are given here.
constexpr char kHKAid[] = "9801-7777777";

class OrdersTest : public okapa_test::ExportTest {
 protected:
  // Starts on the given channel (empty by default), then sets echo types 2 and 3 to 0. The
  // asynchronous-case table ties type 2 to order queries and event 102, and type 3 to
  // MIX_QueryData and event 103.
  static void Start(const std::string& channel = "") {
    ExportTest::Start(channel);
    // Synchronous queries, so that each answer is the result itself.
    ASSERT_EQ(1, ZamoTradeSetEchoType(2, 0));
    ASSERT_EQ(1, ZamoTradeSetEchoType(3, 0));
  }
  // Starts on a fixture file from the test data's orders folder; for example "permit_off.xml"
  // becomes the channel "sim:<OKAPA_TEST_DATA>/orders/permit_off.xml".
  static void StartFixture(const char* file) {
    Start("sim:" + std::string(OKAPA_TEST_DATA) + "/orders/" + file);
  }
  static void LogIn(const char* uid = kUserA) { ExportTest::LogIn(uid); }
  // Searches the whole log text, so a line written earlier in the same test, or in an earlier
  // case, also matches.
  static bool Logged(const std::string& line) {
    return LogText().find(line) != std::string::npos;
  }
};

// A limit buy of two lots of stock that rests in the book: 210 is below 2330's reference
// price of 229 and above its down limit of 206.5.
int StockOrder(const char* aid, std::string& answer) {
  // Sends quantity 2000 at price "210" for symbol 2330 and returns the export's own result. The
  // answer's rc header is checked separately by each caller.
  return ZamoTradeStock_NewOrder(aid, 0, 0, 0, 1, "2330", 2000, 0, "210", "", 0, 0, "0", answer);
}

// No Start: each market's export must return 0 and leave the caller's string as it was, with no
// error header written into it.
TEST_F(OrdersTest, EveryExportBeforeStartUpAnswersZeroAndLeavesTheAnswer) {
  std::string answer = "untouched";
  EXPECT_EQ(0, StockOrder(kStockAid, answer));
  EXPECT_EQ(0, ZamoTradeFutOpt_QueryOI(kFutAid, 0, 0, answer));
  EXPECT_EQ(0, ZamoTradeHK_QueryOrder(kHKAid, 0, answer));
  EXPECT_EQ(0, ZamoTradeMIX_QueryData(kStockAid, 1, "efQueryAccount", "p0=S", answer));
  EXPECT_EQ("untouched", answer);
}

TEST_F(OrdersTest, AccountsAreLookedUpInTheExportsMarket) {
  Start();
  LogIn();
  std::string answer;
  // An account missing from the fixture gives the fixed 9500 answer and a log line naming the AID.
  EXPECT_EQ(0, StockOrder("9801-0000000", answer));
  EXPECT_EQ(Utf8ToActive("<rc=0|err=9500|msg=此帳號無使用權限>"), answer);
  EXPECT_TRUE(Logged("ZamoTradeStock_NewOrder() Account doesn't exist AID=[9801-0000000]."));

  answer.clear();
  // The stock account is real but is not a futures account, so the futures export answers 9500
  // just as for an unknown one.
  EXPECT_EQ(0, ZamoTradeFutOpt_NewOrder(kStockAid, 0, 0, "TXFA6", 1, 2, "10000", 1, 0, 0, "", 0,
                                        0, answer));
  EXPECT_EQ("9500", Header(answer, "err"));
  EXPECT_TRUE(Logged("ZamoTradeFutOpt_NewOrder() Account doesn't exist AID=[9801-1234567]."));
  EXPECT_EQ(0, ZamoTradeStock_QueryOrder(kFutAid, 0, answer));
  EXPECT_EQ("9500", Header(answer, "err"));
  EXPECT_EQ(0, ZamoTradeMIX_QueryData(kFutAid, 1, "efQueryAccount", "p0=S", answer));
  EXPECT_EQ("9500", Header(answer, "err"));

  // Hong Kong orders and queries take an account of any type.
  for (const char* aid : {kStockAid, kFutAid, kHKAid}) {
    answer.clear();
    ZamoTradeHK_QueryOrder(aid, 1, answer);
    EXPECT_NE("9500", Header(answer, "err")) << aid;
  }
}

TEST_F(OrdersTest, LoginQueriesTheOrdersOfEachStockAndFuturesAccountOnce) {
  // Events are collected before Start and before echo type 2 becomes asynchronous, so the login's
  // own order queries arrive as 102 events.
  EventLog queries;
  ASSERT_EQ(1, ZamoTradeAddNotify(&queries));
  Start();
  ASSERT_EQ(1, ZamoTradeSetEchoType(2, 1));
  LogIn();
  // Stock and futures are counted from their orders; the Hong Kong account is not.
  const std::vector<std::string> after_login = queries.WaitFor(102, 2);
  ASSERT_EQ(2u, after_login.size());
  // Nothing more follows: the next result delivered is that of the next query.
  std::string answer;
  // Must return 1 with a cookie envelope, because order queries are now asynchronous.
  ASSERT_EQ(1, ZamoTradeStock_QueryOrder(kStockAid, 0, answer));
  const std::vector<std::string> all = queries.WaitFor(102, 3);
  ASSERT_EQ(3u, all.size());
  // The third 102 event carries this query's cookie, which shows the login delivered exactly two
  // results and nothing afterwards.
  EXPECT_EQ(Header(answer, "cookie"), Header(all[2], "cookie"));
  ZamoTradeRemoveNotify(&queries);
}

TEST_F(OrdersTest, AsynchronousCallsAnswerAtOnceAndDeliverTheirResultsAsEvents) {
  struct Case {
    int cmd_type;  // of ZamoTradeSetEchoType
    long event;
    std::function<int(std::string&)> call;
  };
  // Maps each echo type to its event: 1 covers new orders and cancels (101), 2 order queries (102)
  // and 3 mixed queries (103).
  const Case cases[] = {
      {1, 101, [](std::string& answer) { return StockOrder(kStockAid, answer); }},
      {1, 101,
       [](std::string& answer) {
         return ZamoTradeStock_CancelOrder(kStockAid, 0, 0, 0, "", "S99999", "2330", 1, 2000, 2000,
                                           0, 0, "210", 0, "0", answer);
       }},
      {2, 102, [](std::string& answer) { return ZamoTradeStock_QueryOrder(kStockAid, 1, answer); }},
      {3, 103,
       [](std::string& answer) {
         return ZamoTradeMIX_QueryData(kStockAid, 1, "efQueryAccount", "p0=S", answer);
       }},
  };
  Start();
  LogIn();
  for (const Case& c : cases) {
    // A fresh log per case, so a case waits only on events delivered after its own subscription.
    EventLog results;
    ASSERT_EQ(1, ZamoTradeAddNotify(&results));
    ASSERT_EQ(1, ZamoTradeSetEchoType(c.cmd_type, 1));
    std::string answer;
    ASSERT_EQ(1, c.call(answer)) << c.event;
    // In asynchronous mode the immediate answer is only the envelope: rc=1 and a positive cookie,
    // with no records.
    ASSERT_TRUE(std::regex_match(answer, std::regex("<rc=1\\|cookie=[1-9][0-9]*>"))) << answer;
    const std::string result = results.WaitForCookie(c.event, Header(answer, "cookie"));
    EXPECT_FALSE(result.empty()) << c.event;
    EXPECT_EQ("1", Header(result, "rc")) << result;
    ZamoTradeRemoveNotify(&results);
    // Puts the type back to synchronous, so that later cases and the rest of the test get results
    // directly.
    ASSERT_EQ(1, ZamoTradeSetEchoType(c.cmd_type, 0));
  }
}

// Sets a reference price through the simulator's own query API; 1 when it answered.
int SetPrice(const char* market, const char* symbol, const char* price) {
  std::string answer;
  // For example ("S", "2330", "210") gives "p0=S&p1=2330&p2=210", sent as the simSetPrice API
  // through the stock account.
  const std::string params = std::string("p0=") + market + "&p1=" + symbol + "&p2=" + price;
  ZamoTradeMIX_QueryData(kStockAid, 1, "simSetPrice", params.c_str(), answer);
  // Reads only the rc header; this works because echo type 3 is synchronous after Start, so the
  // answer is the result.
  return Header(answer, "rc") == "1" ? 1 : 0;
}

TEST_F(OrdersTest, StockOrderIsPlacedChangedQueriedAndCancelled) {
  Start();
  LogIn();
  std::string answer;
  ASSERT_EQ(1, StockOrder(kStockAid, answer));  // synchronous: the answer is the result
  ASSERT_EQ("1", Header(answer, "rc")) << answer;
  std::vector<Record> placed = Records(answer);
  ASSERT_EQ(1u, placed.size());
  // F2 is the order's identifier and F3 its order number; the modify, one-order query and cancel
  // calls below need both.
  const std::string oid = placed[0]["F2"];
  const std::string order_no = placed[0]["F3"];
  EXPECT_EQ("2000", placed[0]["F1"]);  // the quantity
  ASSERT_FALSE(oid.empty());

  // Passes 1000 against an existing 2000, and the result's F4 must then show 1000 left.
  ASSERT_EQ(1, ZamoTradeStock_ModifyOrder(kStockAid, 0, 0, 0, oid.c_str(), order_no.c_str(), "2330",
                                          1, 1000, 2000, 0, 0, "", "", 0, "", "", answer));
  EXPECT_EQ("1", Header(answer, "rc")) << answer;
  EXPECT_EQ("1000", okapa_test::FirstRecord(answer)["F4"]) << answer;  // what is left

  // Found by its order number alone.
  ASSERT_EQ(1, ZamoTradeStock_QueryOneOrder(kStockAid, 0, "", order_no.c_str(), 1, answer));
  std::vector<Record> one = Records(answer);
  ASSERT_EQ(1u, one.size()) << answer;
  EXPECT_EQ(oid, one[0]["F9"]) << answer;

  ASSERT_EQ(1, ZamoTradeStock_CancelOrder(kStockAid, 0, 0, 0, oid.c_str(), order_no.c_str(), "2330",
                                          1, 1000, 1000, 0, 0, "210", 0, "0", answer));
  EXPECT_EQ("1", Header(answer, "rc")) << answer;
  // A second cancel finds the order finished: the answer carries the broker's refusal.
  ASSERT_EQ(1, ZamoTradeStock_CancelOrder(kStockAid, 0, 0, 0, oid.c_str(), order_no.c_str(), "2330",
                                          1, 1000, 1000, 0, 0, "210", 0, "0", answer));
  // Only looks for the code's text anywhere in the answer, not for a particular field.
  EXPECT_NE(std::string::npos, answer.find("7006")) << answer;
}

TEST_F(OrdersTest, FilledOrdersShowInMatchesPositionsAndOpenInterest) {
  Start();
  LogIn();
  // With the reference price at 20000, the futures buy at "20100" crosses it, so match and
  // open-interest queries each show one record.
  ASSERT_EQ(1, SetPrice("F", "TXFZ9", "20000"));
  std::string answer;
  // A limit buy through the reference price fills at once.
  ASSERT_EQ(1, ZamoTradeFutOpt_NewOrder(kFutAid, 0, 0, "TXFZ9", 1, 0, "20100", 2, 0, 0, "", 0, 0,
                                        answer));
  ASSERT_EQ("1", Header(answer, "rc")) << answer;
  ASSERT_EQ(1, ZamoTradeFutOpt_QueryMatch(kFutAid, 1, answer));
  ASSERT_EQ(1u, Records(answer).size()) << answer;
  ASSERT_EQ(1, ZamoTradeFutOpt_QueryOI(kFutAid, 0, 1, answer));
  ASSERT_EQ(1u, Records(answer).size()) << answer;
  EXPECT_NE(std::string::npos, answer.find("TXFZ9")) << answer;

  // This buy at 210 rests until the simulator's reference price is moved to 210.
  ASSERT_EQ(1, StockOrder(kStockAid, answer));
  // Moving the price to the resting buy fills it.
  ASSERT_EQ(1, SetPrice("S", "2330", "210"));
  ASSERT_EQ(1, ZamoTradeStock_QueryMatch(kStockAid, 1, answer));
  ASSERT_EQ(1u, Records(answer).size()) << answer;
  ASSERT_EQ(1, ZamoTradeStock_QueryPosition(kStockAid, 0, 1, answer));
  ASSERT_EQ(1u, Records(answer).size()) << answer;

  // The Hong Kong order must fill as well: both its match query and its position query return one
  // record.
  ASSERT_EQ(1, ZamoTradeHK_NewOrder(kHKAid, 0, 0, 0, 1, "00700", 100, 1, "", answer));
  ASSERT_EQ("1", Header(answer, "rc")) << answer;
  ASSERT_EQ(1, ZamoTradeHK_QueryMatch(kHKAid, 1, answer));
  ASSERT_EQ(1u, Records(answer).size()) << answer;
  ASSERT_EQ(1, ZamoTradeHK_QueryPosition(kHKAid, 0, 1, answer));
  ASSERT_EQ(1u, Records(answer).size()) << answer;
}

TEST_F(OrdersTest, RefusedOrdersCarryTheBrokersCodeAndMessage) {
  Start();
  LogIn();
  std::string answer;
  // The export returns 1 because the call completed; the refusal shows as rc=0 in the answer
  // together with the broker's code.
  EXPECT_EQ(1, ZamoTradeStock_NewOrder(kStockAid, 0, 0, 0, 1, "NOSUCH", 1000, 0, "10", "", 0, 0,
                                       "0", answer));
  EXPECT_EQ("0", Header(answer, "rc")) << answer;
  EXPECT_NE(std::string::npos, answer.find("7002")) << answer;
  // Changing an unknown order identifier is refused in the same way, with code 7005 in the answer.
  EXPECT_EQ(1, ZamoTradeHK_ModifyOrder(kHKAid, 0, 0, 0, "NOSUCH", "00700", 1, 100, 0, 0, "", "",
                                       answer));
  EXPECT_EQ("0", Header(answer, "rc")) << answer;
  EXPECT_NE(std::string::npos, answer.find("7005")) << answer;
  // An API the broker does not offer.
  EXPECT_EQ(1, ZamoTradeMIX_QueryData(kStockAid, 1, "noSuchApi", "p0=1", answer));
  EXPECT_EQ("0", Header(answer, "rc")) << answer;
}

TEST_F(OrdersTest, QueryDataAnswersTheHeaderFollowedByTheRawResult) {
  Start();
  LogIn();
  std::string answer;
  // Type 2 asks for the raw result: the answer must start with the rc header and run straight on
  // into the broker's XML.
  ASSERT_EQ(1, ZamoTradeMIX_QueryData(kFutAid, 2, "efQueryAccount", "p0=F", answer));
  EXPECT_TRUE(std::regex_search(answer, std::regex("^<rc=1[^>]*><Result Code='0'>"))) << answer;
  EXPECT_NE(std::string::npos, answer.find("Sales='S002'")) << answer;
}

TEST_F(OrdersTest, NewOrdersStopAtTheAccountsLimitWhileChangesAndHongKongGoOn) {
  Start();
  LogIn();
  std::string answer;
  std::string first_oid, first_no;
  // Only the first order's identifier and number are kept; they are used later to modify and then
  // cancel that order.
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(1, StockOrder(kStockAid, answer)) << i;
    ASSERT_EQ("1", Header(answer, "rc")) << i << answer;
    if (i == 0) {
      first_oid = Records(answer)[0]["F2"];
      first_no = Records(answer)[0]["F3"];
    }
  }
  answer.clear();
  // The 21st order returns 0 with the fixed 8501 answer and is never sent.
  EXPECT_EQ(0, StockOrder(kStockAid, answer));
  EXPECT_EQ(Utf8ToActive("<rc=0|err=8501|msg=超過交易API下單筆數限制,限制為20筆>"), answer);
  EXPECT_TRUE(Logged("ZamoTradeStock_NewOrder() Over Order Limit AID=[9801-1234567] "
                     "LimitNum=[20]."));

  EXPECT_EQ(1, ZamoTradeStock_ModifyOrder(kStockAid, 0, 0, 0, first_oid.c_str(), first_no.c_str(),
                                          "2330", 1, 1000, 2000, 0, 0, "", "", 0, "", "", answer));
  EXPECT_EQ("1", Header(answer, "rc")) << answer;
  // A Hong Kong order on the stock account is still placed: the limit stops only new stock orders.
  EXPECT_EQ(1, ZamoTradeHK_NewOrder(kStockAid, 0, 0, 0, 1, "00700", 100, 0, "1", answer));
  EXPECT_EQ("1", Header(answer, "rc")) << answer;

  // A cancelled order no longer counts.
  ASSERT_EQ(1, ZamoTradeStock_CancelOrder(kStockAid, 0, 0, 0, first_oid.c_str(), first_no.c_str(),
                                          "2330", 1, 1000, 1000, 0, 0, "210", 0, "0", answer));
  ASSERT_EQ("1", Header(answer, "rc")) << answer;
  // The cancel freed exactly one place: one more order is accepted, and the order after it is
  // refused again with 8501.
  EXPECT_EQ(1, StockOrder(kStockAid, answer));
  EXPECT_EQ("1", Header(answer, "rc")) << answer;
  EXPECT_EQ(0, StockOrder(kStockAid, answer));
  EXPECT_EQ("8501", Header(answer, "err"));
}

TEST_F(OrdersTest, AsynchronousStockCancelFreesItsPlaceUnderTheLimit) {
  Start();
  LogIn();
  std::string answer;
  std::string oid, order_no;
  // Keeps the last order's identifier and number, so that order is the one cancelled below.
  for (int i = 0; i < 20; ++i) {  // the fixture's limit for this account
    ASSERT_EQ(1, StockOrder(kStockAid, answer)) << i;
    ASSERT_EQ("1", Header(answer, "rc")) << i << answer;
    oid = Records(answer)[0]["F2"];
    order_no = Records(answer)[0]["F3"];
  }
  ASSERT_EQ(0, StockOrder(kStockAid, answer));
  ASSERT_EQ("8501", Header(answer, "err"));

  EventLog results;
  ASSERT_EQ(1, ZamoTradeAddNotify(&results));
  // Makes order-type calls asynchronous, so the cancel answers with an envelope and its result
  // comes as event 101.
  ASSERT_EQ(1, ZamoTradeSetEchoType(1, 1));
  ASSERT_EQ(1, ZamoTradeStock_CancelOrder(kStockAid, 0, 0, 0, oid.c_str(), order_no.c_str(), "2330",
                                          1, 2000, 2000, 0, 0, "210", 0, "0", answer));
  const std::string cancelled = results.WaitForCookie(101, Header(answer, "cookie"));
  ASSERT_EQ("1", Header(cancelled, "rc")) << answer << " " << cancelled;
  ZamoTradeRemoveNotify(&results);

  // Back to synchronous before the check, so the order's answer is its result; it succeeds once
  // the asynchronous cancel has been delivered.
  ASSERT_EQ(1, ZamoTradeSetEchoType(1, 0));
  EXPECT_EQ(1, StockOrder(kStockAid, answer));
  EXPECT_EQ("1", Header(answer, "rc")) << answer;
}

TEST_F(OrdersTest, EchoModeChangedDuringQueriesNeverSplitsAnAnswer) {
  Start();
  LogIn();
  std::string answer;
  ASSERT_EQ(1, StockOrder(kStockAid, answer));  // so that every query finds a record
  EventLog results;
  ASSERT_EQ(1, ZamoTradeAddNotify(&results));

  std::atomic<bool> done{false};
  std::thread toggler([&done] {
    // Flips echo type 2 between 1 and 0 (mode ^= 1, starting at 1) until the main loop ends, so
    // queries race the change of mode.
    for (int mode = 1; !done; mode ^= 1) {
      ZamoTradeSetEchoType(2, mode);
      std::this_thread::yield();
    }
  });
  const std::regex envelope("<rc=1\\|cookie=([1-9][0-9]*)>");
  std::set<std::string> cookies;
  int whole = 0;
  for (int i = 0; i < 2000; ++i) {
    answer.clear();
    ASSERT_EQ(1, ZamoTradeStock_QueryOrder(kStockAid, 1, answer)) << i;
    std::smatch match;
    // Each answer must be one whole form: either an envelope alone, whose cookie is kept, or a
    // full result with rc=1 and at least one record.
    if (std::regex_match(answer, match, envelope)) {
      cookies.insert(match[1].str());
    } else {
      ASSERT_EQ("1", Header(answer, "rc")) << i << " " << answer;
      ASSERT_FALSE(Records(answer).empty()) << i << " " << answer;
      ++whole;
    }
  }
  done = true;
  toggler.join();

  // Waits for as many 102 events as envelopes seen. Each cookie must then appear among the
  // delivered ones, so no envelope is left without its result.
  const EventLog::Texts events = results.WaitFor(102, cookies.size());
  std::set<std::string> delivered;
  for (const std::string& text : events) delivered.insert(Header(text, "cookie"));
  for (const std::string& cookie : cookies) EXPECT_EQ(1u, delivered.count(cookie)) << cookie;
  ZamoTradeRemoveNotify(&results);
  // Both modes were seen (a figure for the log, not a condition: it depends on timing).
  std::printf("queries answered whole %d, by event %zu\n", whole, cookies.size());
}

TEST_F(OrdersTest, OrdersGoOnWhileTheirUserLogsInAgain) {
  StartFixture("permit_off.xml");
  constexpr char kUser[] = "C323456789";
  constexpr char kAid[] = "9801-4444444";
  LogIn(kUser);
  std::atomic<bool> done{false};
  std::atomic<int> failed_logins{0};
  // Logs the same user in 20 times on another thread while orders keep going; every login must
  // still return 1.
  std::thread relogin([&] {
    for (int i = 0; i < 20; ++i) {
      long code = 0;
      std::string message;
      if (ZamoTradeLogin(kUser, okapa_test::kPassword, code, message) != 1) ++failed_logins;
    }
    done = true;
  });
  // Every login counts the user's orders by querying them all: a bound on the orders keeps
  // the logins of a slow (sanitizer) build from growing with the orders placed meanwhile.
  constexpr int kMostOrders = 400;
  int orders = 0;
  // Keeps ordering until the logins finish or 400 orders are placed, and always places at least
  // one order even if the logins finished first.
  while ((!done && orders < kMostOrders) || orders == 0) {
    std::string answer;
    ASSERT_EQ(1, StockOrder(kAid, answer)) << orders;
    ASSERT_EQ("1", Header(answer, "rc")) << orders << " " << answer;
    ++orders;
  }
  relogin.join();
  EXPECT_EQ(0, failed_logins.load());
}

TEST_F(OrdersTest, WithoutThePermitSettingNoOrderIsRefusedForItsCount) {
  StartFixture("permit_off.xml");
  LogIn("C323456789");
  // Four orders on this account are all accepted; the fixture's name marks the permit setting as
  // off.
  for (int i = 0; i < 4; ++i) {
    std::string answer;
    EXPECT_EQ(1, StockOrder("9801-4444444", answer)) << i;
    EXPECT_EQ("1", Header(answer, "rc")) << i << answer;
  }
}

TEST_F(OrdersTest, AFailedCallStopsTheMatchQueryAndLetsTheOthersAnswerTheirFailure) {
  StartFixture("drop_queries.xml");
  // The login waits out its dropped order count too; its other calls answer well within this.
  TheTradeObj().TSObject()->SetCallTimeout(std::chrono::seconds(1));
  LogIn("E523456789");
  std::string answer = "untouched";
  // The failed match query returns 0, leaves the answer unchanged and logs the failure.
  EXPECT_EQ(0, ZamoTradeStock_QueryMatch("9801-6666666", 1, answer));
  EXPECT_EQ("untouched", answer);
  EXPECT_TRUE(Logged("ZamoTradeStock_QueryMatch() QueryTrade Fail."));

  // The order query returns 1 instead, and its answer carries rc=0 for the failure.
  EXPECT_EQ(1, ZamoTradeStock_QueryOrder("9801-6666666", 1, answer));
  EXPECT_EQ("0", Header(answer, "rc")) << answer;
  EXPECT_TRUE(Logged("ZamoTradeStock_QueryOrder() QueryTrade Fail."));

  // Asynchronous or not, a call that failed never reports success without a result.
  ASSERT_EQ(1, ZamoTradeSetEchoType(2, 1));
  // The next query follows AbortCalls; with echo type 2 asynchronous, its answer must still be an
  // rc=0 failure, not a cookie envelope.
  TheTradeObj().TSObject()->AbortCalls();
  EXPECT_EQ(1, ZamoTradeStock_QueryOrder("9801-6666666", 1, answer));
  EXPECT_EQ("0", Header(answer, "rc")) << answer;
}

// How many times the log holds text.
size_t Count(const std::string& log, const std::string& text) {
  size_t n = 0;
  // The search resumes one character after each hit, so overlapping hits count: "aa" in "aaa"
  // counts 2.
  for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
  return n;
}

TEST_F(OrdersTest, OrdersOfSigningAccountsGoThroughTheirPlugIn) {
  struct Case {
    const char* uid;
    const char* aid;
    int result;        // of the new order
    // For SIGN08 the same error is expected 5 times: the table's comment says it is asked again,
    // but not endlessly.
    const char* box;   // the certificate error shown (once), or null for none
    size_t boxes;
  };
  const Case cases[] = {
      {"SIGN01", "9801-8000001", 1, nullptr, 0},
      {"SIGN02", "9801-8000002", 0, nullptr, 0},  // -2: abort, no box
      {"SIGN03", "9801-8000003", 0, "憑證錯誤 (card locked(-4))", 1},
      {"SIGN04", "9801-8000004", 1, "憑證錯誤 (insert the card(7))", 1},  // then signed
      {"SIGN05", "9801-8000005", 0, "憑證錯誤 (憑證模組初始化失敗)", 1},
      {"SIGN06", "9801-8000006", 0, "憑證錯誤 (無法啟始憑證模組)", 1},  // a path, refused
      {"SIGN07", "9801-8000007", 0, "憑證錯誤 (無法啟始憑證模組)", 1},  // no such file
      {"SIGN08", "9801-8000008", 0, "憑證錯誤 (always busy(9))", 5},  // asked again, not for ever
      // GetCAPlugin refuses after storing an object: released while its library is loaded.
      {"SIGN09", "9801-8000009", 0, "憑證錯誤 (無法啟始憑證模組)", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uid);
    // Each case starts and logs in again, and ends with ZamoTradeFini, so no signer state carries
    // over between cases.
    StartFixture("signing.xml");
    LogIn(c.uid);
    // Counting only the text written after this point keeps earlier cases' boxes and failures out
    // of the counts.
    const size_t logged_before = LogText().size();  // the log file goes on from case to case
    std::string answer = "untouched";
    EXPECT_EQ(c.result, StockOrder(c.aid, answer));
    const std::string log = LogText().substr(logged_before);
    if (c.result == 1) {
      EXPECT_EQ("1", Header(answer, "rc")) << answer;
    } else {
      // A refused signature leaves the answer untouched and logs one "Sign Fail." line.
      EXPECT_EQ("untouched", answer);
      EXPECT_EQ(1u, Count(log, "ZamoTradeStock_NewOrder() Sign Fail."));
    }
    // The number of error boxes is counted by their common prefix; when a text is given, the full
    // text must account for all of them.
    EXPECT_EQ(c.boxes, Count(log, Utf8ToActive("憑證錯誤")));
    if (c.box != nullptr) {
      EXPECT_EQ(c.boxes, Count(log, Utf8ToActive(c.box)));
    }
    // Queries are never signed.
    EXPECT_EQ(1, ZamoTradeStock_QueryOrder(c.aid, 1, answer));
    ZamoTradeFini();
  }
}

TEST_F(OrdersTest, LocalSignTestSignsWithoutSendingAnything) {
  std::string answer = "untouched";
  // Before Start the local sign test returns 0 with error 9001.
  EXPECT_EQ(0, ZamoTrade_CALocalSignTest("9801-8000001", answer));
  EXPECT_EQ("9001", Header(answer, "err"));
  StartFixture("signing.xml");
  LogIn("SIGN01");
  answer = "untouched";
  // After login a good signature returns 1 and leaves the answer untouched, since nothing is sent.
  EXPECT_EQ(1, ZamoTrade_CALocalSignTest("9801-8000001", answer));
  EXPECT_EQ("untouched", answer);
  // An account without certificate information fails with 9001 and logs that the lookup failed.
  EXPECT_EQ(0, ZamoTrade_CALocalSignTest("9801-0000000", answer));
  EXPECT_EQ("9001", Header(answer, "err"));
  EXPECT_TRUE(Logged("ZamoTrade_CALocalSignTest() GetCAInfoByAcc fail."));
  ZamoTradeFini();

  StartFixture("signing.xml");
  LogIn("SIGN03");
  // SIGN03's certificate fails to sign, so the test fails with 9001 and a "Sign Fail." log line.
  EXPECT_EQ(0, ZamoTrade_CALocalSignTest("9801-8000003", answer));
  EXPECT_EQ("9001", Header(answer, "err"));
  EXPECT_TRUE(Logged("ZamoTrade_CALocalSignTest() Sign Fail."));
}

TEST_F(OrdersTest, SigningOnTwoThreadsLeavesTheCurrentFolderAlone) {
  StartFixture("signing.xml");
  LogIn("SIGN01");
  const std::filesystem::path before = std::filesystem::current_path();
  std::atomic<int> failures{0};
  // Two threads sign 1000 times each; no call may fail, and the process's current folder must be
  // the same afterwards.
  auto sign = [&failures] {
    for (int i = 0; i < 1000; ++i) {
      std::string answer;
      if (ZamoTrade_CALocalSignTest("9801-8000001", answer) != 1) ++failures;
    }
  };
  std::thread other(sign);
  sign();
  other.join();
  EXPECT_EQ(0, failures.load()) << LogText();
  EXPECT_EQ(before, std::filesystem::current_path());
}

// A fixture of customers whose stock accounts sign with the signer plug-in, each with the
// Init text given; the file is written into folder.
std::string WriteSignerFixture(const std::filesystem::path& folder,
                               const std::vector<std::string>& init_params) {
  std::ostringstream xml;
  xml << "<SimFixture><Service WebHost='127.0.0.1:1' SymbolTblServer='http://127.0.0.1:1/'"
         " Permit='N' Web='off'/>";
  // Entry i gets UID SIGNERi, account 9801-900000i and CAID CA-i; for example, i = 0 gives SIGNER0
  // with 9801-9000000.
  for (size_t i = 0; i < init_params.size(); ++i) {
    xml << "<User UID='SIGNER" << i << "' Password='okapa1234'><Account ID='9801-900000" << i
        << "' Type='1'/><Certificate Type='1' VerifyCA='1' CAID='CA-" << i
        << "' CAKey='key' CLSID='okapa_ca_signer.dll' InitParam='" << init_params[i]
        << "'/></User>";
  }
  xml << "<Symbol Market='S' ID='2330' Name='Demo' LotSize='1000'/></SimFixture>";
  std::filesystem::create_directories(folder);
  const std::filesystem::path file = folder / "signer_fixture.xml";
  // The temporary stream is flushed and closed at the end of this statement, so the file is
  // complete before its path is returned.
  std::ofstream(file) << xml.str();
  return file.string();
}

// The signer's InitParam names its certificate file and that file's password.
TEST_F(OrdersTest, TheLogFilesHoldNoCertificateInitParam) {
  // The file path and its password, separated by '|', as one InitParam.
  const std::string init_param = std::string(OKAPA_TEST_DATA) + "/ca/demo_signer.p12|okapa-test";
  Start("sim:" + WriteSignerFixture(folder_, {init_param}));
  LogIn("SIGNER0");
  std::string answer;
  ASSERT_EQ(1, ZamoTrade_CALocalSignTest("9801-9000000", answer));  // the InitParam was used
  ZamoTradeFini();
  std::string logged;
  // Reads every .log file under folder_, including subfolders, after Fini has ended the session.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder_)) {
    if (!entry.is_regular_file() || entry.path().extension() != ".log") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    logged += text.str();
  }
  // The login answer is logged with the InitParam masked; neither the password nor the file name
  // may appear in any log.
  EXPECT_NE(logged.find("<InitParam>***</InitParam>"), std::string::npos);  // the login answer
  EXPECT_EQ(logged.find("okapa-test"), std::string::npos);
  EXPECT_EQ(logged.find("demo_signer.p12"), std::string::npos);
}

TEST_F(OrdersTest, TheSignerPlugInSignsWithAValidCertificateOnly) {
  const std::string data = std::string(OKAPA_TEST_DATA) + "/ca/";
  const std::vector<std::string> params = {
      data + "demo_signer.p12|okapa-test", data + "expired_signer.p12|okapa-test",
      data + "demo_signer.p12|wrong", data + "no_such.p12|okapa-test"};
  // Aligned with params: null means the order must be signed and placed; otherwise the text must
  // appear exactly once in the log.
  const char* const refusals[] = {nullptr, "the certificate has expired(-4))",
                                  "wrong certificate password(-4))",
                                  "certificate file not found"};
  // Written once; each iteration starts again on the same fixture and logs in as that index's
  // signer.
  const std::string fixture = WriteSignerFixture(folder_, params);
  for (size_t i = 0; i < params.size(); ++i) {
    SCOPED_TRACE(params[i]);
    Start("sim:" + fixture);
    const std::string uid = "SIGNER" + std::to_string(i);
    const std::string aid = "9801-900000" + std::to_string(i);
    LogIn(uid.c_str());
    const size_t logged_before = LogText().size();
    std::string answer = "untouched";
    const int placed = StockOrder(aid.c_str(), answer);
    const std::string log = LogText().substr(logged_before);
    if (refusals[i] == nullptr) {
      EXPECT_EQ(1, placed);
      EXPECT_EQ("1", Header(answer, "rc")) << answer;
      // A valid certificate also passes the local sign test on the same account.
      EXPECT_EQ(1, ZamoTrade_CALocalSignTest(aid.c_str(), answer));
    } else {
      EXPECT_EQ(0, placed);
      EXPECT_EQ(1u, Count(log, refusals[i])) << log;  // shown once: no retry
    }
    ZamoTradeFini();
  }
}

}  // namespace
