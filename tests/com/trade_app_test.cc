// TradeApp against the embedded simulator: its events, the objects and sinks that receive
// them, and the points where a method differs from its exported twin.

#include "zamotrade/trade_app.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "api/api_test_support.h"
#include "api/zamo_trade_obj.h"
#include "result/log_capture.h"
#include "zamotrade/zamotrade.h"

namespace {

using okapa_test::Header;
using okapa_test::kPassword;
using okapa_test::kUserA;
using okapa_test::kUserB;

// Both accounts belong to kUserA's login: kStockAid takes the stock calls and kFutAid the futures
// and MIX calls.
constexpr char kStockAid[] = "9801-1234567";
constexpr char kFutAid[] = "F0201-7654321";
// kBound caps every wait in this file, so an event that never comes fails the test instead of
// hanging it.
constexpr auto kBound = std::chrono::seconds(60);

using Event = std::pair<long, std::string>;

// Every event it is given, in order, for a test to wait on (each wait bounded).
class Recording {
 public:
  // Appends under the mutex and wakes every waiter, so each WaitUntil re-tests its predicate once
  // per new event.
  void Record(long id, const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.emplace_back(id, text);
    cv_.notify_all();
  }
  // Returns a copy, so the caller can compare it at leisure while later events keep arriving.
  std::vector<Event> Events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  // True once until holds for the events received; false after the bound.
  bool WaitUntil(const std::function<bool(const std::vector<Event>&)>& until) {
    std::unique_lock<std::mutex> lock(mutex_);
    // wait_for with a predicate tests it before waiting, so events already recorded satisfy it at
    // once. The predicate runs with mutex_ held, so it must not call Events or Record on the same
    // object; std::mutex is not recursive and that would deadlock.
    return cv_.wait_for(lock, kBound, [&] { return until(events_); });
  }
  // True once an event id answers the call whose immediate answer carried cookie.
  bool WaitForCookie(long id, const std::string& cookie) {
    return WaitUntil([&](const std::vector<Event>& events) { return Has(events, id, cookie); });
  }
  static bool Has(const std::vector<Event>& events, long id, const std::string& cookie) {
    for (const Event& e : events) {
      // Only the cookie header is compared. An event of the right id whose cookie differs, or is
      // absent, does not count.
      if (e.first == id && Header(e.second, "cookie") == cookie) return true;
    }
    return false;
  }
  static size_t Count(const std::vector<Event>& events, long id) {
    size_t n = 0;
    for (const Event& e : events) n += e.first == id ? 1 : 0;
    return n;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Event> events_;
};

// Records each OnDataResponse call it gets as a TradeApp sink, in arrival order.
class Sink : public ITradeAppEvents, public Recording {
 public:
  void OnDataResponse(long nEventID, const std::string& sResponseData) override {
    Record(nEventID, sResponseData);
  }
};

// What the hub posted, seen from a notify sink: the hub calls TradeApp's receiver before any
// notify sink, so once an event is here every TradeApp sink has had its call.
class Posted : public IZamoTradeNotify, public Recording {
 public:
  // Records each hub delivery and always answers 0.
  int OnNotify(long nEventID, const std::string& sData) override {
    Record(nEventID, sData);
    return 0;
  }
};

// Every test gets posted_ registered with the hub before its body runs. Waiting on posted_ is
// therefore the point after which all TradeApp sinks have had their calls.
class TradeAppTest : public okapa_test::ExportTest {
 protected:
  void SetUp() override {
    ExportTest::SetUp();
    // An ASSERT in SetUp ends SetUp only. gtest still runs the test body unless the failure is
    // checked, and it then reports the failure.
    ASSERT_EQ(1, ZamoTradeAddNotify(&posted_));
  }
  void TearDown() override {
    // Removed before the base TearDown, the reverse of the order SetUp used.
    ZamoTradeRemoveNotify(&posted_);
    ExportTest::TearDown();
  }
  // code and ret start at -1 so the asserts show that Init wrote them. These helpers are static
  // void, so a failed ASSERT here returns from the helper only and the calling test goes on.
  static void Init(TradeApp& app) {
    long code = -1;
    long ret = -1;
    std::string message;
    ASSERT_EQ(kTradeAppOk, app.Init("", code, message, ret));
    ASSERT_EQ(1, ret) << message;
    EXPECT_EQ(0, code);
  }
  static void Login(TradeApp& app, const char* uid) {
    long code = -1;
    long ret = -1;
    std::string message;
    ASSERT_EQ(kTradeAppOk, app.Login(uid, kPassword, code, message, ret));
    ASSERT_EQ(1, ret) << code << " " << message;
    EXPECT_EQ(0, code);
  }
  // An asynchronous stock order query; the cookie of its immediate answer.
  static std::string AsyncQuery(TradeApp& app) {
    // EXPECT rather than ASSERT, so the caller always gets a string back. An empty cookie means
    // the call did not answer with an immediate acknowledgement.
    std::string answer;
    EXPECT_EQ(kTradeAppOk, app.Stock_QueryOrder(kStockAid, 1, answer));
    const std::string cookie = Header(answer, "cookie");
    EXPECT_FALSE(cookie.empty()) << answer;
    return cookie;
  }
  // True when the log holds a failure line with exactly this message at its start.
  static bool Logged(const std::string& message) {
    // This is a find, not an equality test, so a longer message that begins with these words also
    // counts.
    return LogText().find(" L08 " + message) != std::string::npos;
  }

  Posted posted_;
};

TEST_F(TradeAppTest, ASessionsEventsReachEverySinkOnceAndInPostingOrder) {
  Sink first;  // sinks outlive the object they are advised to
  Sink second;
  TradeApp app;
  unsigned long cookie1 = 0;
  unsigned long cookie2 = 0;
  // Two connections on one object must get distinct cookies.
  ASSERT_EQ(kTradeAppOk, app.Advise(&first, &cookie1));
  ASSERT_EQ(kTradeAppOk, app.Advise(&second, &cookie2));
  EXPECT_NE(cookie1, cookie2);
  Init(app);
  // Orders, queries and MIX calls are all made asynchronous here, so each answers with a cookie
  // and later posts 101, 102 or 103.
  for (long type : {1, 2, 3}) ASSERT_EQ(kTradeAppOk, app.SetEchoType(type, 1));
  Login(app, kUserA);  // symbol tables (10) and the login's order queries (102)
  long ret = -1;
  ASSERT_EQ(kTradeAppOk, app.Connect(ret));  // server states (1)
  EXPECT_EQ(1, ret);

  std::string order;
  ASSERT_EQ(kTradeAppOk, app.Stock_NewOrder(kStockAid, 0, 0, 0, 1, "2330", 2000, 0, "210", "", 0, 0,
                                            "0", order));
  std::string mix;
  ASSERT_EQ(kTradeAppOk, app.MIX_QueryData(kStockAid, "efQueryAccount", "p0=S", mix));
  const std::string query = AsyncQuery(app);
  // These waits use posted_, not the sinks: once the hub has posted an event there, both sinks
  // have already had it.
  ASSERT_TRUE(posted_.WaitForCookie(101, Header(order, "cookie"))) << order;
  ASSERT_TRUE(posted_.WaitForCookie(103, Header(mix, "cookie"))) << mix;
  ASSERT_TRUE(posted_.WaitForCookie(102, query));
  // Also waits for the login's and connect's events, so the comparison below covers them as well.
  ASSERT_TRUE(posted_.WaitUntil([](const std::vector<Event>& events) {
    return Recording::Count(events, 10) >= 2 && Recording::Count(events, 1) >= 1 &&
           Recording::Count(events, 100) >= 1;
  }));

  // Each sink saw exactly what the hub posted, in the same order (and possibly more since).
  const std::vector<Event> posted = posted_.Events();
  // posted is copied before either sink's Events, so each sink holds at least that many. ASSERT_GE
  // guards std::equal from reading past seen's end. Extra events received after the snapshot are
  // allowed.
  for (Sink* sink : {&first, &second}) {
    const std::vector<Event> seen = sink->Events();
    ASSERT_GE(seen.size(), posted.size());
    EXPECT_TRUE(std::equal(posted.begin(), posted.end(), seen.begin()));
  }
}

TEST_F(TradeAppTest, AThousandAsynchronousQueriesGiveAThousandEvents) {
  Sink sink;
  TradeApp app;
  unsigned long cookie = 0;
  ASSERT_EQ(kTradeAppOk, app.Advise(&sink, &cookie));
  Init(app);
  ASSERT_EQ(kTradeAppOk, app.SetEchoType(2, 1));
  Login(app, kUserA);
  constexpr int kQueries = 1000;
  std::set<std::string> cookies;
  // The set drops duplicates, so a size of exactly 1000 proves every call got its own cookie.
  for (int i = 0; i < kQueries; ++i) cookies.insert(AsyncQuery(app));
  ASSERT_EQ(static_cast<size_t>(kQueries), cookies.size()) << "each call has its own cookie";

  std::map<std::string, int> answered;
  // The map is rebuilt from scratch on each wake. It counts only 102 events carrying a cookie from
  // this loop, which ignores the 102s posted by the login's own queries.
  ASSERT_TRUE(sink.WaitUntil([&](const std::vector<Event>& events) {
    answered.clear();
    for (const Event& e : events) {
      const std::string c = Header(e.second, "cookie");
      if (e.first == 102 && cookies.count(c) != 0) ++answered[c];
    }
    return answered.size() == cookies.size();
  }));
  // A cookie answered twice shows up here as a count of 2. Duplicates arriving after the wait
  // returned are not seen.
  for (const auto& entry : answered) EXPECT_EQ(1, entry.second) << entry.first;
}

TEST_F(TradeAppTest, OnlyTheLastObjectReceivesAndDestroyingAnyStopsEvents) {
  Sink older_sink;
  Sink newer_sink;
  auto older = std::make_unique<TradeApp>();
  TradeApp newer;
  unsigned long cookie = 0;
  ASSERT_EQ(kTradeAppOk, older->Advise(&older_sink, &cookie));
  ASSERT_EQ(kTradeAppOk, newer.Advise(&newer_sink, &cookie));
  Init(newer);
  ASSERT_EQ(kTradeAppOk, newer.SetEchoType(2, 1));
  Login(newer, kUserA);

  const std::string first = AsyncQuery(*older);  // which object calls does not matter
  ASSERT_TRUE(posted_.WaitForCookie(102, first));
  // Only newer was advised last, so only its sink may receive, even for a call made through older.
  EXPECT_TRUE(Recording::Has(newer_sink.Events(), 102, first));
  EXPECT_TRUE(older_sink.Events().empty());

  // Destroying the older object must stop delivery to the newer one's sink as well.
  older.reset();
  const std::string second = AsyncQuery(newer);
  ASSERT_TRUE(posted_.WaitForCookie(102, second));
  // posted_ has the event, and TradeApp's receiver runs before it. The sink's not having it is
  // therefore final, not a matter of timing.
  EXPECT_FALSE(Recording::Has(newer_sink.Events(), 102, second));
  EXPECT_TRUE(older_sink.Events().empty());
}

TEST_F(TradeAppTest, AdviseAndUnadviseRefuseWhatTheyCannotKeepOrFind) {
  Sink sink;
  TradeApp app;
  unsigned long cookie = 0;
  EXPECT_EQ(kTradeAppPointer, app.Advise(nullptr, &cookie));
  EXPECT_EQ(kTradeAppPointer, app.Advise(&sink, nullptr));
  // No Advise has happened yet, so cookie 1 names no connection.
  EXPECT_EQ(kTradeAppNoConnection, app.Unadvise(1));

  unsigned long twice = 0;
  ASSERT_EQ(kTradeAppOk, app.Advise(&sink, &cookie));
  ASSERT_EQ(kTradeAppOk, app.Advise(&sink, &twice));  // one sink may hold two connections
  EXPECT_NE(cookie, twice);
  EXPECT_EQ(kTradeAppOk, app.Unadvise(cookie));
  // A cookie is good for one Unadvise only; the second is refused.
  EXPECT_EQ(kTradeAppNoConnection, app.Unadvise(cookie));

  // The remaining connection still delivers, once per event.
  Init(app);
  ASSERT_EQ(kTradeAppOk, app.SetEchoType(2, 1));
  Login(app, kUserA);
  const std::string query = AsyncQuery(app);
  ASSERT_TRUE(posted_.WaitForCookie(102, query));
  const std::vector<Event> posted = posted_.Events();
  const std::vector<Event> seen = sink.Events();
  ASSERT_GE(seen.size(), posted.size());
  // If the removed connection still delivered, seen would hold each event twice, as a, a, b, b,
  // and std::equal against a, b would fail.
  EXPECT_TRUE(std::equal(posted.begin(), posted.end(), seen.begin()));
  // Drops the remaining connection before app is destroyed.
  EXPECT_EQ(kTradeAppOk, app.Unadvise(twice));
}

// Holds the delivery thread in its first call until released, and notes any call that
// overlaps or follows the return of Unadvise.
class BlockingSink : public ITradeAppEvents {
 public:
  void OnDataResponse(long, const std::string&) override {
    // Counted before blocking too, so a late call is noticed even if it were to stay held.
    if (unadvise_returned) ++late_calls;
    std::unique_lock<std::mutex> lock(mutex_);
    // Set under the same mutex WaitEntered waits on. released_ is never reset, so after Release no
    // call blocks again.
    entered_ = true;
    cv_.notify_all();
    cv_.wait(lock, [&] { return released_; });
    if (unadvise_returned) ++late_calls;
  }
  bool WaitEntered() {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, kBound, [&] { return entered_; });
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    cv_.notify_all();
  }

  std::atomic<bool> unadvise_returned{false};
  std::atomic<int> late_calls{0};

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool entered_ = false;
  bool released_ = false;
};

class ThrowingSink : public ITradeAppEvents {
 public:
  // Throws on every event, so each delivery to it fails.
  void OnDataResponse(long, const std::string&) override { throw std::runtime_error("sink"); }
};

TEST_F(TradeAppTest, ASinkThatThrowsIsLoggedAndTheOthersStillReceive) {
  ThrowingSink thrower;
  Sink after;
  TradeApp app;
  unsigned long cookies[2] = {};
  ASSERT_EQ(kTradeAppOk, app.Advise(&thrower, &cookies[0]));
  // The thrower is advised first, and the recording sink must still receive the query's event.
  ASSERT_EQ(kTradeAppOk, app.Advise(&after, &cookies[1]));
  Init(app);
  ASSERT_EQ(kTradeAppOk, app.SetEchoType(2, 1));
  Login(app, kUserA);

  const std::string query = AsyncQuery(app);
  ASSERT_TRUE(posted_.WaitForCookie(102, query));
  EXPECT_TRUE(Recording::Has(after.Events(), 102, query));
  EXPECT_TRUE(Logged("TradeApp::OnDataResponse() A sink threw on event 102; the other sinks "
                     "still receive it."));
}

TEST_F(TradeAppTest, AfterUnadviseReturnsTheSinkIsNotCalledAnyMore) {
  BlockingSink sink;
  TradeApp app;
  unsigned long cookie = 0;
  ASSERT_EQ(kTradeAppOk, app.Advise(&sink, &cookie));
  Init(app);
  ASSERT_EQ(kTradeAppOk, app.SetEchoType(2, 1));
  Login(app, kUserA);  // its events start the delivery that blocks
  // The delivery thread is now held inside the sink's call.
  ASSERT_TRUE(sink.WaitEntered());

  // Unadvise while the sink is held: it must wait for the call, so the sink is let go only
  // once Unadvise has had time to return, and has not.
  std::mutex mutex;
  std::condition_variable cv;
  bool unadvising = false;
  bool returned = false;
  // unadvising is set just before Unadvise is called, so the main thread knows the call has
  // started or is about to.
  std::thread other([&] {
    {
      std::lock_guard<std::mutex> lock(mutex);
      unadvising = true;
    }
    cv.notify_all();
    EXPECT_EQ(kTradeAppOk, app.Unadvise(cookie));
    // Set before returned, so any sink call from this point on is counted as late.
    sink.unadvise_returned = true;
    {
      std::lock_guard<std::mutex> lock(mutex);
      returned = true;
    }
    cv.notify_all();
  });
  {
    std::unique_lock<std::mutex> lock(mutex);
    EXPECT_TRUE(cv.wait_for(lock, kBound, [&] { return unadvising; }));
    // Gives Unadvise one second to return wrongly. wait_for answers false when returned is still
    // false at the timeout, which is the expected case.
    EXPECT_FALSE(cv.wait_for(lock, std::chrono::seconds(1), [&] { return returned; }))
        << "Unadvise returned while the sink's call was in progress";
  }
  // Lets the held call finish. Unadvise can then return, and join waits for it.
  sink.Release();
  other.join();

  const std::string query = AsyncQuery(app);
  // The sink is no longer advised. A call to it for this query would come after unadvise_returned
  // and raise late_calls.
  ASSERT_TRUE(posted_.WaitForCookie(102, query));
  EXPECT_EQ(0, sink.late_calls.load());
}

TEST_F(TradeAppTest, BeforeInitMethodsAnswerByTheirOutValuesAndLogUnderTheirOwnNames) {
  okapa::LogCapture log;
  TradeApp app;
  // 7, 77 and "untouched" are sentinels: they show which out values each method writes and which
  // it leaves alone.
  long ret = 7;
  EXPECT_EQ(kTradeAppOk, app.Connect(ret));
  EXPECT_EQ(0, ret);
  // Exactly one line, logged under the TradeApp method's name.
  EXPECT_EQ(1, log.Count(okapa::kLogError, "Connect() ZamoTradeObj didn't Init."));

  long code = 77;
  std::string message = "untouched";
  ret = 7;
  EXPECT_EQ(kTradeAppOk, app.Login(kUserA, kPassword, code, message, ret));
  EXPECT_EQ(0, ret);
  EXPECT_EQ(77, code);
  EXPECT_EQ("untouched", message);
  EXPECT_EQ(1, log.Count(okapa::kLogError, "Login() ZamoTradeObj didn't Init."));

  ret = 7;
  EXPECT_EQ(kTradeAppOk, app.GetAccountCount(ret));
  EXPECT_EQ(0, ret);

  // Methods whose failure shows only in the log or their result.
  struct Case {
    const char* logged;  // "" when the method logs nothing
    int result;
    std::function<int(std::string&)> call;
  };
  // Each call gets out set to "untouched" and must leave it so. Only the result and the logged
  // line tell of the failure.
  const Case cases[] = {
      {"Stock_NewOrder() ZamoTradeObj didn't Init.", kTradeAppOk,
       [&](std::string& out) {
         return app.Stock_NewOrder(kStockAid, 0, 0, 0, 1, "2330", 2000, 0, "210", "", 0, 0, "0",
                                   out);
       }},
      {"MIX_QueryData() ZamoTradeObj didn't Init.", kTradeAppOk,
       [&](std::string& out) { return app.MIX_QueryData(kStockAid, "efQueryAccount", "", out); }},
      {"GetAccountList() ZamoTradeObj didn't Init.", kTradeAppOk,
       [&](std::string& out) { return app.GetAccountList(out); }},
      {"SetLotSizeData() ZamoTradeObj didn't Init.", kTradeAppOk,
       [&](std::string&) { return app.SetLotSizeData("2330,1000"); }},
      // This one keeps its twin's texts.
      {"ZamoTradeGetAIDByUID() ZamoTradeObj didn't Init.", kTradeAppFalse,
       [&](std::string& out) { return app.GetAIDByUID(kUserA, out); }},
      {"", kTradeAppFalse, [&](std::string&) { return app.SetEchoType(2, 1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.logged);
    std::string out = "untouched";
    EXPECT_EQ(c.result, c.call(out));
    EXPECT_EQ("untouched", out);
    // An empty logged skips the log check. SetEchoType logs nothing, it just answers
    // kTradeAppFalse.
    if (*c.logged != '\0') {
      EXPECT_EQ(1, log.Count(okapa::kLogError, c.logged));
    }
  }
}

TEST_F(TradeAppTest, SettingsAnswerFalseWhereTheirTwinsFail) {
  TradeApp app;
  std::string error = "untouched";
  // Before Init an empty path is accepted with a warning, and the log path stays the fixture's
  // folder_.
  EXPECT_EQ(kTradeAppOk, app.SetLogPath("", error));
  EXPECT_EQ("Warn: Set Use Default Setting", error);
  EXPECT_EQ(folder_.string(), TheTradeObj().LogPath());
  Init(app);
  // After Init the same call is refused and explains why in error.
  EXPECT_EQ(kTradeAppFalse, app.SetLogPath(folder_.string(), error));
  EXPECT_EQ("Error: SetLogPath Must Before Init", error);

  const struct {
    long cmd, echo;
    int result;
  } cases[] = {{0, 1, kTradeAppFalse}, {4, 0, kTradeAppFalse}, {3, 2, kTradeAppFalse},
               {1, 1, kTradeAppOk},    {2, 0, kTradeAppOk}};
  for (const auto& c : cases) {
    EXPECT_EQ(c.result, app.SetEchoType(c.cmd, c.echo)) << c.cmd << "," << c.echo;
  }
}

TEST_F(TradeAppTest, AccountMethodsCoverEveryLogin) {
  TradeApp app;
  Init(app);
  Login(app, kUserA);
  Login(app, kUserB);
  long count = -1;
  ASSERT_EQ(kTradeAppOk, app.GetAccountCount(count));
  // The count covers both logins: the sum of each user's count from the exported twin.
  EXPECT_EQ(ZamoTradeGetAccountCount(kUserA) + ZamoTradeGetAccountCount(kUserB), count);
  std::string list;
  ASSERT_EQ(kTradeAppOk, app.GetAccountList(list));
  std::string all;
  ASSERT_EQ(1, ZamoTradeGetAccountList(all, nullptr));
  EXPECT_EQ(all, list);
  EXPECT_NE(std::string::npos, list.find("9801-2222222")) << list;  // a second login's
  // Each index up to count must give the same text as the twin and never an empty one.
  for (long i = 0; i < count; ++i) {
    std::string mine;
    std::string theirs;
    ASSERT_EQ(kTradeAppOk, app.GetAccount(i, mine));
    ZamoTradeGetAccount(static_cast<int>(i), theirs, nullptr);
    EXPECT_EQ(theirs, mine) << i;
    EXPECT_FALSE(mine.empty()) << i;
  }
}

TEST_F(TradeAppTest, OrdersAndQueriesAnswerWhatTheirTwinsWrite) {
  TradeApp app;
  Init(app);
  // Queries and MIX calls are made synchronous, so their answers are written into mine and theirs.
  ASSERT_EQ(kTradeAppOk, app.SetEchoType(2, 0));
  ASSERT_EQ(kTradeAppOk, app.SetEchoType(3, 0));
  Login(app, kUserA);

  std::string mine;
  std::string theirs;
  ASSERT_EQ(kTradeAppOk, app.Stock_QueryPosition(kStockAid, 0, 1, mine));
  ASSERT_EQ(1, ZamoTradeStock_QueryPosition(kStockAid, 0, 1, theirs));
  EXPECT_EQ(theirs, mine);
  EXPECT_EQ("1", Header(mine, "rc")) << mine;

  // An unknown account: the same error answer, logged under the method's name.
  ASSERT_EQ(kTradeAppOk, app.HK_QueryOrder("0000-0000000", 1, mine));
  // The method answers kTradeAppOk while its twin returns 0, yet both write the same error text.
  ASSERT_EQ(0, ZamoTradeHK_QueryOrder("0000-0000000", 1, theirs));
  EXPECT_EQ(theirs, mine);
  EXPECT_TRUE(Logged("HK_QueryOrder() Account doesn't exist AID=[0000-0000000]."));

  // MIX_QueryData finds an account of any type; its twin is told which type to look for.
  ASSERT_EQ(kTradeAppOk, app.MIX_QueryData(kFutAid, "efQueryAccount", "p0=F", mine));
  EXPECT_EQ("1", Header(mine, "rc")) << mine;
  ASSERT_EQ(0, ZamoTradeMIX_QueryData(kFutAid, 1, "efQueryAccount", "p0=F", theirs));
  EXPECT_NE("1", Header(theirs, "rc")) << theirs;
}

TEST_F(TradeAppTest, InitTwoConnectsEveryLoginAndFiniTwoShutsDownAfterItsLogout) {
  TradeApp app;
  // A login before Init2's own: its accounts are connected too.
  Init(app);
  // kUserB logs in before Init2, which is what the Init2 call below must also connect.
  Login(app, kUserB);
  long code = -1;
  long ret = -1;
  std::string message;
  ASSERT_EQ(kTradeAppOk, app.Init2("", kUserA, kPassword, code, message, ret));
  ASSERT_EQ(1, ret) << message;
  EXPECT_EQ(0, code);
  EXPECT_NE(nullptr, TheTradeObj().TSObject()->FindMsgServer("MSG-F1"));
  // One server state per account's connection: A's three and B's two.
  ASSERT_TRUE(posted_.WaitUntil([](const std::vector<Event>& events) {
    return Recording::Count(events, 10) >= 2 && Recording::Count(events, 1) >= 5;
  })) << "the logins loaded the symbol tables and connected every account";

  // A logout that fails keeps the library up.
  EXPECT_EQ(kTradeAppOk, app.Fini2("C000000000"));
  EXPECT_TRUE(Logged("Fini2() Logout Fail."));
  EXPECT_EQ(1, TheTradeObj().IsInited());
  // Logging out kUserA shuts the library down even though kUserB logged in earlier.
  EXPECT_EQ(kTradeAppOk, app.Fini2(kUserA));
  EXPECT_EQ(0, TheTradeObj().IsInited());

  // A refused login leaves the library started.
  ret = -1;
  // The method still answers kTradeAppOk; the refusal shows only in ret, code and the log.
  EXPECT_EQ(kTradeAppOk, app.Init2("", kUserA, "wrong", code, message, ret));
  EXPECT_EQ(0, ret);
  EXPECT_EQ(9001, code);
  EXPECT_EQ(1, TheTradeObj().IsInited());
  EXPECT_TRUE(Logged("Login() Fail."));
}

// A long wider than an int exists only where long has 64 bits (not on Windows).
constexpr bool kWideLong = sizeof(long) > sizeof(int);
// Where long is 32 bits the cast would change these values, so every case that uses Wide is
// skipped there.
long Wide(long long value) { return static_cast<long>(value); }  // REQUIRES: kWideLong

TEST_F(TradeAppTest, ArgumentsTheirTwinsCannotHoldAreRefusedWithNothingSent) {
  okapa::LogCapture log;
  TradeApp app;
  Init(app);
  // A user id cut at its NUL would log in as A123456789.
  long code = 77;
  long ret = 7;
  std::string message = "untouched";
  // std::string with a length of 5 keeps the NUL and "junk". The refusal must leave code, ret and
  // message as they were.
  EXPECT_EQ(kTradeAppInvalidArg, app.Login(std::string(kUserA) + std::string("\0junk", 5),
                                           kPassword, code, message, ret));
  EXPECT_EQ(77, code);
  EXPECT_EQ(7, ret);
  EXPECT_EQ("untouched", message);
  ASSERT_EQ(kTradeAppOk, app.GetAccountCount(ret));
  EXPECT_EQ(0, ret) << "nobody logged in";
  Login(app, kUserA);

  // The literal is split so that "\0" is not read together with "30" as the octal escape \030. The
  // result is 5 characters: '2', '3', NUL, '3', '0'.
  const std::string kNulSymbol(
      "23\0"
      "30",
      5);
  struct Case {
    const char* what;
    bool needs_wide_long;
    std::function<int(std::string&)> call;
  };
  const Case cases[] = {
      {"a quantity of 2^32+1000 (1000 when cut)", true,
       [&](std::string& out) {
         // 4294968296 is 4294967296 + 1000, so it keeps only 1000 when cut to 32 bits.
         return app.Stock_NewOrder(kStockAid, 0, 0, 0, 1, "2330", Wide(4294968296LL), 0, "210", "",
                                   0, 0, "", out);
       }},
      {"a quantity of 2^40 (0 when cut)", true,
       [&](std::string& out) {
         return app.HK_NewOrder("9801-7777777", 0, 0, 0, 1, "00700", Wide(1LL << 40), 0, "300",
                                out);
       }},
      {"a quantity below the smallest int", true,
       [&](std::string& out) {
         // -2147483649 is one below the smallest 32-bit int, -2147483648.
         return app.FutOpt_NewOrder(kFutAid, 0, 0, "TXF", 1, 0, "20000", Wide(-2147483649LL), 0, 0,
                                    "", 0, 0, out);
       }},
      {"an index of 2^32 (0 when cut)", true,
       [&](std::string& out) { return app.GetAccount(Wide(1LL << 32), out); }},
      {"a symbol holding a NUL", false,
       [&](std::string& out) {
         return app.Stock_NewOrder(kStockAid, 0, 0, 0, 1, kNulSymbol, 1000, 0, "210", "", 0, 0, "",
                                   out);
       }},
      {"a price holding a NUL", false,
       [&](std::string& out) {
         return app.HK_NewOrder("9801-7777777", 0, 0, 0, 1, "00700", 200, 0,
                                std::string("300\0"
                                            "1",
                                            5),
                                out);
       }},
      {"MIX parameters holding a NUL", false,
       [&](std::string& out) {
         return app.MIX_QueryData(kStockAid, "simSetPrice",
                                  std::string("p0=S&p1=2330&p2=610\0", 20), out);
       }},
  };
  for (const Case& c : cases) {
    // These values exist only where long is wider than int.
    if (c.needs_wide_long && !kWideLong) continue;
    SCOPED_TRACE(c.what);
    std::string out = "untouched";
    EXPECT_EQ(kTradeAppInvalidArg, c.call(out));
    EXPECT_EQ("untouched", out);
  }
  if (kWideLong) {
    // (1 << 32) + 2 becomes 2 when cut, a command SetEchoType accepts, so only the width check can
    // refuse it.
    EXPECT_EQ(kTradeAppInvalidArg, app.SetEchoType(Wide((1LL << 32) + 2), 1)) << "2 when cut";
    EXPECT_EQ(1, log.Count(okapa::kLogError,
                           "SetEchoType() Parameter 1 of the exported function cannot hold "
                           "the value given; nothing was done."));
  }
  // The count is exactly one on every platform. The NUL symbol case runs everywhere, so this line
  // is the symbol's; the quantity case does not add to it.
  EXPECT_EQ(1, log.Count(okapa::kLogError,
                         "Stock_NewOrder() Parameter 6 of the exported function cannot hold "
                         "the value given; nothing was done."));

  // Nothing reached the broker: no order in any market, and the price was not moved.
  ASSERT_EQ(kTradeAppOk, app.SetEchoType(2, 0));
  for (const char* aid : {kStockAid, kFutAid, "9801-7777777"}) {
    std::string orders;
    // Comparing pointers works because aid holds the very kStockAid and kFutAid pointers from the
    // list.
    ASSERT_EQ(kTradeAppOk, aid == kFutAid     ? app.FutOpt_QueryOrder(aid, 0, 1, orders)
                           : aid == kStockAid ? app.Stock_QueryOrder(aid, 1, orders)
                                              : app.HK_QueryOrder(aid, 1, orders));
    EXPECT_EQ("1", Header(orders, "rc")) << orders;
    EXPECT_TRUE(okapa_test::Records(orders).empty()) << aid << ": " << orders;
  }
  // The largest int is sent as it is, and refused by the broker, not by the method.
  std::string answer;
  // 2147483647 fits in an int, so the method passes it on and the rejection comes back in the
  // answer.
  ASSERT_EQ(kTradeAppOk, app.Stock_NewOrder(kStockAid, 0, 0, 0, 1, "2330", 2147483647L, 0, "210",
                                            "", 0, 0, "", answer));
  EXPECT_EQ("0", Header(answer, "rc")) << answer;
  EXPECT_NE(std::string::npos, answer.find("(7003)")) << answer;  // the quantity, too large
}

}  // namespace
