// Log in and out, accounts, message servers and the session settings, through the exports
// against the embedded simulator's built-in customers.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "api/api_test_support.h"
#include "api/zamo_trade_obj.h"
#include "notify/msg_queue.h"
#include "notify/msg_records.h"
#include "output/error_text.h"
#include "refdata/symbol_tbl_mgr.h"
#include "request/ts_request.h"
#include "platform/text.h"
#include "support/settings.h"
#include "zamotrade/zamotrade.h"

namespace {

using okapa_test::EventLog;
using okapa_test::kPassword;
using okapa_test::kUserA;
using okapa_test::kUserB;

// Upper limit for every wait in this file, so a hang fails the test instead of blocking it. It is
// also the longest that shut-down may take to release the waiting calls.
constexpr auto kBound = std::chrono::seconds(20);

// Counts the probes (event 7) it receives; the login's own query results pass uncounted.
class CountingNotify : public IZamoTradeNotify {
 public:
  // Only event 7 is counted, so query results that arrive during the login cannot inflate the
  // count.
  int OnNotify(long nEventID, const std::string&) override {
    if (nEventID == 7) ++count;
    return 0;
  }
  std::atomic<int> count{0};
};

class SessionTest : public okapa_test::ExportTest {};

TEST_F(SessionTest, LoginBeforeStartUpIsAServerResultError) {
  long code = 0;
  std::string message;
  // Without Start, Login returns 0 with code 9001 and the loaded resource text. No accounts are
  // registered, not even when counting over all users with nullptr.
  EXPECT_EQ(0, ZamoTradeLogin(kUserA, kPassword, code, message));
  EXPECT_EQ(9001, code);
  EXPECT_EQ(okapa::platform::LoadResourceString(okapa::kIdsServerResultError), message);
  EXPECT_EQ(0, ZamoTradeGetAccountCount(nullptr));
}

TEST_F(SessionTest, NeitherPasswordNorSessionKeyReachesTheLog) {
  Start();
  LogIn(kUserA);
  ZamoTradeLogout(kUserA);
  const std::string text = LogText();
  // This first check makes sure the login answer was logged, so the masking checks below cannot
  // pass just because nothing was logged.
  ASSERT_NE(std::string::npos, text.find("<SessionKey>")) << "the login answer is logged";
  EXPECT_EQ(std::string::npos, text.find(kPassword));
  const std::regex session_key("<SessionKey>([^<]*)<");
  for (std::sregex_iterator it(text.begin(), text.end(), session_key), end; it != end; ++it) {
    // Every SessionKey element in the log must be masked as "***", not only the first one.
    EXPECT_EQ("***", (*it)[1].str());
  }
}

TEST_F(SessionTest, WrongPasswordIsRefusedWithTheBrokersReason) {
  Start();
  long code = 0;
  std::string message;
  EXPECT_EQ(0, ZamoTradeLogin(kUserA, "wrong", code, message));
  EXPECT_EQ(9001, code);
  // The broker's reason ends in " ErrCode=[digits]" after a non-space character, and the refused
  // user gets no accounts.
  EXPECT_TRUE(std::regex_search(message, std::regex(R"(\S ErrCode=\[\d+\]$)"))) << message;
  EXPECT_EQ(0, ZamoTradeGetAccountCount(kUserA));
}

TEST_F(SessionTest, TwoUsersLogInListTheirAccountsAndLogOut) {
  Start();
  LogIn(kUserA);
  LogIn(kUserB);
  EXPECT_EQ(3, ZamoTradeGetAccountCount(kUserA));
  EXPECT_EQ(2, ZamoTradeGetAccountCount(kUserB));
  // A nullptr user counts the accounts of every login: 3 for A plus 2 for B gives 5.
  EXPECT_EQ(5, ZamoTradeGetAccountCount(nullptr));

  std::string list;
  ASSERT_EQ(1, ZamoTradeGetAccountList(list, kUserB));
  // Each account is one angle-bracket group of seven fields. The pattern captures ID, UID and
  // Type, and both of B's accounts are type 1.
  const std::regex group(
      R"(<ID=([^|]*)\|Name=[^|]*\|UID=([^|]*)\|Type=(\d+)\|Credit=-?\d+\|SFID=[^|]*\|CanHedge=\d>)");
  std::vector<std::string> ids;
  for (std::sregex_iterator it(list.begin(), list.end(), group), end; it != end; ++it) {
    ids.push_back((*it)[1]);
    EXPECT_EQ(kUserB, (*it)[2].str());
    EXPECT_EQ("1", (*it)[3].str());
  }
  EXPECT_EQ((std::vector<std::string>{"9801-2222222", "9801-3333333"}), ids) << list;

  // Over all users, index 3 is the second account of the login the registry lists second.
  std::string one;
  ASSERT_EQ(1, ZamoTradeGetAccount(3, one, nullptr));
  EXPECT_NE(std::string::npos, one.find("<ID=9801-2222222|")) << one;
  // An index past the fifth account still returns 1, but with an empty text.
  ASSERT_EQ(1, ZamoTradeGetAccount(9, one, nullptr));
  EXPECT_EQ("", one);
  list = "stale";
  // For an unknown user the call still returns 1, and it clears the old content rather than
  // leaving it.
  EXPECT_EQ(1, ZamoTradeGetAccountList(list, "Z000000000"));
  EXPECT_EQ("", list);

  // Accounts are found whatever the case of their letters.
  CTSObject* ts = TheTradeObj().TSObject();
  // The lowercase ID is found, but the right ID with the wrong type is not, so the type is part of
  // the lookup.
  ASSERT_NE(nullptr, ts->FindAccount("f0201-7654321", nullptr, 2));
  EXPECT_EQ(nullptr, ts->FindAccount("F0201-7654321", nullptr, 1));

  // Logging out removes only that user's accounts: 5 minus A's 3 leaves 2.
  ZamoTradeLogout(kUserA);
  EXPECT_EQ(0, ZamoTradeGetAccountCount(kUserA));
  EXPECT_EQ(2, ZamoTradeGetAccountCount(nullptr));
  ZamoTradeLogout(kUserB);
  EXPECT_EQ(0, ZamoTradeGetAccountCount(nullptr));
}

TEST_F(SessionTest, TwoUsersLoggingInAtOnceWithPermitsCheckedBothGetIn) {
  Start();
  ASSERT_EQ(1, TheTradeObj().TSObject()->GetPermitFlag());  // the built-in fixture checks
  constexpr int kRounds = 20;
  // Each round starts both logins on separate threads. An ASSERT stops the test at the first
  // refused login and names its round and message.
  for (int round = 0; round < kRounds; ++round) {
    int results[2] = {-1, -1};
    std::string messages[2];
    auto login = [&](int i, const char* uid) {
      long code = 0;
      results[i] = ZamoTradeLogin(uid, kPassword, code, messages[i]);
    };
    std::thread a(login, 0, kUserA);
    std::thread b(login, 1, kUserB);
    a.join();
    b.join();
    ASSERT_EQ(1, results[0]) << "round " << round << ": " << messages[0];
    ASSERT_EQ(1, results[1]) << "round " << round << ": " << messages[1];
  }
  // Twenty rounds of logins leave 5 accounts, not 100, so logging in again does not duplicate a
  // user's accounts.
  EXPECT_EQ(5, ZamoTradeGetAccountCount(nullptr));
}

TEST_F(SessionTest, LoginCompletesAccountsWithTheirSalesAndLimits) {
  Start();
  LogIn(kUserA);
  CTSObject* ts = TheTradeObj().TSObject();
  const CTSObject::AccountRef stock = ts->FindAccount("9801-1234567", kUserA, 1);
  ASSERT_NE(nullptr, stock);
  EXPECT_NE('\0', stock->Sales[0]) << "the sales person is asked for at login";
  const CTSObject::AccountRef hk = ts->FindAccount("9801-7777777", kUserA, 3);
  ASSERT_NE(nullptr, hk);
  EXPECT_EQ('\0', hk->Sales[0]) << "Hong Kong accounts have no sales query";
  // The permit answer set the order limits of the fixture.
  COrderLimitMgr* limits = TheTradeObj().GetOrderLimitMgr();
  ASSERT_NE(nullptr, limits);
  // The limits are looked up by account and type: 20 for A's stock account and 50 for the futures
  // account.
  EXPECT_EQ(20, limits->GetLimit("9801-1234567", 1));
  EXPECT_EQ(50, limits->GetLimit("F0201-7654321", 2));
}

TEST_F(SessionTest, AccountsSharingAMessageServerGiveOneRecord) {
  Start();
  LogIn(kUserB);
  EXPECT_EQ(1, ZamoTradeConnect(kUserB));
  CTSObject* ts = TheTradeObj().TSObject();
  const MsgServerRec* server = ts->FindMsgServer("MSG-S1");
  ASSERT_NE(nullptr, server);
  // Both of B's accounts name MSG-S1, which gives one server record with two users rather than two
  // records.
  EXPECT_EQ(2, server->users);
  // One of the two accounts has no MsgKey and joins the group named by its AID.
  const bool by_aid = ts->FindMsgGroup("MSG-S1", "9801-2222222") != nullptr ||
                      ts->FindMsgGroup("MSG-S1", "9801-3333333") != nullptr;
  EXPECT_TRUE(by_aid);
  ZamoTradeDisconnect(kUserB);
  // Disconnect removes the server record and its groups along with the user.
  EXPECT_EQ(nullptr, ts->FindMsgServer("MSG-S1"));
  EXPECT_EQ(nullptr, ts->FindMsgGroup("MSG-S1", "9801-2222222"));
}

TEST_F(SessionTest, LoginAskingForSymbolTablesDownloadsAndAnnouncesBoth) {
  Start();
  EventLog tables;
  ASSERT_EQ(1, ZamoTradeAddNotify(&tables));
  CTSObject* ts = TheTradeObj().TSObject();
  CTSRequest request;
  request.SetLoginRequest(kUserA, kPassword);
  long code = 0;
  std::string message;
  // The last argument of Login asks for the symbol tables. The paths then arrive as event 10,
  // stock first and futures second.
  ASSERT_EQ(1, ts->Login(&request, &code, &message, kUserA, 1)) << message;
  ASSERT_NE(nullptr, ts->SymbolTblMgr());
  const std::vector<std::string> paths = tables.WaitFor(10, 2);
  ZamoTradeRemoveNotify(&tables);
  ASSERT_EQ(2u, paths.size());
  // Whether the cache was fresh or downloaded, both tables end up in memory.
  EXPECT_NE(std::string::npos, paths[0].find("Stock.xml")) << paths[0];
  EXPECT_NE(std::string::npos, paths[1].find("Future.xml")) << paths[1];
  // Each event names the file the table was kept in, where it really is.
  for (const std::string& path : paths) {
    EXPECT_TRUE(std::filesystem::is_regular_file(path)) << path;
  }
  // The lower bounds on the counts show that each table was really parsed, not just announced.
  EXPECT_GT(ts->SymbolTblMgr()->Count(CSymbolTblMgr::kStockTable), 1000u);
  EXPECT_GT(ts->SymbolTblMgr()->Count(CSymbolTblMgr::kFutureTable), 10000u);
}

TEST_F(SessionTest, TwoLoginsAtOnceAskingForSymbolTablesMakeOneManager) {
  // Permits off, so that the two logins share nothing but the symbol tables' start.
  for (int round = 0; round < 3; ++round) {
    Start("sim:" + std::string(OKAPA_TEST_DATA) + "/sim/no_permit_fixture.xml");
    CTSObject* ts = TheTradeObj().TSObject();
    // CreatedCount is read before the logins, so the check below counts only managers made in this
    // round.
    const uint64_t made_before = CSymbolTblMgr::CreatedCount();
    std::atomic<int> waiting{2};
    int results[2] = {0, 0};
    std::string messages[2];
    auto login = [&](int i, const char* uid) {
      CTSRequest request;
      request.SetLoginRequest(uid, kPassword);
      long code = 0;
      // Both logins leave the gate together.
      --waiting;
      while (waiting.load() > 0) std::this_thread::yield();
      results[i] = ts->Login(&request, &code, &messages[i], uid, 1);
    };
    std::thread a(login, 0, kUserA);
    std::thread b(login, 1, kUserB);
    a.join();
    b.join();
    ASSERT_EQ(1, results[0]) << messages[0];
    ASSERT_EQ(1, results[1]) << messages[1];
    EXPECT_NE(nullptr, ts->SymbolTblMgr());
    EXPECT_EQ(made_before + 1, CSymbolTblMgr::CreatedCount()) << "round " << round;
    // Each round shuts the library down, so the next Start begins without a symbol table manager.
    ZamoTradeFini();
  }
}

TEST_F(SessionTest, TradeDateJoinsStockAndHongKongTexts) {
  Start();
  std::string dates = "untouched";
  ASSERT_EQ(1, ZamoTrade_GetTDate(dates));
  // The result starts at "<Info><TDate>" although the string held "untouched", so the export
  // replaces the text instead of appending to it.
  EXPECT_EQ(0u, dates.find("<Info><TDate>")) << dates;
  EXPECT_NE(std::string::npos, dates.find("<Group")) << dates;
  // Exactly one closing </Info>, together with a Group element, shows that the stock and Hong Kong
  // texts were merged into one element.
  EXPECT_EQ(1u, [&] {
    size_t n = 0;
    for (size_t at = dates.find("</Info>"); at != std::string::npos; at = dates.find("</Info>", at + 1)) ++n;
    return n;
  }()) << "one Info element: " << dates;
}

TEST_F(SessionTest, AidLookupListsTheUsersAccounts) {
  Start();
  if (okapa::Settings::Instance().HttpCaFile().empty()) {
    GTEST_SKIP() << "this build's simulator serves no https";
  }
  std::string aids = "x";
  ASSERT_EQ(1, ZamoTradeGetAIDByUID(kUserB, aids));
  // Unlike the trade date, this export appends: the "x" that was already there stays at the front.
  // Each account then adds "-AID,AID|".
  EXPECT_EQ("x|-9801-2222222,9801-2222222|-9801-3333333,9801-3333333|", aids);
  std::string unknown;
  ASSERT_EQ(1, ZamoTradeGetAIDByUID("Z000000000", unknown));
  // An unknown user still returns 1, with the error carried in the text.
  EXPECT_NE(std::string::npos, unknown.find("[ErrCode:")) << unknown;
}

TEST_F(SessionTest, LogPathCanOnlyBeChosenBeforeStartUp) {
  std::string error;
  // An empty path returns 1 with a warning and leaves the log path at folder_.
  EXPECT_EQ(1, ZamoTradeSetLogPath("", error));
  EXPECT_EQ("Warn: Set Use Default Setting", error);
  EXPECT_EQ(folder_.string(), TheTradeObj().LogPath()) << "an empty text changes nothing";
  const std::string other = (folder_ / "other").string();
  error = "untouched";
  EXPECT_EQ(1, ZamoTradeSetLogPath(other.c_str(), error));
  EXPECT_EQ("untouched", error);
  Start();
  // After Start the call returns 0 and reports an error, and the path chosen before Start stays in
  // force.
  EXPECT_EQ(0, ZamoTradeSetLogPath(folder_.string().c_str(), error));
  EXPECT_EQ("Error: SetLogPath Must Before Init", error);
  EXPECT_EQ(other, TheTradeObj().LogPath());
}

TEST_F(SessionTest, InitTwoAndFiniTwoDoEverythingInOneCall) {
  CountingNotify sink;
  long code = 0;
  std::string message;
  // Init2 with an empty first argument starts the library, logs the user in, connects them (MSG-F1
  // exists) and registers the sink, all in one call.
  ASSERT_EQ(1, ZamoTradeInit2("", kUserA, kPassword, code, message, &sink));
  EXPECT_EQ(3, ZamoTradeGetAccountCount(kUserA));
  EXPECT_NE(nullptr, TheTradeObj().TSObject()->FindMsgServer("MSG-F1"));
  const CNotifyMsg probe(7, "probe");
  TheTradeObj().Notify().Dispatch(probe);
  EXPECT_EQ(1, sink.count.load()) << "Init2 registered the sink";
  // Fini2 both shuts the library down and removes the sink, so a second probe is no longer
  // counted.
  ZamoTradeFini2(kUserA, &sink);
  EXPECT_EQ(0, TheTradeObj().IsInited());
  TheTradeObj().Notify().Dispatch(probe);
  EXPECT_EQ(1, sink.count.load()) << "the sink went with Fini2";

  // A failing login leaves the library started, with the sink registered.
  EXPECT_EQ(0, ZamoTradeInit2("", kUserA, "wrong", code, message, &sink));
  EXPECT_EQ(1, TheTradeObj().IsInited());
  TheTradeObj().Notify().Dispatch(probe);
  EXPECT_EQ(2, sink.count.load());
  ZamoTradeRemoveNotify(&sink);
}

TEST_F(SessionTest, ShutDownReleasesEveryWaitingCallAtOnce) {
  Start("sim:" + std::string(OKAPA_TEST_DATA) + "/sim/drop_fixture.xml");
  constexpr int kCallers = 4;
  std::vector<std::thread> callers;
  std::atomic<int> finished{0};
  for (int i = 0; i < kCallers; ++i) {
    callers.emplace_back([&finished] {
      std::string dates;
      ZamoTrade_GetTDate(dates);  // its trade-date call never completes
      ++finished;
    });
  }
  CTSObject* ts = TheTradeObj().TSObject();
  const auto deadline = std::chrono::steady_clock::now() + kBound;
  // The wait is bounded by kBound, so if the calls never become pending, the ASSERT below fails
  // instead of spinning for ever.
  while (ts->PendingCount() < static_cast<size_t>(kCallers) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  ASSERT_EQ(static_cast<size_t>(kCallers), ts->PendingCount());
  const auto start = std::chrono::steady_clock::now();
  // The time is measured from here, so only Fini's release of the four blocked calls counts toward
  // kBound, not the earlier wait.
  ZamoTradeFini();
  for (std::thread& caller : callers) caller.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, kBound);
  EXPECT_EQ(kCallers, finished.load());
  EXPECT_EQ(0, TheTradeObj().IsInited());
}

}  // namespace
