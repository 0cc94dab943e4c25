// The stock vocabulary: the request fillers, the shared field conversions, the five stock
// result classes read through the result step, their failure paths and the orders they count.

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/ts_call_rec.h"
#include "refdata/order_limit_mgr.h"
#include "request/request_fixtures.h"
#include "request/ts_request.h"
#include "result/account_key.h"
#include "result/log_capture.h"
#include "result/result_fields.h"
#include "result/result_test_helpers.h"
#include "result/result_stock.h"
#include "result/stock_request.h"

namespace {

using okapa::testing_result::Rec;

using okapa::testing_request::MakeRecord;

// The exact text written when a result aborts. Malformed replies and an unanswered request must
// all produce it unchanged.
const char kInternalError[] = "<rc=0|err=9001|msg=Internal Error>";

// Fixtures live under the result_stock data folder; a missing one fails the test.
std::string ReadStockFixture(const std::string& name) {
  return okapa::testing_result::ReadResultDocument("result_stock", name);
}

// n copies of value, for runs of equal fields.
std::vector<std::string> Same(size_t n, const std::string& value) {
  return std::vector<std::string>(n, value);
}

// Concatenates the parts in order; for example Join({{"a"}, {"b", "c"}}) gives {"a", "b", "c"}.
std::vector<std::string> Join(std::vector<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// The accounts the trade service object would have registered; one stock account "S123".
class Directory : public okapa::testing_result::AccountList {
 public:
  // Type 1 is the stock type, so "S123" keys as "OKAPA_S123_1". "F555" is registered as type 2.
  Directory() : AccountList({MakeRecord("U1", "F555", 2), MakeRecord("U1", "S123", 1)}) {}
};

// A request for account "S123" answered with text, its output written by ResultClass.
template <typename ResultClass>
std::string Format(int subCmd, const std::string& text) {
  // The output starts as "stale" so a path that wrote nothing would show. Every case here expects
  // it to be replaced.
  CTSRequest request;
  AccInfo account = MakeRecord("U1", "S123", 1);
  request.AddAccount(&account);
  request.m_nCmd = 2;
  request.m_nSubCmd = subCmd;
  // Parsing must succeed even for failed and malformed replies, so the failures checked later come
  // from the result classes, not from the parser.
  EXPECT_EQ(request.ParseResult(text.c_str()), 1) << text;
  std::string out = "stale";
  okapa::FormatResult<ResultClass>(request, out);
  return out;
}

class StockResultTest : public ::testing::Test {
 protected:
  // Both globals are process-wide. TearDown clears them so no later test reaches this fixture's
  // members after they are destroyed.
  void SetUp() override {
    okapa::SetAccountDirectory(&directory_);
    okapa::SetOrderLimitRegistry(&registry_);
  }
  void TearDown() override {
    okapa::SetOrderLimitRegistry(nullptr);
    okapa::SetAccountDirectory(nullptr);
  }

  Directory directory_;
  COrderLimitMgr registry_;
};

// ---- Request fillers ----

struct FillerCase {
  // Printed through SCOPED_TRACE to name the case on failure.
  const char* name;
  std::function<int(CTSRequest*)> fill;
  int sub_cmd;
  int use_cache;
  // The positional parameters expected in order. Empty strings mark positions the filler leaves
  // blank.
  std::vector<std::string> params;
  std::vector<std::string> extras;
};

// Every filler must return 1, set Cmd 2 and leave the API text empty. The cases differ in SubCmd,
// cache flag and parameters.
TEST(StockFillerTest, EachFillerSetsItsCommandCacheFlagAndParameters) {
  const FillerCase kCases[] = {
      {"new order, trade type 5 sends broker and pay type, not the condition",
       [](CTSRequest* r) {
         // With trade type 5 the broker "9A00" and pay type 4 appear in the parameters, the
         // condition "ROD" becomes "", and the trailing 7 goes to the extras.
         return MakeSTKNewOrderReq(r, 20261213, 5, 2, 1, "2330", 1000, 3, "585.5", "9A00", 4, 7,
                                   "ROD");
       },
       1,
       0,
       {"20261213", "5", "2", "1", "2330", "1000", "3", "585.5", "0", "6", "9A00", "4", ""},
       {"7"}},
      {"new order, other trade types send the condition only",
       [](CTSRequest* r) {
         // With trade type 0 the broker and pay type are blanked and "IOC" is kept. A quantity of
         // -1 is passed through as "-1".
         return MakeSTKNewOrderReq(r, 20261213, 0, 0, 2, "1101", -1, 0, "", "9A00", 4, 0, "IOC");
       },
       1,
       0,
       {"20261213", "0", "0", "2", "1101", "-1", "0", "", "0", "6", "", "", "IOC"},
       {"0"}},
      {"modify of the price: SubCmd 62 and kind 2 even without quantity",
       [](CTSRequest* r) {
         // A price change gives kind "2" first and SubCmd 62. The extras carry the price with two
         // decimals ("12.5" becomes "12.50") and quantity 0.
         return MakeSTKModifyOrderReq(r, 20261213, 0, 1, "OID9", "N77", "2330", 1, 0, 5, 2, 0,
                                      "12.5", "2", 1, "new-cond", "ROD");
       },
       62,
       0,
       {"2", "20261213", "0", "1", "OID9", "N77", "2330", "1", "0", "5", "2", "0", "6", "12.5", "2",
        "ROD"},
       {"12.50", "0"}},
      {"modify without quantity cancels the rest: SubCmd 2, kind 1",
       [](CTSRequest* r) {
         // A null condition is written as "". The price "7" appears in the extras as "7.00".
         return MakeSTKModifyOrderReq(r, 1, 2, 3, "", "N1", "1101", 2, 0, 4, 0, 1, "7", "", 0,
                                      nullptr, "");
       },
       2,
       0,
       {"1", "1", "2", "3", "", "N1", "1101", "2", "0", "4", "0", "1", "6", "7", "", ""},
       {"7.00", "0"}},
      {"modify of the quantity: kind 0",
       [](CTSRequest* r) {
         // A quantity of 3 gives kind 0. The price text "abc" reads as zero, so the extras are
         // "0.00" and "3".
         return MakeSTKModifyOrderReq(r, 1, 2, 3, "O", "N", "S", 1, 3, 4, 0, 0, "abc", "", 0, "",
                                      "");
       },
       2,
       0,
       {"0", "1", "2", "3", "O", "N", "S", "1", "3", "4", "0", "0", "6", "abc", "", ""},
       {"0.00", "3"}},
      {"order query, forced",
       [](CTSRequest* r) { return MakeSTKQueryOrderReq(r, 1); },
       11,
       0,
       {"0", "", "0", "", "-1"},
       {}},
      {"order query, from the cache",
       [](CTSRequest* r) { return MakeSTKQueryOrderReq(r, 0); },
       11,
       1,
       {"0", "", "0", "", "-1"},
       {}},
      {"one order by id when both are given",
       [](CTSRequest* r) { return MakeSTKQueryOneOrderReq(r, 3, "OID1", "N1", 2); },
       46,
       1,
       {"3", "", "0", "0,OID1", "-1"},
       {}},
      {"one order by number",
       [](CTSRequest* r) { return MakeSTKQueryOneOrderReq(r, 0, "", "N1", 1); },
       46,
       0,
       {"0", "", "0", "1,N1", "-1"},
       {}},
      {"one order named by neither",
       [](CTSRequest* r) { return MakeSTKQueryOneOrderReq(r, 0, nullptr, "", -1); },
       46,
       1,
       {"0", "", "0", "", "-1"},
       {}},
      {"fills", [](CTSRequest* r) { return MakeSTKQueryMatchReq(r, 0); }, 4, 1, {"x", "", ""}, {}},
      {"positions, forced",
       [](CTSRequest* r) { return MakeSTKQueryPositionReq(r, 20261212, 1); },
       6,
       0,
       {"20261212"},
       {}},
  };
  // An ASSERT inside this loop ends the whole test, not just the current case.
  for (const FillerCase& c : kCases) {
    SCOPED_TRACE(c.name);
    CTSRequest request;
    ASSERT_EQ(c.fill(&request), 1);
    EXPECT_EQ(request.m_nCmd, 2);
    EXPECT_EQ(request.m_nSubCmd, c.sub_cmd);
    EXPECT_EQ(request.m_nUseCache, c.use_cache);
    EXPECT_EQ(request.m_strAPI, "");
    // Guards the dereference below; without params the remaining checks would crash.
    ASSERT_NE(request.GetParams(), nullptr);
    EXPECT_EQ(request.GetParams()->params(), c.params);
    EXPECT_EQ(request.GetParams()->extras(), c.extras);
  }
}

// ---- Conversions ----

TEST(ResultFieldsTest, ConversionsReadFieldsAsTheTablesSay) {
  // FieldText maps null to "". FieldInt skips leading spaces, takes one sign, stops at the first
  // non-digit ("12-3" gives 12) and clamps to the int range, so "99999999999" gives 2147483647.
  EXPECT_EQ(okapa::FieldText(nullptr), "");
  EXPECT_EQ(okapa::FieldText("a b"), "a b");

  EXPECT_EQ(okapa::FieldInt(nullptr), 0);
  EXPECT_EQ(okapa::FieldInt(""), 0);
  EXPECT_EQ(okapa::FieldInt("  -12x"), -12);
  EXPECT_EQ(okapa::FieldInt("+7"), 7);
  EXPECT_EQ(okapa::FieldInt("12-3"), 12);
  EXPECT_EQ(okapa::FieldInt("99999999999"), 2147483647);
  EXPECT_EQ(okapa::FieldInt("-99999999999"), -2147483647 - 1);

  const struct {
    const char* in;
    const char* flag;
  } kFlags[] = {{"1abc", "1"}, {"1", "1"}, {"0", "0"},    {"Y", "0"},
                {" 1", "0"},   {"", "0"},  {nullptr, "0"}};
  // Flag1 gives "1" only when the very first character is '1'. A leading space, "Y", empty text or
  // null all give "0".
  for (const auto& c : kFlags) {
    EXPECT_STREQ(okapa::Flag1(c.in), c.flag) << (c.in ? c.in : "(null)");
  }

  // Eq1 yields "1" only for the value 1; "01" reads as 1 first, and empty text reads as 0.
  EXPECT_STREQ(okapa::Eq1(okapa::FieldInt("01")), "1");
  EXPECT_STREQ(okapa::Eq1(okapa::FieldInt("2")), "0");
  EXPECT_STREQ(okapa::Eq1(okapa::FieldInt("")), "0");

  const struct {
    const char* in;
    char out;
  } kChars[] = {{" B ", 'B'}, {"B", 'B'},      {"66", 'B'},  {"322", 'B'}, {"\t7\n", '7'},
                {"", '\0'},   {nullptr, '\0'}, {"AB", '\0'}, {" | ", '|'}};
  // Surrounding whitespace is trimmed, and a single remaining character is kept as is, so "\t7\n"
  // gives '7'. Longer digit runs are read as a character code: "66" gives 'B', and so does "322",
  // since 322 - 256 = 66. Two letters, empty text or null give '\0'.
  for (const auto& c : kChars) {
    EXPECT_EQ(okapa::FieldChar(c.in), c.out) << (c.in ? c.in : "(null)");
  }

  EXPECT_EQ(okapa::NumberText(-42), "-42");
}

TEST_F(StockResultTest, AccountKeysNameTheRegisteredAccountOfTheType) {
  // The key uses the ID as registered ("S123"), not as given. Asking for the wrong type leaves the
  // text unchanged.
  EXPECT_EQ(okapa::FieldAccountKey("s123", okapa::kAccountTypeStock), "OKAPA_S123_1");
  EXPECT_EQ(okapa::FieldAccountKey("S123", okapa::kAccountTypeFutOpt), "S123");
  EXPECT_EQ(okapa::FieldAccountKey("f555", okapa::kAccountTypeFutOpt), "OKAPA_F555_2");
  EXPECT_EQ(okapa::FieldAccountKey(nullptr, okapa::kAccountTypeStock), "");
}

// A document whose record slots can be empty, which a parsed document never has.
class SparseDocument {
 public:
  // An empty text makes a null slot. Any other text is parsed as a one-record document, and its
  // first record is kept. docs_ owns the parsed documents so the stored record pointers stay
  // valid.
  explicit SparseDocument(const std::vector<std::string>& texts) {
    for (const std::string& text : texts) {
      if (text.empty()) {
        records_.push_back(nullptr);
        continue;
      }
      docs_.push_back(std::make_unique<CTSResult>());
      EXPECT_EQ(docs_.back()->Init(2, 4, text.c_str()), 1);
      CTSRecord* record = nullptr;
      EXPECT_EQ(docs_.back()->GetRecord(0, record), 1);
      records_.push_back(record);
    }
  }
  int GetRecordCount() const { return static_cast<int>(records_.size()); }
  // Returns 1 only for a non-null slot. There is no bounds check, so i must be below
  // GetRecordCount().
  int GetRecord(int i, CTSRecord*& out) const {
    out = records_[static_cast<size_t>(i)];
    return out != nullptr;
  }

 private:
  std::vector<std::unique_ptr<CTSResult>> docs_;
  std::vector<CTSRecord*> records_;
};

// The smallest answer the parser accepts with a single record of the given attributes.
std::string OneRecord(const std::string& attrs) {
  return "<Result><Data><Records><Record " + attrs + "/></Records></Data></Result>";
}

TEST(QueryRecordLoopTest, AMissingRecordLeavesItsOutputRecordEmptyAndIsLogged) {
  okapa::LogCapture log;
  SparseDocument doc({OneRecord("F0='a'"), "", OneRecord("F0='c'"), ""});
  COutputEnvelope envelope;
  const int written = okapa::WriteQueryRecords(doc, [&](CTSRecord& record, int i) {
    okapa::OutputRecordWriter out(envelope, i, record);
    out.Text(0);
  });
  // Only the two real records count as written.
  EXPECT_EQ(written, 2);
  std::string text;
  envelope.Write(text);
  // The null slot at index 1 leaves an empty "<>" between the written records. The trailing null
  // slot adds no record, and the count is 3.
  EXPECT_EQ(text, "<rc=1|count=3><F0=a><><F0=c>");
  // The shared loop logs under the CResultQueryOrder name at level 8, with the slot index in
  // brackets.
  EXPECT_EQ(log.Count(8, "CResultQueryOrder::Init() GetRecord fail. [1]"), 1);
  EXPECT_EQ(log.Count(8, "CResultQueryOrder::Init() GetRecord fail. [3]"), 1);

  // None of several records written is what the match and position queries refuse.
  SparseDocument empty({"", ""});
  // FAIL inside the callback proves it is never called for a null slot.
  EXPECT_EQ(okapa::WriteQueryRecords(empty, [](CTSRecord&, int) { FAIL(); }), 0);
  // A record count of 2 with none written aborts. No records at all, or at least one written,
  // passes.
  EXPECT_THROW(okapa::RequireSomeRecordWritten(2, 0), okapa::ResultAbort);
  EXPECT_NO_THROW(okapa::RequireSomeRecordWritten(0, 0));
  EXPECT_NO_THROW(okapa::RequireSomeRecordWritten(2, 1));
}

// ---- Result classes, field by field ----

TEST_F(StockResultTest, NewOrderWritesItsRecordAndCountsTheOrder) {
  // With a limit of one order, the written new order uses it up, so CanOrder then returns 0.
  registry_.SetLimit("S123", 1, 1);
  EXPECT_EQ(Format<CResultNewOrder>(1, ReadStockFixture("new_order.xml")),
            "<rc=1|count=1>" + Rec({"1", "42", "A0001", "ORD&bar;7"}));
  EXPECT_EQ(registry_.CanOrder("S123", 1), 0);
}

// SubCmd 2 and 62 give the same text. A sparse record writes "" for missing text fields and "0"
// for missing numbers.
TEST_F(StockResultTest, ModifyOrderWritesItsRecord) {
  const std::string expected =
      "<rc=1|count=1>" + Rec({"0", "a", "b&lt;", "c", "-7", "1", "x&equ;1", ""});
  EXPECT_EQ(Format<CResultModifyOrder>(2, ReadStockFixture("modify_order.xml")), expected);
  EXPECT_EQ(Format<CResultModifyOrder>(62, ReadStockFixture("modify_order.xml")), expected);
  EXPECT_EQ(Format<CResultModifyOrder>(2, OneRecord("F0='1' F5='2'")),
            "<rc=1|count=1>" + Rec({"1", "", "", "", "0", "0", "", ""}));
}

TEST_F(StockResultTest, OrderQueryWritesEveryRecordWithItsAccountKey) {
  const std::string first = Rec(Join({
      {"OKAPA_S123_1",
       "100",
       "101",
       "104",
       "103",
       "t2",
       "105",
       "t6",
       "107",
       "t8",
       "110",
       "111",
       "113",
       "114",
       "t16",
       "t20",
       "1",
       "0",
       "122",
       "125",
       "126",
       "123",
       "t28",
       "1",  // state 7 without the bits 2 and 4, for an order of kind 1
       "t30",
       "t18",
       "t15",
       "t27",
       "t19",
       "t33",
       "t34",
       "t35",
       "t36",
       "t37"},
  }));
  const std::string second = Rec(Join({
      {"nobody", "5", "0", "0", "0", "",  "0", "",  "0", "K2", "0", "0",
       "0",      "0", "",  "",  "0", "0", "0", "0", "0", "0",  "",  "7"},
      Same(10, ""),
  }));
  const std::string text = ReadStockFixture("query_order.xml");
  // The same formatting is expected for all three order-query SubCmds.
  for (int subCmd : {3, 11, 46}) {
    EXPECT_EQ(Format<CResultQueryOrder>(subCmd, text),
              "<rc=1|count=2|ServerTime=20261213 093000>" + first + second)
        << subCmd;
  }
}

// Unregistered accounts such as "zz" or an empty account pass through unchanged as the first
// field.
TEST_F(StockResultTest, MatchQueryWritesEveryRecord) {
  const std::string expected =
      "<rc=1|count=3|ServerTime=20261213 133000>" +
      Rec({"OKAPA_S123_1", "m0",  "201", "m2",  "203", "204", "m5",  "206", "m7", "m8", "m9",
           "m10",          "m11", "m12", "m14", "m15", "m16", "m17", "B",   "",   "m19"}) +
      Rec(Join({{"zz", "", "0", "", "0", "0", "", "0"}, Same(10, ""), {"B", "", ""}})) +
      Rec(Join({{"", "", "0", "", "0", "0", "", "0"}, Same(13, "")}));
  EXPECT_EQ(Format<CResultQueryMatch>(4, ReadStockFixture("query_match.xml")), expected);
}

TEST_F(StockResultTest, PositionQueryWritesDifferencesAndFlags) {
  const std::string expected =
      "<rc=1|count=2|ServerTime=20261213 133000>" +
      Rec({"5",   "p1",  "70",  "3",   "4",   "5",   "6",    "7",  "30", "2147483647",
           "10",  "11",  "12",  "13",  "14",  "1",   "-100", "17", "18", "19",
           "20",  "21",  "400", "23",  "24",  "25",  "26",   "27", "28", "0",
           "p31", "p32", "p33", "p34", "p35", "p36", "p37"}) +
      Rec(Join({{"0", ""}, Same(28, "0"), Same(7, "")}));
  EXPECT_EQ(Format<CResultQueryPosition>(6, ReadStockFixture("query_position.xml")), expected);
}

// Without records only rc and ServerTime are written; no count appears.
TEST_F(StockResultTest, QueriesWithoutRecordsAnswerAnEmptyList) {
  const std::string none = "<Result Code='0'><Data><ServerTime>T</ServerTime></Data></Result>";
  EXPECT_EQ(Format<CResultQueryOrder>(11, none), "<rc=1|ServerTime=T>");
  EXPECT_EQ(Format<CResultQueryMatch>(4, none), "<rc=1|ServerTime=T>");
  EXPECT_EQ(Format<CResultQueryPosition>(6, none), "<rc=1|ServerTime=T>");
}

// ---- Failures ----

TEST_F(StockResultTest, AFailedResultGivesItsErrorAndTheClassLogLine) {
  const std::string failed = ReadStockFixture("failed.xml");
  const struct {
    const char* line;
    std::function<std::string()> run;
  } kCases[] = {
      {"CResultNewOrder::Init() Result was failed.",
       [&] { return Format<CResultNewOrder>(1, failed); }},
      {"CResultModifyOrder::Init() Result was failed.",
       [&] { return Format<CResultModifyOrder>(2, failed); }},
      {"CResultQueryOrder::Init() Result was failed.",
       [&] { return Format<CResultQueryOrder>(11, failed); }},
      {"CResultQueryMatch::Init() Result was failed.",
       [&] { return Format<CResultQueryMatch>(4, failed); }},
      {"CResultQueryPosition::Init() Result was failed.",
       [&] { return Format<CResultQueryPosition>(6, failed); }},
  };
  // The limit is set so the final check can show that a failed new order does not use it up.
  registry_.SetLimit("S123", 1, 1);
  for (const auto& c : kCases) {
    okapa::LogCapture log;
    // The error code and message come from the failed document, not from the result class.
    EXPECT_EQ(c.run(), "<rc=0|err=-5|msg=bad(E1)>") << c.line;
    EXPECT_EQ(log.Count(8, c.line), 1) << c.line;
  }
  EXPECT_EQ(registry_.CanOrder("S123", 1), 1);
}

// Invalid CmdID cases give each class a SubCmd it does not accept. ParseOrder fails when F0 is
// empty or missing, unlike the sparse modify record above, which had F0.
TEST_F(StockResultTest, MalformedRepliesAbortWithTheInternalErrorAndTheirLogLines) {
  const std::string good = OneRecord("F0='1' F1='K'");
  const std::string none = "<Result Code='0'><Data><Records/></Data></Result>";
  const struct {
    const char* line;
    std::function<std::string()> run;
  } kCases[] = {
      {"CResultNewOrder::Init() Invalid CmdID.", [&] { return Format<CResultNewOrder>(2, good); }},
      {"CResultModifyOrder::Init() Invalid CmdID.",
       [&] { return Format<CResultModifyOrder>(1, good); }},
      {"CResultQueryOrder::Init() Invalid CmdID.",
       [&] { return Format<CResultQueryOrder>(4, good); }},
      {"CResultQueryMatch::Init() Invalid CmdID.",
       [&] { return Format<CResultQueryMatch>(6, good); }},
      {"CResultQueryPosition::Init() Invalid CmdID.",
       [&] { return Format<CResultQueryPosition>(11, good); }},
      {"CResultNewOrder::Init() RecordCount < 1.",
       [&] { return Format<CResultNewOrder>(1, none); }},
      {"CResultModifyOrder::Init() RecordCount < 1.",
       [&] { return Format<CResultModifyOrder>(62, none); }},
      {"CResultNewOrder::Init() ParseOrder fail.",
       [&] { return Format<CResultNewOrder>(1, OneRecord("F0='' F1='K'")); }},
      {"CResultModifyOrder::Init() ParseOrder fail.",
       [&] { return Format<CResultModifyOrder>(2, OneRecord("F1='x'")); }},
  };
  for (const auto& c : kCases) {
    okapa::LogCapture log;
    EXPECT_EQ(c.run(), kInternalError) << c.line;
    EXPECT_EQ(log.Count(8, c.line), 1) << c.line;
  }
  // A request that was never answered has no document: an abort without a log line.
  CTSRequest unanswered;
  std::string out;
  // No ParseResult was called, so there is no document and the result aborts.
  okapa::FormatResult<CResultQueryMatch>(unanswered, out);
  EXPECT_EQ(out, kInternalError);
  // A refused command counts nothing.
  registry_.SetLimit("S123", 1, 1);
  // SubCmd 2 is refused by the new-order class, and its order is not counted.
  EXPECT_EQ(Format<CResultNewOrder>(2, good), kInternalError);
  EXPECT_EQ(registry_.CanOrder("S123", 1), 1);
}

// ---- Order counting ----

TEST_F(StockResultTest, OrderQueriesCountOrdersAndTheFullListStartsAfresh) {
  // With a limit of 2: the new order counts 1, and the one-order query adds K1 to make 2. The full
  // list (11) resets the count to its single order. SubCmd 3 then adds like 46: K1 again stays at
  // 1, and K2 brings the count to 2.
  registry_.SetLimit("S123", 1, 2);
  const std::string order1 = OneRecord("F0='1' F8='K1' F20='B1' F21='S123'");
  const std::string order2 = OneRecord("F0='1' F8='K2' F21='S123'");

  // A one-order query adds to what new orders counted.
  Format<CResultNewOrder>(1, OneRecord("F0='1' F1='K0' F3='B0'"));
  EXPECT_EQ(registry_.CanOrder("S123", 1), 1);
  Format<CResultQueryOrder>(46, order1);
  EXPECT_EQ(registry_.CanOrder("S123", 1), 0);

  // The full list replaces the count with its own orders.
  Format<CResultQueryOrder>(11, order1);
  EXPECT_EQ(registry_.CanOrder("S123", 1), 1);
  // An order seen again under the same key is counted once.
  Format<CResultQueryOrder>(3, order1);
  EXPECT_EQ(registry_.CanOrder("S123", 1), 1);
  Format<CResultQueryOrder>(3, order2);
  EXPECT_EQ(registry_.CanOrder("S123", 1), 0);

  // Without a registry the results still write their output.
  okapa::SetOrderLimitRegistry(nullptr);
  // The missing F1 is written as "0" and the other fields as "".
  EXPECT_EQ(Format<CResultNewOrder>(1, OneRecord("F0='1'")),
            "<rc=1|count=1>" + Rec({"1", "0", "", ""}));
}

// ---- The factory and the request's output path ----

TEST_F(StockResultTest, AnAnswerForAStockCallIsWrittenWithTheCallsCookie) {
  // The factory must build a result for every stock SubCmd that has a result class.
  for (int subCmd : {1, 2, 62, 3, 11, 46, 4, 6}) {
    EXPECT_NE(CreateTypedResult(2, subCmd), nullptr) << subCmd;
  }
  CTSCallRec call(2, 1, 17, CTSCallRec::kOrder, 0);
  call.m_strAID = "S123";
  CTSRequest request;
  request.m_nCmd = 2;
  request.m_nSubCmd = 1;
  ASSERT_EQ(request.ParseResult(OneRecord("F0='1' F1='K' F2='9' F3='B'").c_str()), 1);
  std::string out;
  request.ToOutput(call, out);
  // The cookie 17 follows rc. The new-order output reorders the record, taking F0, F2, F1, F3 to
  // give "1", "9", "K", "B".
  EXPECT_EQ(out, "<rc=1|cookie=17|count=1>" + Rec({"1", "9", "K", "B"}));
}

}  // namespace
