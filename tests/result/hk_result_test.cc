// The Hong Kong stock vocabulary: the request fillers and the five HK result classes read
// through the result step, with their failure paths.

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "refdata/order_limit_mgr.h"
#include "request/request_fixtures.h"
#include "request/ts_request.h"
#include "result/account_key.h"
#include "result/hk_request.h"
#include "result/log_capture.h"
#include "result/result.h"
#include "result/result_fields.h"
#include "result/result_test_helpers.h"
#include "result/result_hk.h"

namespace {

using okapa::testing_result::Rec;

using okapa::testing_request::MakeRecord;

// The output expected when a result class aborts: a foreign command or a reply missing its record.
// A failed reply instead carries its own error and message.
const char kInternalError[] = "<rc=0|err=9001|msg=Internal Error>";

std::string ReadHKFixture(const std::string& name) {
  return okapa::testing_result::ReadResultDocument("result_hk", name);
}

// The registered accounts: a stock account with the same ID comes first, so a key made
// with the wrong type code would show.
class Directory : public okapa::testing_result::AccountList {
 public:
  // Both records share UID and ID and differ only in type, 1 and 3. The keys in the expected
  // output end in _3.
  Directory() : AccountList({MakeRecord("U1", "HK01", 1), MakeRecord("U1", "HK01", 3)}) {}
};

// The output of ResultClass for a Cmd 5 request answered with text.
template <typename ResultClass>
std::string Format(int subCmd, const std::string& text, int cmd = 5) {
  CTSRequest request;
  request.m_nCmd = cmd;
  request.m_nSubCmd = subCmd;
  // The text must parse, so that any later difference comes from the result class.
  EXPECT_EQ(request.ParseResult(text.c_str()), 1) << text;
  // Seeded so that a result class that wrote nothing would show as "stale".
  std::string out = "stale";
  okapa::FormatResult<ResultClass>(request, out);
  return out;
}

class HKResultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    okapa::SetAccountDirectory(&directory_);
    okapa::SetOrderLimitRegistry(&registry_);
    // The limit is 1 and one order is already recorded, so CanOrder starts at 0. TearDown checks
    // that it is still 0 afterwards.
    registry_.SetLimit("HK01", 3, 1);
    registry_.RecordOrder("HK01", 3, "OID9", "ORD1");
  }
  void TearDown() override {
    // The HK results never change the order count.
    EXPECT_EQ(registry_.CanOrder("HK01", 3), 0);
    // Both registrations are cleared so that later tests do not reach members of this destroyed
    // fixture.
    okapa::SetOrderLimitRegistry(nullptr);
    okapa::SetAccountDirectory(nullptr);
  }

  Directory directory_;
  COrderLimitMgr registry_;
};

// ---- Request fillers ----

struct FillerCase {
  const char* name;
  std::function<int(CTSRequest*)> fill;
  int sub_cmd;
  int use_cache;
  std::vector<std::string> params;
  std::vector<std::string> extras;
};

TEST(HKFillerTest, EachFillerSetsItsCommandCacheFlagAndParameters) {
  // The new-order filler appends the channel 5 as a ninth value after its eight arguments. In
  // modify, quantity 0 turns P0 from 0 to 1 and changes the third extra, and a null order ID or
  // price becomes an empty text. Each query uses the cache (UseCache 1) unless its force flag is
  // exactly 1.
  const FillerCase kCases[] = {
      {"new order sends the HK channel 5",
       [](CTSRequest* r) {
         return MakeHKNewOrderReq(r, 20261213, 1, 2, 3, "00700", 400, 4, "350.2");
       },
       1,
       0,
       {"20261213", "1", "2", "3", "00700", "400", "4", "350.2", "5"},
       {}},
      {"modify to a new quantity",
       [](CTSRequest* r) {
         return MakeHKModifyOrderReq(r, 20261213, 1, 2, "OID1", "00005", 3, 800, 400, 1, "61.5",
                                     "NO7");
       },
       2,
       0,
       {"0", "20261213", "1", "2", "OID1", "00005", "3", "800", "400", "5", "1", "0", "", ""},
       {"00005", "400", "1", "61.5", "800", "NO7"}},
      {"modify to quantity 0 withdraws the order",
       [](CTSRequest* r) {
         return MakeHKModifyOrderReq(r, 1, 2, 3, nullptr, "S", 4, 5, 0, 0, nullptr, "N");
       },
       2,
       0,
       {"1", "1", "2", "3", "", "S", "4", "5", "0", "5", "0", "0", "", ""},
       {"S", "0", "2", "", "5", "N"}},
      {"order query from the cache",
       [](CTSRequest* r) { return MakeHKQueryOrderReq(r, 0); },
       24,
       1,
       {"", "0", "", "-1", ""},
       {}},
      {"order query forced",
       [](CTSRequest* r) { return MakeHKQueryOrderReq(r, 1); },
       24,
       0,
       {"", "0", "", "-1", ""},
       {}},
      {"match query, any value but 1 uses the cache",
       [](CTSRequest* r) { return MakeHKQueryMatchReq(r, 2); },
       5,
       1,
       {"", "", "", ""},
       {}},
      {"match query forced",
       [](CTSRequest* r) { return MakeHKQueryMatchReq(r, 1); },
       5,
       0,
       {"", "", "", ""},
       {}},
      {"position query",
       [](CTSRequest* r) { return MakeHKQueryPositionReq(r, 20261212, 0); },
       7,
       1,
       {"20261212"},
       {}},
      {"position query forced",
       [](CTSRequest* r) { return MakeHKQueryPositionReq(r, 20261212, 1); },
       7,
       0,
       {"20261212"},
       {}},
  };
  for (const FillerCase& c : kCases) {
    SCOPED_TRACE(c.name);
    CTSRequest request;
    ASSERT_EQ(c.fill(&request), 1);
    EXPECT_EQ(request.m_nCmd, 5);
    EXPECT_EQ(request.m_nSubCmd, c.sub_cmd);
    EXPECT_EQ(request.m_nUseCache, c.use_cache);
    EXPECT_TRUE(request.m_strAPI.empty());
    ASSERT_NE(request.GetParams(), nullptr);
    EXPECT_EQ(request.GetParams()->params(), c.params);
    EXPECT_EQ(request.GetParams()->extras(), c.extras);
  }
  // A null request returns 0.
  EXPECT_EQ(MakeHKNewOrderReq(nullptr, 0, 0, 0, 0, "", 0, 0, ""), 0);
  EXPECT_EQ(MakeHKQueryPositionReq(nullptr, 0, 0), 0);
}

// ---- Result classes ----

TEST_F(HKResultTest, NewOrderWritesItsFieldsInItsOwnOrder) {
  EXPECT_EQ(Format<CResultHKNewOrder>(1, ReadHKFixture("new_order.xml")),
            "<rc=1|count=1>" + Rec({"1", "ORD&bar;1", "42", "OID9"}));
}

TEST_F(HKResultTest, ModifyAcceptsARecordWithoutF0) {
  EXPECT_EQ(Format<CResultHKModifyOrder>(2, ReadHKFixture("modify_order.xml")),
            "<rc=1|count=1>" + Rec({"0", "a", "b", "c"}));
}

TEST_F(HKResultTest, OrderQueryMapsEveryFieldAndReadsTheOpenFlag) {
  // Record 0 carries "%03d" of its index in every field, so a text keeps its zeros and an
  // integer loses them; records 1-3 show the last field for F14 "0", "00" and absent.
  const std::vector<std::string> full = {
      "OKAPA_HK01_3", "0",   "1",   "002", "3",   "4",   "5",   "006", "7",   "008", "9",
      "10",           "12",  "13",  "015", "016", "017", "018", "19",  "020", "021", "023",
      "24",           "026", "027", "28",  "029", "11",  "1"};
  // An empty record writes "0" for its numeric fields and an empty text for the others. Only the
  // key and the closing open flag vary. The open flag is 0 only when F14 is exactly "0": "00" and
  // an absent F14 both give 1.
  auto empty = [](const std::string& key, const std::string& open) {
    return Rec({key, "0", "0", "",  "0", "0", "0", "",  "0", "", "0", "0", "0", "0", "",
                "",  "",  "",  "0", "",  "",  "",  "0", "",  "", "0", "",  "0", open});
  };
  EXPECT_EQ(Format<CResultHKQueryOrder>(24, ReadHKFixture("query_order.xml")),
            "<rc=1|count=4>" + Rec(full) + empty("nobody", "0") + empty("", "1") + empty("", "1"));
}

TEST_F(HKResultTest, MatchQueryMapsEveryField) {
  EXPECT_EQ(Format<CResultHKQueryMatch>(5, ReadHKFixture("query_match.xml")),
            "<rc=1|count=1>" + Rec({"OKAPA_HK01_3", "000", "1",  "002", "3",  "4",   "005", "6",
                                    "007",          "008", "9",  "10",  "12", "013", "14",  "015",
                                    "17",           "18",  "19", "020", "021"}));
}

TEST_F(HKResultTest, PositionRecordsAlwaysEndWith199) {
  // The second record's fields are all empty, yet it still ends with 199, as the first does.
  EXPECT_EQ(Format<CResultHKQueryPosition>(7, ReadHKFixture("query_position.xml")),
            "<rc=1|count=2>" + Rec({"000", "1", "2", "3", "4", "5", "6", "007", "008", "199"}) +
                Rec({"", "0", "0", "0", "0", "0", "0", "", "", "199"}));
}

// A class name, its accepted SubCmd, and its output for a failed or a foreign reply.
struct ClassCase {
  const char* name;
  int sub_cmd;
  std::function<std::string(int cmd, int subCmd, const std::string&)> format;
};

// Each class with the SubCmd it accepts.
std::vector<ClassCase> AllClasses() {
  return {
      {"CResultHKNewOrder", 1,
       [](int c, int s, const std::string& t) { return Format<CResultHKNewOrder>(s, t, c); }},
      {"CResultHKModifyOrder", 2,
       [](int c, int s, const std::string& t) { return Format<CResultHKModifyOrder>(s, t, c); }},
      {"CResultHKQueryOrder", 24,
       [](int c, int s, const std::string& t) { return Format<CResultHKQueryOrder>(s, t, c); }},
      {"CResultHKQueryMatch", 5,
       [](int c, int s, const std::string& t) { return Format<CResultHKQueryMatch>(s, t, c); }},
      {"CResultHKQueryPosition", 7,
       [](int c, int s, const std::string& t) { return Format<CResultHKQueryPosition>(s, t, c); }},
  };
}

TEST_F(HKResultTest, AFailedReplyGivesItsErrorAndAForeignCommandAborts) {
  for (const ClassCase& c : AllClasses()) {
    SCOPED_TRACE(c.name);
    okapa::LogCapture log;
    // A failed reply passes its own error code and message on.
    EXPECT_EQ(c.format(5, c.sub_cmd, ReadHKFixture("failed.xml")), "<rc=0|err=-5|msg=bad(E1)>");
    EXPECT_EQ(log.Count(8, std::string(c.name) + "::Init() Result was failed."), 1);

    const std::string ok = ReadHKFixture("query_position.xml");
    // Either a SubCmd 100 past the accepted one or Cmd 2 gives the internal error. Each logs
    // Invalid CmdID once, so two lines in all.
    EXPECT_EQ(c.format(5, c.sub_cmd + 100, ok), kInternalError);
    EXPECT_EQ(c.format(2, c.sub_cmd, ok), kInternalError);
    EXPECT_EQ(log.Count(8, std::string(c.name) + "::Init() Invalid CmdID."), 2);
  }
}

TEST_F(HKResultTest, SingleRecordRepliesWithoutTheirRecordAbort) {
  const std::string none = "<Result Code='0'><Data><Records/></Data></Result>";
  // A record without F0 makes ParseOrder fail for a new order, although a modify accepts such a
  // record.
  const std::string emptyF0 = "<Result><Data><Records><Record F1='x'/></Records></Data></Result>";
  okapa::LogCapture log;
  EXPECT_EQ(Format<CResultHKNewOrder>(1, none), kInternalError);
  EXPECT_EQ(log.Count(8, "CResultHKNewOrder::Init() RecordCount < 1."), 1);
  EXPECT_EQ(Format<CResultHKNewOrder>(1, emptyF0), kInternalError);
  EXPECT_EQ(log.Count(8, "CResultHKNewOrder::Init() ParseOrder fail."), 1);
  EXPECT_EQ(Format<CResultHKModifyOrder>(2, none), kInternalError);
  EXPECT_EQ(log.Count(8, "CResultHKModifyOrder::Init() RecordCount < 1."), 1);
}

TEST_F(HKResultTest, QueriesWithoutRecordsAnswerAnEmptySuccess) {
  const std::string none = "<Result Code='0'><Data><ServerTime>T</ServerTime></Data></Result>";
  // The HK queries do not pass the server time on.
  EXPECT_EQ(Format<CResultHKQueryOrder>(24, none), "<rc=1>");
  EXPECT_EQ(Format<CResultHKQueryMatch>(5, none), "<rc=1>");
  EXPECT_EQ(Format<CResultHKQueryPosition>(7, none), "<rc=1>");
}

TEST(HKCreateTypedResultTest, EachHKCommandMakesItsClass) {
  struct Row {
    int sub_cmd;
    bool (*is)(CResult*);
  };
  const Row kRows[] = {
      {1, [](CResult* r) { return dynamic_cast<CResultHKNewOrder*>(r) != nullptr; }},
      {2, [](CResult* r) { return dynamic_cast<CResultHKModifyOrder*>(r) != nullptr; }},
      {5, [](CResult* r) { return dynamic_cast<CResultHKQueryMatch*>(r) != nullptr; }},
      {7, [](CResult* r) { return dynamic_cast<CResultHKQueryPosition*>(r) != nullptr; }},
      {24, [](CResult* r) { return dynamic_cast<CResultHKQueryOrder*>(r) != nullptr; }},
  };
  for (const Row& row : kRows) {
    std::unique_ptr<CResult> typed = CreateTypedResult(5, row.sub_cmd);
    ASSERT_NE(typed, nullptr) << row.sub_cmd;
    EXPECT_TRUE(row.is(typed.get())) << row.sub_cmd;
  }
  // SubCmd 3 under Cmd 5 has no class, so no result is made.
  EXPECT_EQ(CreateTypedResult(5, 3), nullptr);
}

}  // namespace
