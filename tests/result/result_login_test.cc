// The login answer: settings, accounts, certificate descriptions, server time, and every
// way an answer is refused or damaged.
#include "result/result_login.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "result/log_capture.h"
#include "result/login_fixture.h"

namespace {

using okapa::LogCapture;
using okapa::testing::Account;
using okapa::testing::kGoodTime;
using okapa::testing::LoginAnswer;
using okapa::testing::LoginRun;
using okapa::testing::ReadLoginFixture;
using okapa::testing::Trade;
using okapa::testing::TradeAnswer;

constexpr int kError = okapa::kLogError;
constexpr int kInfo = okapa::kLogInfo;

TEST(CResultLoginTest, ReadsAWholeAnswer) {
  const std::string text = ReadLoginFixture("login_ok.xml");
  ASSERT_FALSE(text.empty());
  LoginRun run;
  ASSERT_EQ(run.Run(text), 1);
  const CResultLogin& login = run.login;
  EXPECT_EQ(login.GetCode(), 0);
  EXPECT_EQ(login.GetDesc(), "");
  // GetText keeps the whole answer document, not only the parsed parts.
  EXPECT_EQ(login.GetText(), text);
  EXPECT_EQ(login.GetServerTime(), "20101231 083000");
  // The value is the parsed ServerTime text; ParseServerTime below shows it is taken as local
  // time.
  EXPECT_GT(login.GetServerTimeValue(), 0);
  EXPECT_EQ(login.GetUID(), "A123456789");
  EXPECT_EQ(login.GetDispUID(), "Customer One");
  EXPECT_EQ(login.GetAuthKey(), "AUTH-SECRET-4");

  const MivsAccInfo& info = login.GetLoginInfo();
  const std::pair<const char*, const char*> kSettings[] = {
      {info.Exch, "TWSE;OTC"},
      {info.News, "news.example"},
      {info.App, "app-7"},
      {info.LastAuthTime, "20101230 170000"},
      {info.SorlKey, "SORL-SECRET-1"},
      {info.SessionKey, "SESSION-SECRET-2"},
      {info.HTMLServer, "html.example"},
      {info.DBServer, "db.example"},
      {info.RTServer, "rt.example"},
      {info.RTServerPull, "rtpull.example"},
      {info.DefExch, "TWSE"},
      {info.DefExchPush, "TWSE-P"},
      {info.SysMsgSeq, "42"},
      {info.UserIDFull, "A123456789-full"},
      {info.ServerTime, "20101231 083000"},
      {info.AutoLogoutTime, "0300"},
      {info.ExchPeriod, "0900-1330"},
      {info.ExchKey, "EXCH-SECRET-3"},
      {info.ExchKeyTitle, "Exchange key title"},
  };
  // The settings are fixed-size character fields, so each is compared as a C string.
  for (const auto& setting : kSettings) EXPECT_STREQ(setting.first, setting.second);
  EXPECT_EQ(info.RTPort, 8031);
  EXPECT_TRUE(info.Map1.empty());
  EXPECT_TRUE(info.Map2.empty());

  ASSERT_EQ(login.GetAccountCount(), 3);
  const AccInfo* stock = login.GetAccount(0);
  EXPECT_EQ(stock->Type, 1);
  EXPECT_STREQ(stock->ID, "9801234");
  EXPECT_STREQ(stock->Key, "ACCOUNT-SECRET-5");
  EXPECT_STREQ(stock->DispID, "Stock account");
  EXPECT_STREQ(stock->SFID, "S01");
  EXPECT_STREQ(stock->UID, "A123456789");
  EXPECT_STREQ(stock->DispUID, "Customer One");
  EXPECT_STREQ(stock->LoginUID, "A123456789");
  // These two stay empty for this answer.
  EXPECT_STREQ(stock->Password, "");
  EXPECT_STREQ(stock->Sales, "");
  EXPECT_EQ(stock->ChangePassword, 1);
  // Credit keeps its sign.
  EXPECT_EQ(stock->Credit, -15);
  EXPECT_STREQ(stock->MsgIP, "10.0.0.5");
  EXPECT_EQ(stock->MsgPort, 7001);
  EXPECT_STREQ(stock->MsgID, "M1");
  EXPECT_STREQ(stock->MsgKey, "MSG-SECRET-6");
  EXPECT_STREQ(stock->MsgName, "msg one");
  EXPECT_STREQ(stock->MsgHTTPIP, "http://10.0.0.5:80");
  EXPECT_EQ(stock->ACCFlag, 3);
  EXPECT_EQ(stock->IOrder, 7);
  EXPECT_STREQ(stock->SSID, "ss-1");
  EXPECT_EQ(stock->ErrCode, 0);
  EXPECT_STREQ(stock->ErrDesc, "");
  EXPECT_EQ(stock->CanHedge, 1);
  EXPECT_EQ(stock->reserved, 0);
  EXPECT_EQ(stock->SettleType, 2);
  EXPECT_EQ(stock->TradeTT7Sign, 1);

  const AccInfo* futures = login.GetAccount(1);
  EXPECT_EQ(futures->Type, 2);
  EXPECT_STREQ(futures->ID, "F000777");
  EXPECT_EQ(futures->CanHedge, 2);
  EXPECT_EQ(futures->ChangePassword, 0);
  EXPECT_EQ(futures->TradeTT7Sign, 0);
  EXPECT_EQ(futures->MsgPort, 0);
  EXPECT_STREQ(futures->MsgIP, "");

  // An account the server could not open is listed with its error and without an ID.
  const AccInfo* locked = login.GetAccount(2);
  EXPECT_EQ(locked->Type, 3);
  // An account the server could not open keeps its Type, SSID and error, but no ID.
  EXPECT_STREQ(locked->ID, "");
  EXPECT_STREQ(locked->SSID, "ss-3");
  EXPECT_EQ(locked->ErrCode, 5);
  EXPECT_STREQ(locked->ErrDesc, "Account locked");
  // It still receives the trade UID, while its LoginUID stays empty.
  EXPECT_STREQ(locked->UID, "A123456789");
  EXPECT_STREQ(locked->LoginUID, "");

  // Both sides of the range are checked: a negative index and an index equal to the count each
  // give nullptr.
  for (int i : {-1, 3}) EXPECT_EQ(login.GetAccount(i), nullptr) << i;

  // Type 1 is selected before Type 2, whatever the document order.
  ASSERT_EQ(login.GetCACount(), 2);
  const CAInfo* first = login.GetCAInfo(0);
  EXPECT_EQ(first->Type, 1);
  EXPECT_EQ(first->VerifyCA, 1);
  EXPECT_STREQ(first->CLSID, "signer.dll");
  EXPECT_STREQ(first->InitParam, "store=user");
  EXPECT_STREQ(first->CAID, "CAID-1");
  EXPECT_STREQ(first->CAKey, "CA-SECRET-9");
  EXPECT_STREQ(first->Message, "Certificate expires soon");
  EXPECT_STREQ(first->InitSignString, "sign me to test");
  EXPECT_EQ(first->CAStatus, 0);
  EXPECT_STREQ(first->SSID, "ca-ss-1");
  const CAInfo* second = login.GetCAInfo(1);
  EXPECT_EQ(second->Type, 2);
  EXPECT_EQ(second->VerifyCA, 1);
  EXPECT_STREQ(second->InitParam, "");
  // An absent CAStatus element reads as -1, and a missing InitParam as an empty text.
  EXPECT_EQ(second->CAStatus, -1);
  for (int i : {-1, 2}) EXPECT_EQ(login.GetCAInfo(i), nullptr) << i;
}

TEST(CResultLoginTest, NullArgumentsAnswerZero) {
  CTSResult result;
  ASSERT_EQ(result.Init(1, 3, TradeAnswer(Account("Type='1' ID='A'")).c_str()), 1);
  okapa::testing::TablePermit permit;
  int stand_in = 0;
  CTSObject* ts_object = reinterpret_cast<CTSObject*>(&stand_in);
  CResultLogin login;
  // Each of the three pointers is checked, and any null answers 0 without reading.
  EXPECT_EQ(login.Init(nullptr, &permit, ts_object), 0);
  EXPECT_EQ(login.Init(&result, nullptr, ts_object), 0);
  EXPECT_EQ(login.Init(&result, &permit, nullptr), 0);
  // Before any successful read the code is 1, not 0, so a caller cannot mistake an unread login
  // for success.
  EXPECT_EQ(login.GetCode(), 1);  // nothing read yet
  EXPECT_EQ(login.Init(&result, &permit, ts_object), 1);
}

TEST(CResultLoginTest, TheResultDocumentMustBeAnAcceptedLoginWithAnInfoData) {
  const std::string good = TradeAnswer(Account("Type='1' ID='A'"));
  struct Case {
    const char* name;
    std::string text;
    int cmd, sub_cmd;
    int answer;
    const char* line;  // written at level 8; null: none
    bool text_logged;
  };
  // Sub-commands 3 and 6 are accepted and 8 is refused. A failed result or a wrong command is
  // refused before the text is kept or logged. Faults inside Info come later, after the text has
  // been kept, and a truncated document counts as an Info that cannot be loaded.
  const Case kCases[] = {
      {"login", good, 1, 3, 1, nullptr, true},
      {"second login form", good, 1, 6, 1, nullptr, true},
      {"failed result", "<Result Code='-3'><Data><Info><Data/></Info></Data></Result>", 1, 3, 0,
       "CResultLogin::Init() Result was failed. ResultCode=-3", false},
      {"other group", good, 2, 3, 0, "CResultLogin::Init() Invalid CmdID. Cmd=2 SubCmd=3", false},
      {"sign check", good, 1, 8, 0, "CResultLogin::Init() Invalid CmdID. Cmd=1 SubCmd=8", false},
      {"no Info", "<Result Code='0'><Data/></Result>", 1, 3, 0,
       "CResultLogin::Init() Load Info fail.", true},
      {"truncated document", good.substr(0, good.size() / 2), 1, 3, 0,
       "CResultLogin::Init() Load Info fail.", true},
      {"Info without Data", "<Result Code='0'><Data><Info><Other/></Info></Data></Result>", 1, 3, 0,
       "CResultLogin::Init() Load Info no data node.", true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    LoginRun run;
    EXPECT_EQ(run.Run(c.text, c.cmd, c.sub_cmd), c.answer);
    if (c.line != nullptr) {
      EXPECT_EQ(log.Count(kError, c.line), 1);
    }
    const std::string heading =
        "CResultLogin::Init Login SubCmd=[" + std::to_string(c.sub_cmd) + "]";
    // The info heading names the sub-command, so a sub-command 6 login is told apart from a
    // sub-command 3 login in the log.
    EXPECT_EQ(log.Count(kInfo, heading), c.text_logged ? 1 : 0);
    EXPECT_EQ(run.login.GetText(), c.text_logged ? c.text : "");
  }
}

TEST(CResultLoginTest, DataElementFailures) {
  const std::string accounts = Trade(Account("Type='1' ID='A'"));
  struct Case {
    const char* name;
    std::string inner;
    std::string data_attrs;
    int answer;
    std::vector<std::pair<int, const char*>> lines;
  };
  // A Data element without Code counts as success. A non-zero Code is only logged at info level.
  // Trade faults log two error lines, from ParseTradeInfo and from ParseResult, and a server time
  // that is missing or badly formed is refused by the date parser.
  const Case kCases[] = {
      {"no Code is success", kGoodTime + accounts, "", 1, {}},
      {"refused",
       "<Error><ErrCode>E42</ErrCode><Desc>Wrong password</Desc></Error>",
       "Code='7'",
       0,
       {{kInfo, "CResultLogin::ParseResult() Code is not ZERO."}}},
      {"no Trade",
       kGoodTime,
       "Code='0'",
       0,
       {{kError, "CResultLogin::ParseTradeInfo() missing Trade node."},
        {kError, "CResultLogin::ParseResult() ParseTradeInfo failed."}}},
      {"Trade without UID",
       kGoodTime + Trade(Account("Type='1' ID='A'"), "DispUID='x'"),
       "Code='0'",
       0,
       {{kError, "CResultLogin::ParseTradeInfo() missing UID attribute."},
        {kError, "CResultLogin::ParseResult() ParseTradeInfo failed."}}},
      {"Trade without accounts",
       kGoodTime + Trade("<Other><Account Type='1' ID='A'/></Other>"),
       "Code='0'",
       0,
       {{kError, "CResultLogin::ParseTradeInfo() missing Account nodes."},
        {kError, "CResultLogin::ParseResult() ParseTradeInfo failed."}}},
      {"bad server time",
       "<ServerTime>20101231 08300x</ServerTime>" + accounts,
       "Code='0'",
       0,
       {{kError, "CResultTDate::ParseResult() ServerTime incorrect."}}},
      {"no server time",
       accounts,
       "Code='0'",
       0,
       {{kError, "CResultTDate::ParseResult() ServerTime incorrect."}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    LoginRun run;
    EXPECT_EQ(run.Run(LoginAnswer(c.inner, c.data_attrs)), c.answer);
    for (const auto& line : c.lines)
      EXPECT_EQ(log.Count(line.first, line.second), 1) << line.second;
  }

  LoginRun refused;
  refused.Run(LoginAnswer(kCases[1].inner, kCases[1].data_attrs));
  // A refused answer keeps Code, ErrCode and Desc for the caller, but reads no accounts.
  EXPECT_EQ(refused.login.GetCode(), 7);
  EXPECT_EQ(refused.login.GetErrCode(), "E42");
  EXPECT_EQ(refused.login.GetDesc(), "Wrong password");
  EXPECT_EQ(refused.login.GetAccountCount(), 0);
}

TEST(CResultLoginTest, AccountsWithoutTypeOrIdAreDroppedAndThoseWithAnErrorListed) {
  struct Case {
    const char* name;
    std::string account;
    bool listed;
    const char* line;  // level 8, null: none
  };
  // An account needs both Type and ID, unless it carries an error: a non-zero ErrCode or any Desc.
  // ErrCode 0 counts as no error, so the missing ID drops it again.
  const Case kCases[] = {
      {"no Type", Account("ID='A'"), false, "CResultLogin::ParseAccount() missing Type attribute."},
      {"no ID", Account("Type='1' DispID='d'"), false,
       "CResultLogin::ParseAccount() missing ID attribute."},
      {"error code only", Account("Type='2'", "<Error><ErrCode>9</ErrCode></Error>"), true,
       nullptr},
      {"error text only", Account("Type='2'", "<Error><Desc>closed</Desc></Error>"), true, nullptr},
      {"error code zero is no error", Account("Type='2'", "<Error><ErrCode>0</ErrCode></Error>"),
       false, "CResultLogin::ParseAccount() missing ID attribute."},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    LoginRun run;
    // The damaged account sits between two good ones, which keep their order.
    ASSERT_EQ(run.Run(TradeAnswer(Account("Type='1' ID='FIRST'") + c.account +
                                  Account("Type='1' ID='LAST'"))),
              1);
    ASSERT_EQ(run.login.GetAccountCount(), c.listed ? 3 : 2);
    EXPECT_STREQ(run.login.GetAccount(0)->ID, "FIRST");
    // LAST moves up one place when the damaged account is dropped, so the remaining accounts keep
    // their order without gaps.
    EXPECT_STREQ(run.login.GetAccount(c.listed ? 2 : 1)->ID, "LAST");
    if (c.line != nullptr) {
      EXPECT_EQ(log.Count(kError, c.line), 1);
    }
  }
}

TEST(CResultLoginTest, AccountFlags) {
  struct Case {
    std::string attrs;
    std::string children;
    int can_hedge, change_password, tt7_sign;
  };
  // DayTradeTT0 changes CanHedge only for a single N (0) or X (2), in either case; anything else,
  // absent or empty, leaves 1. ChangePassword accepts Y or y but not Yes. TradeTT7Sign accepts
  // only an upper-case Y.
  const Case kCases[] = {
      {"", "", 1, 0, 0},
      {"DayTradeTT0='Y'", "", 1, 0, 0},
      {"DayTradeTT0='N'", "", 0, 0, 0},
      {"DayTradeTT0='n'", "", 0, 0, 0},
      {"DayTradeTT0='X'", "", 2, 0, 0},
      {"DayTradeTT0='x'", "", 2, 0, 0},
      {"DayTradeTT0='NX'", "", 1, 0, 0},
      {"DayTradeTT0=''", "", 1, 0, 0},
      {"ChangePassword='Y'", "", 1, 1, 0},
      {"ChangePassword='y'", "<TradeTT7Sign>y</TradeTT7Sign>", 1, 1, 0},
      {"ChangePassword='Yes'", "<TradeTT7Sign>Y</TradeTT7Sign>", 1, 0, 1},
      {"", "<TradeTT7Sign>YES</TradeTT7Sign>", 1, 0, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.attrs + " " + c.children);
    LoginRun run;
    ASSERT_EQ(run.Run(TradeAnswer(Account("Type='1' ID='A' " + c.attrs, c.children))), 1);
    ASSERT_EQ(run.login.GetAccountCount(), 1);
    const AccInfo* account = run.login.GetAccount(0);
    EXPECT_EQ(account->CanHedge, c.can_hedge);
    EXPECT_EQ(account->ChangePassword, c.change_password);
    EXPECT_EQ(account->TradeTT7Sign, c.tt7_sign);
  }
}

TEST(CResultLoginTest, NumbersOfTheAnswer) {
  struct Case {
    const char* name;
    std::string answer;
    std::function<long(const CResultLogin&)> read;
    long expected;
  };
  auto first_account = [](const CResultLogin& login) { return login.GetAccount(0); };
  // RTPort keeps its leading digits, so 12ab gives 12, and is 0 when absent. Credit must be a
  // whole number, with blanks and sign allowed, or it is 0. MsgPort keeps 65535, the largest port,
  // whole.
  const Case kCases[] = {
      {"RTPort stops at a letter",
       LoginAnswer("<RTPort>12ab</RTPort>" + std::string(kGoodTime) +
                   Trade(Account("Type='1' ID='A'"))),
       [](const CResultLogin& l) { return l.GetLoginInfo().RTPort; }, 12},
      {"RTPort missing", TradeAnswer(Account("Type='1' ID='A'")),
       [](const CResultLogin& l) { return l.GetLoginInfo().RTPort; }, 0},
      {"Credit with a letter is 0", TradeAnswer(Account("Type='1' ID='A'", "<Credit>1x</Credit>")),
       [&](const CResultLogin& l) { return long{first_account(l)->Credit}; }, 0},
      {"Credit signed", TradeAnswer(Account("Type='1' ID='A'", "<Credit> +250 </Credit>")),
       [&](const CResultLogin& l) { return long{first_account(l)->Credit}; }, 250},
      {"ACCFlag rounds as the automation conversion does",
       TradeAnswer(Account("Type='1' ID='A' ACCFlag=' 2.5 '")),
       [&](const CResultLogin& l) { return long{first_account(l)->ACCFlag}; }, 2},
      {"MsgPort from the MsgServer attribute",
       TradeAnswer(Account("Type='1' ID='A'", "<MsgServer Port='65535'/>")),
       [&](const CResultLogin& l) { return long{first_account(l)->MsgPort}; }, 65535},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    LoginRun run;
    ASSERT_EQ(run.Run(c.answer), 1);
    // Every reader returns long so that the int fields of different structures fit one table.
    EXPECT_EQ(c.read(run.login), c.expected);
  }
}

TEST(CResultLoginTest, TextsAreCutAtTheirLimits) {
  struct Case {
    const char* name;
    // Builds the answer around a text of the given length.
    std::function<std::string(const std::string&)> answer;
    std::function<const char*(const CResultLogin&)> read;
    size_t limit;
  };
  // Places the setting ahead of a valid server time and one account, so only the tested text can
  // make the read fail.
  auto with_settings = [](const char* element) {
    return [element](const std::string& text) {
      return LoginAnswer("<" + std::string(element) + ">" + text + "</" + element + ">" +
                         kGoodTime + Trade(Account("Type='1' ID='A'")));
    };
  };
  auto with_account = [](const char* attr) {
    return [attr](const std::string& text) {
      return TradeAnswer(Account("Type='1' ID='A' " + std::string(attr) + "='" + text + "'"));
    };
  };
  auto with_ca = [](const std::string& head, const std::string& tail) {
    return [head, tail](const std::string& text) {
      return TradeAnswer(Account("Type='1' ID='A'") + head + text + tail);
    };
  };
  auto account = [](const CResultLogin& l) { return l.GetAccount(0); };
  auto ca = [](const CResultLogin& l) { return l.GetCAInfo(0); };
  // Each limit is the number of characters kept; longer texts are cut to that many, not refused.
  const Case kCases[] = {
      {"Exch", with_settings("Exch"), [](const CResultLogin& l) { return l.GetLoginInfo().Exch; },
       511},
      {"SysMsgSeq", with_settings("SysMsgSeq"),
       [](const CResultLogin& l) { return l.GetLoginInfo().SysMsgSeq; }, 7},
      {"SorlKey", with_settings("SorlKey"),
       [](const CResultLogin& l) { return l.GetLoginInfo().SorlKey; }, 1023},
      {"ExchKeyTitle", with_settings("ExchKeyTitle"),
       [](const CResultLogin& l) { return l.GetLoginInfo().ExchKeyTitle; }, 127},
      {"ID",
       [](const std::string& text) { return TradeAnswer(Account("Type='1' ID='" + text + "'")); },
       [&](const CResultLogin& l) { return account(l)->ID; }, 31},
      {"Key", with_account("Key"), [&](const CResultLogin& l) { return account(l)->Key; }, 511},
      {"SSID", with_account("SSID"), [&](const CResultLogin& l) { return account(l)->SSID; }, 255},
      {"MsgKey", with_account("MsgKey"), [&](const CResultLogin& l) { return account(l)->MsgKey; },
       127},
      {"ErrDesc",
       [](const std::string& text) {
         return TradeAnswer(Account("Type='1'", "<Error><Desc>" + text + "</Desc></Error>"));
       },
       [&](const CResultLogin& l) { return account(l)->ErrDesc; }, 1024},
      {"LoginUID",
       [](const std::string& text) {
         // LoginUID comes from the UID attribute of Trade, not from the account element.
         return LoginAnswer(kGoodTime + Trade(Account("Type='1' ID='A'"), "UID='" + text + "'"));
       },
       [&](const CResultLogin& l) { return account(l)->LoginUID; }, 255},
      {"CA SSID", with_ca("<CA Type='1' SSID='", "'/>"),
       [&](const CResultLogin& l) { return ca(l)->SSID; }, 254},
      {"CA Message", with_ca("<CA Type='1'><Message>", "</Message></CA>"),
       [&](const CResultLogin& l) { return ca(l)->Message; }, 4095},
      {"CA CLSID", with_ca("<CA Type='1'><CLSID>", "</CLSID></CA>"),
       [&](const CResultLogin& l) { return ca(l)->CLSID; }, 127},
  };
  for (const Case& c : kCases) {
    // Tests the exact limit, one past it and far past it; all three must keep the same
    // limit-length prefix.
    for (size_t length : {c.limit, c.limit + 1, c.limit + 89}) {
      SCOPED_TRACE(std::string(c.name) + " " + std::to_string(length));
      std::string text;
      // The letters cycle through the alphabet, so a cut at the wrong position or a shifted copy
      // changes the compared prefix.
      for (size_t i = 0; i < length; ++i) text += static_cast<char>('a' + i % 26);
      LoginRun run;
      ASSERT_EQ(run.Run(c.answer(text)), 1);
      EXPECT_EQ(c.read(run.login), text.substr(0, c.limit));
    }
  }
}

TEST(CResultLoginTest, CertificatesAreSelectedTypeByType) {
  LogCapture log;
  LoginRun run;
  ASSERT_EQ(
      run.Run(TradeAnswer(Account("Type='1' ID='A'") + "<CA Type='2'><CAID>b</CAID></CA>"
                                                       "<CA Type='4'><CAID>ignored</CAID></CA>"
                                                       "<CA Type='1'><CAID>a1</CAID></CA>"
                                                       "<CA><CAID>untyped</CAID></CA>"
                                                       "<CA Type='1'><CAID>a2</CAID></CA>")),
      1);
  // Certificates are gathered for Type 1, then 2, then 3, each type in document order. Type 4 and
  // an untyped CA are never listed.
  ASSERT_EQ(run.login.GetCACount(), 3);
  const std::pair<int, const char*> kExpected[] = {{1, "a1"}, {1, "a2"}, {2, "b"}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(run.login.GetCAInfo(i)->Type, kExpected[i].first);
    EXPECT_STREQ(run.login.GetCAInfo(i)->CAID, kExpected[i].second);
  }
  // A type with no certificate is logged, here Type 3, but it does not refuse the login.
  EXPECT_EQ(log.Count(kError, "CResultLogin::ParseCAInfo() missing CA Type=3 node."), 1);
  EXPECT_EQ(log.Count(kError, "CResultLogin::ParseCAInfo() missing CA Type=1 node."), 0);
}

TEST(CResultLoginTest, CertificateStatusAndVerifyFlag) {
  struct Case {
    const char* children;
    int status, verify;
  };
  // CAStatus reads like RTPort: leading digits with blanks and a sign, 0 when none, -1 when absent
  // or empty. VerifyCA is 1 only for a single y, in either case.
  const Case kCases[] = {
      {"<CAStatus>0</CAStatus>", 0, 0},
      {"", -1, 0},
      {"<CAStatus></CAStatus>", -1, 0},
      {"<CAStatus> -4 </CAStatus><VerifyCA>y</VerifyCA>", -4, 1},
      {"<CAStatus>12ab</CAStatus><VerifyCA>N</VerifyCA>", 12, 0},
      {"<CAStatus>ab</CAStatus><VerifyCA>yes</VerifyCA>", 0, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.children);
    LoginRun run;
    ASSERT_EQ(
        run.Run(TradeAnswer(Account("Type='1' ID='A'") + "<CA Type='3'>" + c.children + "</CA>")),
        1);
    ASSERT_EQ(run.login.GetCACount(), 1);
    EXPECT_EQ(run.login.GetCAInfo(0)->CAStatus, c.status);
    EXPECT_EQ(run.login.GetCAInfo(0)->VerifyCA, c.verify);
  }
}

TEST(CResultLoginTest, PermitCheckDropsRefusedAccounts) {
  const std::string answer = TradeAnswer(Account("Type='1' ID='S1'") + Account("Type='2' ID='F1'") +
                                         Account("Type='3' ID='H1'") +
                                         Account("Type='2'", "<Error><Desc>x</Desc></Error>"));
  LoginRun on;
  on.permit.enabled = 1;
  // Keys are Type-ID. 3-S1 matches no account, so it refuses nothing.
  on.permit.refused = {"2-F1", "3-S1"};
  ASSERT_EQ(on.Run(answer), 1);
  // An account with an error is still asked about, with an empty ID after the dash.
  EXPECT_EQ(on.permit.asked, (std::vector<std::string>{"1-S1", "2-F1", "3-H1", "2-"}));
  ASSERT_EQ(on.login.GetAccountCount(), 3);
  EXPECT_STREQ(on.login.GetAccount(0)->ID, "S1");
  EXPECT_STREQ(on.login.GetAccount(1)->ID, "H1");
  EXPECT_STREQ(on.login.GetAccount(2)->ErrDesc, "x");

  LoginRun off;
  off.permit.refused = {"2-F1"};
  ASSERT_EQ(off.Run(answer), 1);
  // A disabled permit is never asked, and all four accounts stay, including the refused one.
  EXPECT_TRUE(off.permit.asked.empty());
  EXPECT_EQ(off.login.GetAccountCount(), 4);
}

TEST(CResultLoginTest, ASecondInitReplacesTheLists) {
  LoginRun run;
  ASSERT_EQ(run.Run(TradeAnswer(Account("Type='1' ID='A'") + Account("Type='1' ID='B'") +
                                "<CA Type='1'/>")),
            1);
  CTSResult again;
  ASSERT_EQ(again.Init(1, 3, TradeAnswer(Account("Type='2' ID='C'")).c_str()), 1);
  ASSERT_EQ(run.login.Init(&again, &run.permit, run.TsObject()), 1);
  ASSERT_EQ(run.login.GetAccountCount(), 1);
  EXPECT_STREQ(run.login.GetAccount(0)->ID, "C");
  // The old certificate is gone too, since the new answer has none.
  EXPECT_EQ(run.login.GetCACount(), 0);
}

// Damaged or hostile answers end in a refusal or in the exception the caller's catch-all
// answers for; none crashes or hangs.
TEST(CResultLoginTest, HostileAnswers) {
  enum Outcome { kReads, kRefused, kThrows, kReadsOrRefused };
  auto repeat = [](const std::string& piece, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += piece;
    return text;
  };
  struct Case {
    const char* name;
    std::string answer;
    Outcome outcome;
    int accounts;  // when read
  };
  const std::string huge(200000, 'k');
  // The huge Key is read and cut to its limit, while a huge ServerTime fails the fifteen-character
  // check and refuses the login. A non-numeric Type or Code throws, but a non-numeric Port is
  // still read.
  const Case kCases[] = {
      {"deep nesting in a setting",
       LoginAnswer("<Exch>" + repeat("<a>", 200) + "x" + repeat("</a>", 200) + "</Exch>" +
                   kGoodTime + Trade(Account("Type='1' ID='A'"))),
       kReads, 1},
      {"nesting beyond parser limits",
       LoginAnswer(repeat("<a>", 20000) + repeat("</a>", 20000) + kGoodTime +
                   Trade(Account("Type='1' ID='A'"))),
       kReadsOrRefused, 1},
      {"huge attribute", TradeAnswer(Account("Type='1' ID='A' Key='" + huge + "'")), kReads, 1},
      {"huge server time", LoginAnswer("<ServerTime>" + huge + "</ServerTime>"), kRefused, 0},
      {"a thousand accounts",
       TradeAnswer(
           repeat("<Account Type='1' ID='A' Key='k'><MsgServer Port='1'/></Account>", 1000)),
       kReads, 1000},
      {"a thousand certificates",
       TradeAnswer(Account("Type='1' ID='A'") + repeat("<CA Type='1'><CAKey>k</CAKey></CA>", 1000)),
       kReads, 1},
      {"Type not a number", TradeAnswer(Account("Type='stock' ID='A'")), kThrows, 0},
      {"Code not a number", LoginAnswer(kGoodTime, "Code='zero'"), kThrows, 0},
      {"Port not a number", TradeAnswer(Account("Type='1' ID='A'", "<MsgServer Port='x'/>")),
       kReads, 1},
      {"accounts one level too deep", TradeAnswer("<X>" + Account("Type='1' ID='A'") + "</X>"),
       kRefused, 0},
      {"Info holding only text", "<Result><Data><Info>text</Info></Data></Result>", kRefused, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    LoginRun run;
    int answer = -1;
    bool threw = false;
    try {
      answer = run.Run(c.answer);
    } catch (const okapa::PlatformError&) {
      threw = true;
    }
    switch (c.outcome) {
      case kReads:
        EXPECT_EQ(answer, 1);
        EXPECT_EQ(run.login.GetAccountCount(), c.accounts);
        break;
      case kRefused:
        EXPECT_EQ(answer, 0);
        break;
      case kThrows:
        EXPECT_TRUE(threw);
        break;
      case kReadsOrRefused:
        // The platforms' parsers limit nesting differently; either way the answer is whole.
        EXPECT_FALSE(threw);
        EXPECT_TRUE(answer == 0 || (answer == 1 && run.login.GetAccountCount() == c.accounts))
            << answer;
        break;
    }
  }
}

TEST(ParseServerTimeTest, AcceptsFifteenCharactersWithAFreeSeparator) {
  for (const char* text : {"20101231 083000", "20101231T083000", "20101231-083000"}) {
    SCOPED_TRACE(text);
    time_t value = 0;
    // Only the character between date and time is free; the other fourteen must be digits.
    ASSERT_EQ(ParseServerTime(text, &value), 1);
    // The value is local time: converting it back gives the same calendar fields.
    std::tm local = *std::localtime(&value);
    // tm_year counts from 1900 and tm_mon from 0, hence 110 and 11 rather than the digits in the
    // text.
    EXPECT_EQ(local.tm_year, 110);
    EXPECT_EQ(local.tm_mon, 11);
    EXPECT_EQ(local.tm_mday, 31);
    EXPECT_EQ(local.tm_hour, 8);
    EXPECT_EQ(local.tm_min, 30);
    EXPECT_EQ(local.tm_sec, 0);
  }
  time_t summer = 0, winter = 0;
  ASSERT_EQ(ParseServerTime("20100701 120000", &summer), 1);
  ASSERT_EQ(ParseServerTime("20100101 120000", &winter), 1);
  EXPECT_EQ(std::localtime(&summer)->tm_hour, 12);  // daylight saving decided per date
  EXPECT_EQ(std::localtime(&winter)->tm_hour, 12);
}

TEST(ParseServerTimeTest, RefusesAnythingElseAndLeavesTheValue) {
  const char* kRefused[] = {
      "",
      "2010-12-31 8:30",   // length
      "20101231 0830000",  // 16 characters
      "20101231 08300",    // 14 characters
      "20101231 08300x",   // a letter in the time
      "2010123  083000",   // a blank in the date
      "+0101231 083000",   // a sign is no digit
      "19691231 000000",   // before 1970 in every time zone
  };
  for (const char* text : kRefused) {
    // Preset so each refusal can be shown to leave the output untouched.
    time_t value = 77;
    EXPECT_EQ(ParseServerTime(text, &value), 0) << text;
    EXPECT_EQ(value, 77) << text;
  }
  time_t value = 77;
  // A null text or a null output each answer 0.
  EXPECT_EQ(ParseServerTime(nullptr, &value), 0);
  EXPECT_EQ(ParseServerTime("20101231 083000", nullptr), 0);
}

}  // namespace
