// What the transport's notices become once a customer is connected: message-server states,
// change notices and pushed reports, as events.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "api/api_test_support.h"
#include "api/zamo_trade_obj.h"
#include "core/ts_object.h"
#include "notify/msg_records.h"
#include "zamotrade/zamotrade.h"

namespace {

using okapa_test::kUserA;
using okapa_test::kUserB;

// Connect logs a customer in, connects it and waits until that connection's reports have arrived.
// It keeps a running total of event 1 texts, because WaitFor(1, n) returns every event 1 text so
// far, and status texts only start after the connection reports.
class PushTest : public okapa_test::ListeningTest {
 protected:
  void Connect(const char* uid) {
    LogIn(uid);
    ASSERT_EQ(1, ZamoTradeConnect(uid));
    // The simulated servers report each account's connection (A has three accounts, B two).
    connect_reports_ += std::string(uid) == kUserA ? 3 : 2;
    // After Connect(kUserA) and then Connect(kUserB), connect_reports_ is 3 and then 5.
    ASSERT_EQ(connect_reports_, events_.WaitFor(1, connect_reports_).size());
  }
  static CTSObject& TS() { return *TheTradeObj().TSObject(); }

  size_t connect_reports_ = 0;  // event 1 texts of the connections themselves
};

TEST_F(PushTest, ServerStatusSetsAndReportsTheConnectedFlag) {
  Connect(kUserA);
  // status, the flag it leaves (150 keeps the one before)
  const std::pair<int, const char*> steps[] = {{100, "1,1"}, {150, "1,1"}, {200, "1,0"},
                                               {150, "1,0"}, {101, "1,1"}, {-5, "1,0"},
                                               {101, "1,1"}, {202, "1,0"}};
  size_t n = connect_reports_;
  // Each status adds exactly one event 1 text, and the expected text is the flag after that
  // status. 100 and 101 set the flag; 200, 202 and -5 clear it; 150 repeats the previous flag,
  // both "1,1" and "1,0".
  for (const auto& step : steps) {
    TS().OnMsgServerStatus("MSG-S1", 0, step.first);
    const std::vector<std::string> texts = events_.WaitFor(1, ++n);
    ASSERT_EQ(n, texts.size());
    EXPECT_EQ(step.second, texts.back()) << step.first;
  }
  // last_status keeps the raw value of the last call, 202, not the flag derived from it.
  EXPECT_EQ(202, TS().FindMsgServer("MSG-S1")->last_status);
}

TEST_F(PushTest, ServerNoticesGoOnlyToKnownServers) {
  Connect(kUserA);
  // Empty entries and unknown names in the comma-separated server list are skipped, so four
  // entries yield only two texts: "1,1" for MSG-S1 and "2,1" for MSG-F1.
  TS().OnMsgServerStatus("MSG-S1,,NO-SUCH,MSG-F1", 0, 100);
  TS().OnMsgServerEvent(",MSG-H1", "reconnecting", 3);
  const std::vector<std::string> texts = events_.WaitFor(1, connect_reports_ + 2);
  EXPECT_EQ((std::vector<std::string>{"1,1", "2,1"}),
            std::vector<std::string>(texts.begin() + connect_reports_, texts.end()));
  // The leading empty entry is skipped here too, so MSG-H1 alone gives one event 201 text.
  EXPECT_EQ((std::vector<std::string>{"3,reconnecting,3"}), events_.WaitFor(201, 1));
}

TEST_F(PushTest, ChangeNoticesUseTheirThreeForms) {
  Connect(kUserA);
  TS().OnAccountChange("TS1", 1, "9801-1234567", 0);
  TS().OnOrderChange("TS1", 2, "F0201-7654321", 4, "TXF", "", "F00001", 0, 0, 3);
  TS().OnOrderListChange("TS1", 1, "9801-1234567", "0,1", "A|B", 2, 0);
  // The three change calls all come out as event 202 with one shared field list. Fields that a
  // form does not carry stay empty, and the "|" in "A|B" becomes "&bar;" so it cannot split a
  // field.
  EXPECT_EQ((std::vector<std::string>{
                "<ChangeType=0|TSID=TS1|AccType=1|AID=9801-1234567|OrderNo=|TTList=|CommID1=|"
                "CommID2=|OIDList=|ActionFlag=>",
                "<ChangeType=1|TSID=TS1|AccType=2|AID=F0201-7654321|OrderNo=F00001|TTList=4|"
                "CommID1=TXF|CommID2=|OIDList=|ActionFlag=3>",
                "<ChangeType=2|TSID=TS1|AccType=1|AID=9801-1234567|OrderNo=|TTList=0,1|CommID1=|"
                "CommID2=|OIDList=A&bar;B|ActionFlag=2>"}),
            events_.WaitFor(202, 3));
}

TEST_F(PushTest, PushedReportsOfJoinedGroupsBecomeRecordsOfTheirAccount) {
  Connect(kUserA);
  Connect(kUserB);
  std::string report = "03" + std::string(300, ' ');  // longer than the block holds
  report.replace(2 + 13, 5, "S0001");
  // The report's characters 15 to 19 hold "S0001", which comes back as F5. Its group key belongs
  // to A's stock account, so F0 is 9801-1234567.
  EXPECT_EQ(0, TS().OnMsgInstantData("MSG-S1", "GRP-S-A123456789", report.c_str()));
  // B's second account has no group key: its group is its AID.
  EXPECT_EQ(0, TS().OnMsgInstantData("MSG-S1", "9801-3333333", ("06" + std::string(103, '0')).c_str()));
  // An unknown group or an unknown server returns 1 and makes no record.
  EXPECT_EQ(1, TS().OnMsgInstantData("MSG-S1", "NO-GROUP", report.c_str()));
  EXPECT_EQ(1, TS().OnMsgInstantData("NO-SERVER", "GRP-S-A123456789", report.c_str()));
  // This short report is accepted with 0. Records[2] below is still the futures record, so this
  // report adds no record of its own.
  EXPECT_EQ(0, TS().OnMsgInstantData("MSG-S1", "GRP-S-A123456789", "03 short"));

  const std::string message = std::string("5\x06") + "04" + '\x05' + "12\x06 7 ";
  EXPECT_EQ(0, TS().OnMsgData("MSG-F1", "GRP-F-A123456789", message.c_str()));

  // Pushed reports arrive as event 100, in the order of the calls that produced them.
  const std::vector<std::string> records = events_.WaitFor(100, 3);
  ASSERT_EQ(3u, records.size());
  EXPECT_EQ(0u, records[0].find("<F0=9801-1234567|F1=03|")) << records[0];
  EXPECT_NE(std::string::npos, records[0].find("|F5=S0001|")) << records[0];
  EXPECT_EQ(0u, records[1].find("<F0=9801-3333333|F1=06|")) << records[1];
  EXPECT_EQ(0u, records[2].find("<F0=F0201-7654321|F1=04|F2=7|")) << records[2];
}

}  // namespace
