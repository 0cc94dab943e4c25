// The request texts and the texts to sign, byte for byte.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "request/request_fixtures.h"
#include "request/ts_request.h"

namespace {

using okapa::testing_request::MakeRecord;
using okapa::testing_request::Put;

// Seeds the output with "untouched" and returns what BuildXML leaves, ignoring its return value.
// None of the expected texts below keeps that seed, so each test also shows that BuildXML replaces
// the string's content rather than appending to it.
std::string Xml(CTSRequest& request) {
  std::string out = "untouched";
  request.BuildXML(out);
  return out;
}

// An array of `values.size()` sets, set i holding the P values of values[i].
std::unique_ptr<CTSParamSetArray> MakeSets(const std::vector<std::vector<const char*>>& values) {
  auto sets = std::make_unique<CTSParamSetArray>();
  // The array is sized first so that GetAt can hand back set i. Each set is then filled in place
  // through that pointer. For example, {{"c"}, {"d"}} gives two sets, each holding one P0.
  sets->SetCount(static_cast<int>(values.size()));
  for (size_t i = 0; i < values.size(); ++i) {
    CTSParamSet* set = nullptr;
    sets->GetAt(static_cast<int>(i), &set);
    // SetParam writes by index, so a set must be sized before its values go in.
    set->SetCount(static_cast<int>(values[i].size()));
    for (size_t j = 0; j < values[i].size(); ++j) set->SetParam(static_cast<int>(j), values[i][j]);
  }
  return sets;
}

// UseCache and ExecDelayTime are written even at their default of 0. A single request with an
// empty API writes no API attribute, and no Accounts or Parameters element appears while none was
// added.
TEST(RequestXmlTest, AnEmptyRequestWritesOnlyItsHeader) {
  CTSRequest request;
  request.m_nCmd = 1;
  request.m_nSubCmd = 2;
  EXPECT_EQ(Xml(request), "<Request Cmd='1' SubCmd='2' UseCache='0' ExecDelayTime='0'></Request>");
}

TEST(RequestXmlTest, AccountsParametersAndSetsAreWrittenInOrderAndEscaped) {
  // The UID and trade ID carry markup characters so that escaping shows: < becomes &lt; and &
  // becomes &amp;. The third argument comes out as the account's Type.
  AccInfo record = MakeRecord("U<1>", "A&1", 2);
  Put(record.Key, "K1");
  Put(record.Password, "pw");
  Put(record.LoginUID, "L1");
  Put(record.Sales, "S'1");
  // DispID is filled, but the expected Account element has no field for it, so it is not written.
  Put(record.DispID, "not written");
  CTSRequest request;
  ASSERT_EQ(request.AddAccount(&record), 1);
  // Adding the same record again still returns 1 and writes a second, identical Account element.
  ASSERT_EQ(request.AddAccount(&record), 1);
  request.m_nCmd = 2;
  request.m_nSubCmd = 1;
  request.m_nUseCache = 1;
  request.m_nExecDelayTime = 30;
  CTSParamSet* params = request.NewParams();
  ASSERT_NE(params, nullptr);
  // Count is 3, but P1 is never set, so it is written as an empty <P1></P1> and keeps its place
  // between P0 and P2.
  params->SetCount(3);
  params->SetParam(0, "<A&B>");
  params->SetParam(2, "\"q\"");
  // Ex values follow the P values inside the same Parameters element. The ExCount attribute
  // carries their number.
  params->SetExCount(1);
  params->SetEx(0, "e");
  CTSParamSetArray* sets = request.NewParamSetArray();
  ASSERT_NE(sets, nullptr);
  // Set 0 is never filled, yet it is still written, with Count='0' ExCount='0'.
  sets->SetCount(2);
  CTSParamSet* second = nullptr;
  sets->GetAt(1, &second);
  second->SetCount(1);
  second->SetParam(0, "s");

  // The Account children always come in this order: UID, TradeID, TradeKey, Password, Creater
  // (taken from LoginUID), Type, CID, Sales. CID is 6 here although the test never puts it. The
  // apostrophe in Sales becomes &apos;.
  const std::string account =
      "<Account><UID>U&lt;1&gt;</UID><TradeID>A&amp;1</TradeID><TradeKey>K1</TradeKey>"
      "<Password>pw</Password><Creater>L1</Creater><Type>2</Type><CID>6</CID>"
      "<Sales>S&apos;1</Sales></Account>";
  // Inside Request the order is fixed: AccountsArray, then Parameters, then ParametersArray. The
  // double quotes in P2 become &quot;.
  EXPECT_EQ(Xml(request),
            "<Request Cmd='2' SubCmd='1' UseCache='1' ExecDelayTime='30'>"
            "<AccountsArray Count='2'>" +
                account + account +
                "</AccountsArray>"
                "<Parameters Count='3' ExCount='1'><P0>&lt;A&amp;B&gt;</P0><P1></P1>"
                "<P2>&quot;q&quot;</P2><Ex0>e</Ex0></Parameters>"
                "<ParametersArray Count='2'><Parameters Count='0' ExCount='0'></Parameters>"
                "<Parameters Count='1' ExCount='0'><P0>s</P0></Parameters></ParametersArray>"
                "</Request>");
}

TEST(RequestXmlTest, TheApiAttributeFollowsSubCmdAndIsOmittedOnlyFromASingleRequest) {
  struct Case {
    bool multi;
    const char* api;
    const char* head;
  };
  // A single request writes API only when it is not empty. A multi-order request always writes it,
  // even as API='', and drops ExecDelayTime. In both cases API sits right after SubCmd.
  const Case cases[] = {
      {false, "", "<Request Cmd='6' SubCmd='5' UseCache='0' ExecDelayTime='0'>"},
      {false, "X", "<Request Cmd='6' SubCmd='5' API='X' UseCache='0' ExecDelayTime='0'>"},
      {true, "", "<Request Cmd='6' SubCmd='5' API='' UseCache='0'>"},
      {true, "X", "<Request Cmd='6' SubCmd='5' API='X' UseCache='0'>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.multi ? "multi " : "single ") + c.api);
    // Both kinds are held through the same CTSRequest pointer and written by the same helper, yet
    // their headers differ.
    std::unique_ptr<CTSRequest> request =
        c.multi ? std::make_unique<CTSRequestX>() : std::make_unique<CTSRequest>();
    request->m_nCmd = 6;
    request->m_nSubCmd = 5;
    // A nonzero delay shows that the multi-order header leaves the attribute out whatever its
    // value, not just when it is 0.
    request->m_nExecDelayTime = c.multi ? 9 : 0;  // a multi-order request never writes it
    request->m_strAPI = c.api;
    std::string xml = Xml(*request);
    // Only the opening tag is compared, since the bodies are checked by other tests.
    EXPECT_EQ(xml.substr(0, std::string(c.head).size()), c.head) << xml;
  }
}

TEST(RequestXmlTest, LoginGroupFillersSetCommandAndParameters) {
  struct Case {
    const char* name;
    int (*fill)(CTSRequest&);
    int sub_cmd;
    const char* parameters;
  };
  // Every filler sets Cmd 1 and its own SubCmd: login 3, logout 4, trade date 2, sign check 8. The
  // login password is escaped (p&w becomes p&amp;w). Logout writes the user twice after a leading
  // 0. The trade-date offset keeps its sign, so -3 stays "-3".
  const Case cases[] = {
      {"login", [](CTSRequest& r) { return r.SetLoginRequest("ann", "p&w"); }, 3,
       "<Parameters Count='6' ExCount='0'><P0>1</P0><P1>ann</P1><P2>p&amp;w</P2><P3>1</P3>"
       "<P4>0</P4><P5>6</P5></Parameters>"},
      {"logout", [](CTSRequest& r) { return r.SetLogoutRequest("ann"); }, 4,
       "<Parameters Count='3' ExCount='0'><P0>0</P0><P1>ann</P1><P2>ann</P2></Parameters>"},
      {"trade date", [](CTSRequest& r) { return r.SetTDateRequest(-3); }, 2,
       "<Parameters Count='1' ExCount='0'><P0>-3</P0></Parameters>"},
      {"sign check", [](CTSRequest& r) { return r.SetCASignCheckRequest("KEY", "Hello"); }, 8,
       "<Parameters Count='2' ExCount='0'><P0>KEY</P0><P1>Hello</P1></Parameters>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CTSRequest request;
    ASSERT_EQ(c.fill(request), 1);
    EXPECT_EQ(request.m_nCmd, 1);
    EXPECT_EQ(request.m_nSubCmd, c.sub_cmd);
    // The header keeps UseCache 0 and ExecDelayTime 0, and no AccountsArray appears, so the
    // fillers touch only the command and the parameters.
    EXPECT_EQ(Xml(request), "<Request Cmd='1' SubCmd='" + std::to_string(c.sub_cmd) +
                                "' UseCache='0' ExecDelayTime='0'>" + c.parameters + "</Request>");
  }
}

TEST(RequestXmlTest, LoginGroupFillersRefuseNullTextsAndChangeNothing) {
  CTSRequest request;
  // Every refusal returns 0.
  EXPECT_EQ(request.SetLoginRequest(nullptr, "pw"), 0);
  EXPECT_EQ(request.SetLoginRequest("ann", nullptr), 0);
  EXPECT_EQ(request.SetLogoutRequest(nullptr), 0);
  EXPECT_EQ(request.SetCASignCheckRequest("KEY", nullptr), 0);
  EXPECT_EQ(request.SetCASignCheckRequest(nullptr, "Hello"), 0);
  EXPECT_EQ(request.m_nCmd, 0);
  // Cmd is still 0 and no Parameters object exists, so each filler checks its texts before writing
  // anything into the request.
  EXPECT_EQ(request.GetParams(), nullptr);
}

TEST(RequestXmlTest, AccountsAreCopiedFromTheRecord) {
  AccInfo record = MakeRecord("U1", "A1", 3);
  Put(record.Key, "K");
  Put(record.Password, "P");
  Put(record.LoginUID, "LOGIN");
  Put(record.Sales, "S");
  // A field filled to its last byte without a NUL must not be read past.
  std::memset(record.ID, 'x', sizeof record.ID);
  CTSRequest request;
  // A null record returns 0 and adds nothing: after one real add, GetAccount(1) is still null.
  EXPECT_EQ(request.AddAccount(nullptr), 0);
  ASSERT_EQ(request.AddAccount(&record), 1);
  EXPECT_EQ(request.GetFirstTradeID(), std::string(sizeof record.ID, 'x'));
  const CTSAccountEntry* entry = request.GetAccount(0);
  ASSERT_NE(entry, nullptr);
  // The record's fields are copied as follows: UID to m_strUID, Key to m_strTradeKey, LoginUID to
  // m_strCreater, ID to the trade ID.
  EXPECT_EQ(entry->m_strUID, "U1");
  EXPECT_EQ(entry->m_strTradeKey, "K");
  EXPECT_EQ(entry->m_strPassword, "P");
  EXPECT_EQ(entry->m_strCreater, "LOGIN");
  EXPECT_EQ(entry->m_nType, 3);
  EXPECT_EQ(entry->m_cCID, '6');
  EXPECT_EQ(entry->m_strSales, "S");
  EXPECT_EQ(request.GetAccount(1), nullptr);
  // With no accounts, GetFirstTradeID gives an empty string.
  EXPECT_EQ(CTSRequest().GetFirstTradeID(), "");
}

TEST(RequestXmlTest, MultiOrderWritesBlocksByNumberAndSkipsMissingOnes) {
  CTSRequestX request;
  request.m_nCmd = 6;
  request.m_nSubCmd = 2;
  AccInfo own = MakeRecord("U1", "A0");
  AccInfo first = MakeRecord("U1", "A1");
  // This account goes to the request's own AccountsArray. Block accounts are written inside each
  // OrderBlock instead.
  request.AddAccount(&own);
  // Parameters are written only when the API is set; the request's own sets and signature
  // are never written.
  request.NewParams()->SetCount(1);
  request.NewParamSetArray()->SetCount(1);
  request.SetSignText("ignored");
  // Block 0 gets both an account and parameter sets. Block 1 gets sets only.
  ASSERT_EQ(request.AddBlockAccount(0, &first), 1);
  ASSERT_EQ(request.SetBlockParams(0, MakeSets({{"a", "b"}})), 1);
  ASSERT_EQ(request.SetBlockParams(1, MakeSets({{"c"}, {"d"}})), 1);
  // Three blocks, numbered 0, 1 and 3: the writer looks up 0, 1 and 2, so block 3 is never
  // written and the missing block 2 is skipped.
  ASSERT_EQ(request.SetBlockParams(3, MakeSets({{"never"}})), 1);
  // GetBlockCount counts the blocks present (0, 1 and 3), which is 3. The OrderBlockArray below
  // still says Count='2', the number of blocks actually written.
  ASSERT_EQ(request.GetBlockCount(), 3);

  // Built from two arguments, each record gives Type 1, empty key, password and sales, and a
  // Creater equal to the UID.
  const std::string own_account =
      "<Account><UID>U1</UID><TradeID>A0</TradeID><TradeKey></TradeKey><Password></Password>"
      "<Creater>U1</Creater><Type>1</Type><CID>6</CID><Sales></Sales></Account>";
  const std::string first_account =
      "<Account><UID>U1</UID><TradeID>A1</TradeID><TradeKey></TradeKey><Password></Password>"
      "<Creater>U1</Creater><Type>1</Type><CID>6</CID><Sales></Sales></Account>";
  // The multi-order header writes API='' and no ExecDelayTime. With an empty API, neither the
  // request's Parameters nor its ParametersArray appears.
  EXPECT_EQ(
      Xml(request),
      "<Request Cmd='6' SubCmd='2' API='' UseCache='0'>"
      "<AccountsArray Count='1'>" +
          own_account +
          "</AccountsArray>"
          "<OrderBlockArray Count='2'>"
          "<OrderBlock><AccountsArray Count='1'>" +
          first_account +
          "</AccountsArray>"
          "<ParametersArray Count='1'><Parameters Count='2' ExCount='0'><P0>a</P0><P1>b</P1>"
          "</Parameters></ParametersArray></OrderBlock>"
          "<OrderBlock><AccountsArray Count='1'></AccountsArray>"
          "<ParametersArray Count='2'><Parameters Count='1' ExCount='0'><P0>c</P0></Parameters>"
          "<Parameters Count='1' ExCount='0'><P0>d</P0></Parameters></ParametersArray>"
          "</OrderBlock>"
          "</OrderBlockArray></Request>");

  // Once API is set, the request's one-value Parameters (an empty P0) sits between the request's
  // AccountsArray and OrderBlockArray. Only that region is searched.
  request.m_strAPI = "Q";
  std::string xml = Xml(request);
  EXPECT_NE(xml.find("</AccountsArray><Parameters Count='1' ExCount='0'><P0></P0></Parameters>"
                     "<OrderBlockArray Count='2'>"),
            std::string::npos)
      << xml;
}

TEST(RequestXmlTest, MultiOrderBlockSettersRefuseBadArguments) {
  CTSRequestX request;
  AccInfo record = MakeRecord("U1", "A1");
  // A null record, a negative block number or a null array each return 0, and none of them creates
  // a block.
  EXPECT_EQ(request.AddBlockAccount(0, nullptr), 0);
  EXPECT_EQ(request.AddBlockAccount(-1, &record), 0);
  EXPECT_EQ(request.SetBlockParams(0, nullptr), 0);
  EXPECT_EQ(request.SetBlockParams(-1, MakeSets({{"a"}})), 0);
  EXPECT_EQ(request.GetBlockCount(), 0);

  // A second array replaces the first one.
  ASSERT_EQ(request.SetBlockParams(0, MakeSets({{"a"}})), 1);
  ASSERT_EQ(request.SetBlockParams(0, MakeSets({{"b"}, {"c"}})), 1);
  // Adding an account to an existing block joins that block, so the count stays 1.
  ASSERT_EQ(request.AddBlockAccount(0, &record), 1);
  ASSERT_NE(request.GetBlock(0), nullptr);
  EXPECT_EQ(request.GetBlock(0)->m_paramSets->GetCount(), 2);
  EXPECT_EQ(request.GetBlock(0)->m_account->m_strTradeID, "A1");
  EXPECT_EQ(request.GetBlockCount(), 1);
  EXPECT_EQ(request.GetBlock(1), nullptr);
}

TEST(SignTextTest, AccountsThenParametersOfTheSetsOrOfTheRequest) {
  AccInfo a1 = MakeRecord("U1", "A1");
  AccInfo a2 = MakeRecord("U1", "A2");
  std::string text = "untouched";

  CTSRequest request;
  request.AddAccount(&a1);
  request.AddAccount(&a2);
  // Accounts alone give nothing to sign: the call returns 0 and leaves the text as it was.
  EXPECT_EQ(request.BuildSignText(text), 0);  // nothing to sign without parameters
  EXPECT_EQ(text, "untouched");

  CTSParamSet* params = request.NewParams();
  params->SetCount(2);
  params->SetParam(0, "2330");
  params->SetParam(1, "1000");
  params->SetExCount(1);
  params->SetEx(0, "never signed");
  ASSERT_EQ(request.BuildSignText(text), 1);
  // Each account is written as UID,TradeID, and accounts are joined by ';'. A ':' follows, then
  // the P values joined by ','. Ex values are left out.
  EXPECT_EQ(text, "U1,A1;U1,A2:2330,1000");

  // An empty list of sets still signs the parameters; a filled one replaces them.
  request.NewParamSetArray();
  ASSERT_EQ(request.BuildSignText(text), 1);
  EXPECT_EQ(text, "U1,A1;U1,A2:2330,1000");
  request.GetParamSets()->SetCount(3);
  CTSParamSet* set = nullptr;
  request.GetParamSets()->GetAt(0, &set);
  set->SetCount(2);
  set->SetParam(0, "<A&B>");
  set->SetParam(1, "1");
  request.GetParamSets()->GetAt(2, &set);
  set->SetCount(1);
  set->SetParam(0, "z");
  ASSERT_EQ(request.BuildSignText(text), 1);
  // Each set's values are joined by ',' and the sets by ';'. The unfilled set 1 leaves the empty
  // stretch between ';;'. Unlike the XML, the sign text escapes nothing: <A&B> stays as it is.
  EXPECT_EQ(text, "U1,A1;U1,A2:<A&B>,1;;z");

  // A given sign text takes the place of everything built from the accounts and parameters.
  request.SetSignText("given");
  ASSERT_EQ(request.BuildSignText(text), 1);
  EXPECT_EQ(text, "given");
}

TEST(SignTextTest, ARequestWithoutAccountsStartsWithTheColon) {
  CTSRequest request;
  request.NewParams()->SetCount(1);
  request.GetParams()->SetParam(0, "x");
  std::string text;
  ASSERT_EQ(request.BuildSignText(text), 1);
  // With no accounts, the text is only ':' followed by the values.
  EXPECT_EQ(text, ":x");
}

TEST(SignTextTest, MultiOrderHasNoSignTextOutsideSignBlock) {
  CTSRequestX request;
  request.m_nCmd = 6;
  request.NewParams()->SetCount(1);
  request.SetBlockParams(0, MakeSets({{"a"}}));
  std::string text = "untouched";
  // Neither the request's parameters nor the block sets give a multi-order request a sign text.
  // Only SetSignText does.
  EXPECT_EQ(request.BuildSignText(text), 0);
  EXPECT_EQ(text, "untouched");
  request.SetSignText("given");
  ASSERT_EQ(request.BuildSignText(text), 1);
  EXPECT_EQ(text, "given");
}

}  // namespace
