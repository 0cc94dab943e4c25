// The futures and options requests and the results that answer them.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "refdata/order_limit_mgr.h"
#include "request/request_fixtures.h"
#include "request/ts_request.h"
#include "result/account_key.h"
#include "result/log_capture.h"
#include "result/result_fields.h"
#include "result/result_test_helpers.h"
#include "result/result_tfx.h"
#include "result/tfx_request.h"

namespace {

using okapa::testing_result::Rec;

using okapa::testing_request::MakeRecord;

// What one filler must have put into its request.
struct FillerCase {
  const char* name;
  // Runs one filler on the given request and returns what it returns: the tests expect 1 for a
  // real request and 0 for nullptr.
  std::function<int(CTSRequest*)> fill;
  // The m_nSubCmd and m_nUseCache values the filler must set; m_nCmd must be 4 in every case.
  int sub_cmd;
  int use_cache;
  // The exact lists that GetParams()->params() and extras() must hold, compared in order, so a
  // missing, extra or reordered entry fails the case.
  std::vector<std::string> params;
  std::vector<std::string> extras;
};

// Built once, on the first call, as a function-local static, and shared by both filler tests so
// that every case is checked both for filling and for refusing nullptr.
const std::vector<FillerCase>& FillerCases() {
  // The query cases show the cache rule: a last argument of 1 sets m_nUseCache to 0, and 0, 2 or
  // -1 set it to 1, as does open interest with 5; a one-order query's fourth param is "0," plus
  // the id when an id is given, otherwise "1," plus the number, and empty when both are empty.
  static const std::vector<FillerCase> kCases = {
      {"new order, two legs, pre-order",
       [](CTSRequest* r) {
         // A new order puts each argument into params as text, except that the twelfth param is
         // "0" whatever the last argument is, and a constant "6" ends the list; the last argument
         // 1 shows up only as "YES" in extras, next to the two symbols.
         return MakeTFXNewOrderReq(r, 20261213, 1, "TXFL6", 1, 2, "17250.5", 3, 0, 1, "TXFA7", 2,
                                   1);
       },
       1,
       0,
       {"20261213", "1", "TXFL6", "1", "2", "17250.5", "3", "0", "1", "TXFA7", "2", "0", "6"},
       {"YES", "TXFL6", "TXFA7"}},
      {"new order, one leg, not a pre-order",
       [](CTSRequest* r) {
         // An empty price and the negative seventh argument pass through as "" and "-5"; a last
         // argument of 2 gives "NO", as 0 does in the next case.
         return MakeTFXNewOrderReq(r, 20261214, 0, "MXFL6", 2, 1, "", -5, 1, 0, "", 0, 2);
       },
       1,
       0,
       {"20261214", "0", "MXFL6", "2", "1", "", "-5", "1", "0", "", "0", "0", "6"},
       {"NO", "MXFL6", ""}},
      {"new order, pre-order flag 0",
       [](CTSRequest* r) {
         // Each nullptr string argument comes out as an empty string in both lists.
         return MakeTFXNewOrderReq(r, 1, 2, nullptr, 3, 4, nullptr, 5, 6, 7, nullptr, 8, 0);
       },
       1,
       0,
       {"1", "2", "", "3", "4", "", "5", "6", "7", "", "8", "0", "6"},
       {"NO", "", ""}},
      {"modify, type 2 changes the price",
       [](CTSRequest* r) {
         // Modify: params hold the first nine arguments, then the constants "6" and "3", then the
         // tenth to twelfth. Extras hold the two symbols, then "1" for type 2 ("0" in the other
         // cases), arguments fifteen to eighteen, the price printed with six decimals, then the
         // nineteenth and tenth arguments. Type 2 also selects sub command 48.
         return MakeTFXModifyOrderReq(r, 2, 20261213, "OID9", "k0012", 0, 1, 4, 1, 0, 4,
                                      "17300", 2, "TXFL6", "TXFA7", 1, 2, 0, 1, 5, "15.5");
       },
       48,
       0,
       {"2", "20261213", "OID9", "k0012", "0", "1", "4", "1", "0", "6", "3", "4", "17300", "2"},
       {"TXFL6", "TXFA7", "1", "1", "2", "0", "1", "15.500000", "5", "4"}},
      {"modify, any other type",
       [](CTSRequest* r) {
         // Type 1 gives sub command 2 and "0" as the third extra; the empty price text stays empty
         // in params.
         return MakeTFXModifyOrderReq(r, 1, 20261213, "", "k0013", 2, 0, 3, 0, 1, 24, "",
                                      0, "MXFL6", "", 2, 0, 1, 0, 3, "7");
       },
       2,
       0,
       {"1", "20261213", "", "k0013", "2", "0", "3", "0", "1", "6", "3", "24", "", "0"},
       {"MXFL6", "", "0", "2", "0", "1", "0", "7.000000", "3", "24"}},
      {"modify, price that is not a number",
       [](CTSRequest* r) {
         // A price text that is not a number is printed as 0.000000, and type 0 is handled like
         // type 1.
         return MakeTFXModifyOrderReq(r, 0, 1, nullptr, nullptr, 0, 0, 0, 0, 0, 0, nullptr, 0,
                                      nullptr, nullptr, 0, 0, 0, 0, 0, "abc");
       },
       2,
       0,
       {"0", "1", "", "", "0", "0", "0", "0", "0", "6", "3", "0", "", "0"},
       {"", "", "0", "0", "0", "0", "0", "0.000000", "0", "0"}},
      {"order query, forced",
       [](CTSRequest* r) { return MakeTFXQueryOrderReq(r, 3, 1); },
       15,
       0,
       {"3", "", "0", "", ""},
       {}},
      {"order query, cache allowed",
       [](CTSRequest* r) { return MakeTFXQueryOrderReq(r, 0, 2); },
       15,
       1,
       {"0", "", "0", "", ""},
       {}},
      {"one order by id (the id wins over the number)",
       [](CTSRequest* r) { return MakeTFXQueryOneOrderReq(r, 1, "OID7", "k0001", 0); },
       3,
       1,
       {"1", "", "0", "0,OID7", ""},
       {}},
      {"one order by number",
       [](CTSRequest* r) { return MakeTFXQueryOneOrderReq(r, 2, "", "k0001", 1); },
       3,
       0,
       {"2", "", "0", "1,k0001", ""},
       {}},
      {"one order named by nothing",
       [](CTSRequest* r) { return MakeTFXQueryOneOrderReq(r, 0, nullptr, "", -1); },
       3,
       1,
       {"0", "", "0", "", ""},
       {}},
      {"match query",
       [](CTSRequest* r) { return MakeTFXQueryMatchReq(r, 1); },
       4,
       0,
       {"", ""},
       {}},
      {"match query, cache allowed",
       [](CTSRequest* r) { return MakeTFXQueryMatchReq(r, 0); },
       4,
       1,
       {"", ""},
       {}},
      {"open interest",
       [](CTSRequest* r) { return MakeTFXQueryOIReq(r, 20261213, 5); },
       7,
       1,
       {"20261213"},
       {}},
  };
  return kCases;
}

// Each case starts from a fresh request and checks every field the filler owns: command 4, sub
// command, cache flag, empty m_strAPI, a single param list and no param sets.
TEST(TFXRequestFillers, CommandCacheFlagAndEveryParameter) {
  for (const FillerCase& c : FillerCases()) {
    SCOPED_TRACE(c.name);
    CTSRequest request;
    // A value left over from earlier use must not leak into the request.
    request.m_nExecDelayTime = 9;
    ASSERT_EQ(c.fill(&request), 1);
    EXPECT_EQ(request.m_nCmd, 4);
    EXPECT_EQ(request.m_nSubCmd, c.sub_cmd);
    EXPECT_EQ(request.m_nUseCache, c.use_cache);
    EXPECT_TRUE(request.m_strAPI.empty());
    EXPECT_EQ(request.GetParamSets(), nullptr);
    ASSERT_NE(request.GetParams(), nullptr);
    EXPECT_EQ(request.GetParams()->params(), c.params);
    EXPECT_EQ(request.GetParams()->extras(), c.extras);
    // Only the open-interest filler (sub command 7) resets the delay to 0; every other filler must
    // leave the preset 9 untouched.
    EXPECT_EQ(request.m_nExecDelayTime, c.sub_cmd == 7 ? 0 : 9);
  }
}

// Each filler must detect nullptr and return 0 instead of writing through it.
TEST(TFXRequestFillers, NullRequestIsRefused) {
  for (const FillerCase& c : FillerCases()) {
    EXPECT_EQ(c.fill(nullptr), 0) << c.name;
  }
}

// ---- Results ----

const char kInternalError[] = "<rc=0|err=9001|msg=Internal Error>";

// Loads a fixture answer by file name from the result_tfx set of test documents.
std::string ReadDocument(const std::string& name) {
  return okapa::testing_result::ReadResultDocument("result_tfx", name);
}

// The registered accounts: a futures account "F555", and a stock account of the same ID
// that futures results must neither key nor count.
class Directory : public okapa::testing_result::AccountList {
 public:
  // Both records belong to user U1 and account F555; the third argument, 2 for futures and 1 for
  // stock, is the kind that Limit and CanOrder also key on.
  Directory() : AccountList({MakeRecord("U1", "F555", 1), MakeRecord("U1", "F555", 2)}) {}
};

class TFXResultTest : public ::testing::Test {
 public:
  // The code under test finds the directory and the limit registry through these process-wide
  // setters, so they point at this fixture's members for the length of the test.
  void SetUp() override {
    okapa::SetAccountDirectory(&directory_);
    okapa::SetOrderLimitRegistry(&registry_);
  }
  void TearDown() override {
    // Both are cleared before the members are destroyed, so no later test reaches this fixture's
    // objects.
    okapa::SetOrderLimitRegistry(nullptr);
    okapa::SetAccountDirectory(nullptr);
  }

  // The output ResultClass writes for a call (cmd, subCmd) of account "F555" answered with
  // the document of file.
  template <typename ResultClass>
  std::string Format(int subCmd, const std::string& file, int cmd = 4) {
    // Builds a request for account F555 of kind 2, parses the fixture into it (which must return
    // 1), and runs FormatResult with the given result class.
    CTSRequest request;
    AccInfo account = MakeRecord("U1", "F555", 2);
    request.AddAccount(&account);
    request.m_nCmd = cmd;
    request.m_nSubCmd = subCmd;
    EXPECT_EQ(request.ParseResult(ReadDocument(file).c_str()), 1) << file;
    // Seeded with "stale" so that an exact match with the expected text shows FormatResult
    // replaces the output instead of appending to it.
    std::string out = "stale";
    okapa::FormatResult<ResultClass>(request, out);
    return out;
  }

  // Counts orders of the accounts "F555" (futures and stock) until they reach limit.
  void Limit(int limit) {
    // Limits are kept per account and kind; the stock limit of 1 shows whether a futures result
    // wrongly counts against the stock entry.
    registry_.SetLimit("F555", 2, limit);
    registry_.SetLimit("F555", 1, 1);
  }
  // CanOrder returns 1 while the counted orders stay below the limit; with a limit of 1, one
  // counted order makes it 0.
  bool FutOptMayOrder() const { return registry_.CanOrder("F555", 2) == 1; }
  bool StockMayOrder() const { return registry_.CanOrder("F555", 1) == 1; }

  Directory directory_;
  COrderLimitMgr registry_;
};

TEST_F(TFXResultTest, OrderWritesItsRecordForNewAndModifiedOrdersAndCountsIt) {
  const std::string expected = "<rc=1|count=1|ServerTime=20261213 084500>" +
                               Rec({"1", "OID1", "t2", "NO3", "4", "5", "t&bar;6", "t7"});
  // Sub commands 1, 2 and 48 all reach the order class; each pass records the same order, so the
  // count stays at one, which fills the futures limit while the stock entry stays free.
  for (int subCmd : {1, 2, 48}) {
    SCOPED_TRACE(subCmd);
    Limit(1);
    EXPECT_EQ(Format<CResultTFXOrder>(subCmd, "order.xml"), expected);
    EXPECT_FALSE(FutOptMayOrder());
    EXPECT_TRUE(StockMayOrder());
  }
}

TEST_F(TFXResultTest, OrderIsCountedUnderItsIdReplacingItsNumber) {
  Limit(1);
  registry_.RecordOrder("F555", 2, "NO3", "");  // a pushed report named it by its number
  // The reply's record holds both OID1 and NO3, as in the expected record of the previous test.
  Format<CResultTFXOrder>(1, "order.xml");
  EXPECT_FALSE(FutOptMayOrder());
  // Counted once, under input F1: forgetting that key alone frees the account.
  registry_.ForgetOrder("F555", 2, "OID1", "");
  EXPECT_TRUE(FutOptMayOrder());
}

TEST_F(TFXResultTest, FailedResultGivesTheDocumentsErrorForEveryClass) {
  // LogCapture collects log lines for its lifetime; Count matches both the level and the exact
  // text.
  okapa::LogCapture log;
  const std::string expected = "<rc=0|err=-5|msg=bad(E1)>";
  // Each class turns the failed document into the same envelope: its code, then its description
  // with the error code in parentheses.
  EXPECT_EQ(Format<CResultTFXOrder>(1, "failed.xml"), expected);
  EXPECT_EQ(Format<CResultTFXQueryOrder>(15, "failed.xml"), expected);
  EXPECT_EQ(Format<CResultTFXQueryMatch>(4, "failed.xml"), expected);
  EXPECT_EQ(Format<CResultTFXQueryOI>(7, "failed.xml"), expected);
  for (const char* name : {"CResultTFXOrder", "CResultTFXQueryOrder", "CResultTFXQueryMatch",
                           "CResultTFXQueryOI"}) {
    EXPECT_EQ(log.Count(8, std::string(name) + "::Init() Result was failed."), 1) << name;
  }
}

TEST_F(TFXResultTest, CommandsAClassDoesNotAnswerAbortWithTheInternalError) {
  struct Case {
    std::function<std::string(TFXResultTest*)> format;
    const char* line;
  };
  // The cases cover a wrong sub command (a query code sent to the order class), a wrong command
  // with a valid sub command, and a wrong sub or main command for each query class.
  const Case kCases[] = {
      {[](TFXResultTest* t) { return t->Format<CResultTFXOrder>(3, "order.xml"); },
       "CResultTFXOrder::Init() Invalid CmdID."},
      {[](TFXResultTest* t) { return t->Format<CResultTFXOrder>(1, "order.xml", 2); },
       "CResultTFXOrder::Init() Invalid CmdID."},
      {[](TFXResultTest* t) { return t->Format<CResultTFXQueryOrder>(11, "query_order.xml"); },
       "CResultTFXQueryOrder::Init() Invalid CmdID."},
      {[](TFXResultTest* t) { return t->Format<CResultTFXQueryMatch>(5, "query_match.xml"); },
       "CResultTFXQueryMatch::Init() Invalid CmdID."},
      {[](TFXResultTest* t) { return t->Format<CResultTFXQueryOI>(7, "query_oi.xml", 5); },
       "CResultTFXQueryOI::Init() Invalid CmdID."},
  };
  for (const Case& c : kCases) {
    // A fresh capture for each case keeps each count to one call.
    okapa::LogCapture log;
    EXPECT_EQ(c.format(this), kInternalError) << c.line;
    EXPECT_EQ(log.Count(8, c.line), 1) << c.line;
  }
}

TEST_F(TFXResultTest, OrderWithoutAUsableRecordAbortsAndCountsNothing) {
  Limit(1);
  {
    okapa::LogCapture log;
    // A document with no records and one whose record lacks input F0 must both abort with the
    // internal error.
    EXPECT_EQ(Format<CResultTFXOrder>(2, "no_records.xml"), kInternalError);
    EXPECT_EQ(log.Count(8, "CResultTFXOrder::Init() RecordCount < 1."), 1);
  }
  {
    okapa::LogCapture log;
    EXPECT_EQ(Format<CResultTFXOrder>(1, "order_no_f0.xml"), kInternalError);
    EXPECT_EQ(log.Count(8, "CResultTFXOrder::Init() ParseOrder fail."), 1);
  }
  // With a limit of 1 the futures entry still allows an order, so neither failure recorded one.
  EXPECT_TRUE(FutOptMayOrder());
}

TEST_F(TFXResultTest, NoResultDocumentAbortsEveryClass) {
  // The request holds neither a parsed document nor an account, so every class must abort.
  CTSRequest request;
  std::string out;
  okapa::FormatResult<CResultTFXOrder>(request, out);
  EXPECT_EQ(out, kInternalError);
  // Cleared so that the second check does not depend on the first call's output.
  out.clear();
  okapa::FormatResult<CResultTFXQueryOI>(request, out);
  EXPECT_EQ(out, kInternalError);
}

// Helpers for long expected rows: runs of "0" or of "".
std::vector<std::string> Zeros(int n) { return std::vector<std::string>(n, "0"); }
std::vector<std::string> Empties(int n) { return std::vector<std::string>(n, ""); }

// Concatenates the parts, in order, into one field list.
std::vector<std::string> Join(std::vector<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

TEST_F(TFXResultTest, OrderQueryWritesEveryFieldByItsTable) {
  // The first field is the account key, built from the ID F555 and kind 2.
  const std::string record0 =
      Rec({"OKAPA_F555_2", "00z", "N&lt;2", "K3", "4", "05z", "09z", "7", "08z", "09z",
           "10", "11", "012z", "13", "14", "15", "16", "17", "18", "19", "20", "7", "022z",
           "023z", "024z", "25", "26", "27", "28", "029z", "030z", "031z", "032z", "B", "34",
           "35", "036z", "37", "38", "2", "039z", "040z"});
  // The second record's account is not in the directory, so its own text "nobody" is written
  // instead of a key, and " 9" keeps its leading blank.
  const std::string record1 =
      Rec(Join({{"nobody", " 9", "", "K9", "0", "", "", "0", "", "", "0", "0", ""},
                Zeros(8),
                {"0", "", "", "", "-1", "0", "0", "0", "", "", "", "", "B", "0", "0", "", "0",
                 "0", "1", "", ""}}));
  EXPECT_EQ(Format<CResultTFXQueryOrder>(3, "query_order.xml"),
            "<rc=1|count=2|ServerTime=20261213 090100>" + record0 + record1);
}

TEST_F(TFXResultTest, FullOrderQueryRecountsTheAccountAndOneOrderQueryAddsToIt) {
  // Two orders counted before; the full list names one of them (K3) and one of another
  // account, so afterwards the futures account has one order counted.
  Limit(2);
  registry_.RecordOrder("F555", 2, "OLD", "");
  registry_.RecordOrder("F555", 2, "K3", "");
  // A full order list (sub command 15) rebuilds the account's counted set: OLD, which is absent
  // from the list, is dropped and K3 stays, leaving one order against a limit of two.
  Format<CResultTFXQueryOrder>(15, "query_order.xml");
  EXPECT_TRUE(FutOptMayOrder());
  EXPECT_TRUE(StockMayOrder());

  // The same reply to a one-order query keeps what was counted.
  registry_.RecordOrder("F555", 2, "OLD", "");
  // A one-order reply (sub command 3) only adds: OLD counted again plus K3 makes two, which
  // reaches the limit.
  Format<CResultTFXQueryOrder>(3, "query_order.xml");
  EXPECT_FALSE(FutOptMayOrder());
}

TEST_F(TFXResultTest, OrderQueryCountsEachOrderUnderItsOwnAccountAndInputF3) {
  // A limit of 1 for the unregistered account shows that its order is counted under that account
  // and not under F555.
  registry_.SetLimit("nobody", 2, 1);
  Limit(1);
  Format<CResultTFXQueryOrder>(15, "query_order.xml");
  EXPECT_EQ(registry_.CanOrder("nobody", 2), 0);
  EXPECT_FALSE(FutOptMayOrder());
  // Forgetting K3 frees F555, so its order was counted under K3 alone.
  registry_.ForgetOrder("F555", 2, "K3", "");
  EXPECT_TRUE(FutOptMayOrder());
}

// The match's account is sent in lower case: its key carries the ID as registered.
TEST_F(TFXResultTest, MatchQueryWritesEveryFieldByItsTable) {
  // As with orders, the first field is the key; the second record has an empty first field, and
  // both records end with "S".
  const std::string record0 =
      Rec({"OKAPA_F555_2", "00z", "1", "02z", "03z", "4", "5", "06z", "7", "8", "9", "010z",
           "011z", "12", "013z", "14", "015z", "16", "017z", "018z", "019z", "021z", "022z",
           "023z", "S"});
  const std::string record1 =
      Rec({"", "M2", "0", "", "", "0", "0", "", "0", "0", "0", "", "", "0", "", "0", "", "0",
           "", "", "", "", "", "", "S"});
  Limit(1);
  EXPECT_EQ(Format<CResultTFXQueryMatch>(4, "query_match.xml"),
            "<rc=1|count=2|ServerTime=20261213 090200>" + record0 + record1);
  // A match query counts nothing: with a limit of 1 the futures account may still order
  // afterwards.
  EXPECT_TRUE(FutOptMayOrder());
}

TEST_F(TFXResultTest, OpenInterestKeepsEveryPositionWithItsConversion) {
  // Both positions are written, the second with "-3" as its first field and its other columns
  // empty or zero.
  const std::string record0 =
      Rec({"0",    "01z",  "02z",  "3",    "04z",  "05z",  "6",    "7",    "08z",
           "9",    "010z", "011z", "12",   "13",   "014z", "15",   "016z", "017z",
           "18",   "019z", "020z", "021z", "022z", "023z", "24",   "25",   "26",
           "27",   "28",   "29",   "30",   "B",    "032z", "033z", "34"});
  const std::string record1 = Rec(Join({{"-3", "", "", "0", "", "", "0", "0", "", "0", "", "",
                                         "0", "0", "", "0", "", "", "0"},
                                        Empties(5),
                                        Zeros(7),
                                        {"", "", "", "2"}}));
  EXPECT_EQ(Format<CResultTFXQueryOI>(7, "query_oi.xml"),
            "<rc=1|count=2|ServerTime=20261213 090300>" + record0 + record1);
}

TEST_F(TFXResultTest, QueriesWithoutRecordsAnswerAnEmptyList) {
  // With no records the envelope holds only rc and ServerTime: no count item and no rows.
  const std::string expected = "<rc=1|ServerTime=20261213 084600>";
  EXPECT_EQ(Format<CResultTFXQueryOrder>(15, "no_records.xml"), expected);
  EXPECT_EQ(Format<CResultTFXQueryMatch>(4, "no_records.xml"), expected);
  EXPECT_EQ(Format<CResultTFXQueryOI>(7, "no_records.xml"), expected);
}

TEST(TFXTypedResultFactory, EveryFutOptCommandHasItsClass) {
  struct Row {
    int sub_cmd;
    bool (*is)(CResult*);
  };
  // For command 4, each sub command listed must yield its class; dynamic_cast checks the concrete
  // type.
  const Row kRows[] = {
      {1, [](CResult* r) { return dynamic_cast<CResultTFXOrder*>(r) != nullptr; }},
      {2, [](CResult* r) { return dynamic_cast<CResultTFXOrder*>(r) != nullptr; }},
      {48, [](CResult* r) { return dynamic_cast<CResultTFXOrder*>(r) != nullptr; }},
      {3, [](CResult* r) { return dynamic_cast<CResultTFXQueryOrder*>(r) != nullptr; }},
      {15, [](CResult* r) { return dynamic_cast<CResultTFXQueryOrder*>(r) != nullptr; }},
      {4, [](CResult* r) { return dynamic_cast<CResultTFXQueryMatch*>(r) != nullptr; }},
      {7, [](CResult* r) { return dynamic_cast<CResultTFXQueryOI*>(r) != nullptr; }},
  };
  for (const Row& row : kRows) {
    std::unique_ptr<CResult> typed = CreateTypedResult(4, row.sub_cmd);
    ASSERT_NE(typed, nullptr) << row.sub_cmd;
    EXPECT_TRUE(row.is(typed.get())) << row.sub_cmd;
  }
  // Sub commands without a class give nullptr, among them 11 and 5, which the query classes refuse
  // above.
  for (int subCmd : {0, 5, 6, 11, 46, 62}) EXPECT_EQ(CreateTypedResult(4, subCmd), nullptr);
}

}  // namespace
