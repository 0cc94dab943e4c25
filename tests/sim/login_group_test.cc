// The simulated broker's login group as the library's own request builder and result readers
// meet it: the login (granted and refused), the logout, the trade date, the account query that
// gives each account its sales person, and the getBID web service.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/ts_object.h"
#include "platform/xml.h"
#include "request/ts_request.h"
#include "result/mix_query.h"
#include "result/permit_check.h"
#include "result/result_login.h"
#include "result/ts_result.h"
#include "sim/engine.h"
#include "support/text_cipher.h"

namespace {

using okapa::platform::ParseXml;
using okapa::platform::XmlNode;
using okapa::platform::XmlNodeList;
using okapa::sim::Engine;
using okapa::sim::Fixture;
using okapa::sim::WebRequest;
using okapa::sim::WebResponse;

constexpr char kFixedTime[] = "20240102 093000";
// The date part of kFixedTime, which the trade date answers carry.
constexpr char kDay[] = "20240102";
constexpr char kPassword[] = "okapa1234";

// The server time is pinned to kFixedTime so that login and trade date answers can be compared
// exactly.
Fixture BuiltinFixture() {
  Fixture fixture;
  std::string error;
  EXPECT_TRUE(ParseFixture(okapa::sim::BuiltinFixtureText(), &fixture, &error)) << error;
  fixture.service.fixed_time = kFixedTime;
  fixture.service.web = "off";  // the web services are asked directly
  return fixture;
}

// Checking is off: every account may be used.
class NoPermitCheck : public IPermitCheck {
 public:
  int IsEnabled() override { return 0; }
  int IsPermitted(const char*, int) override { return 1; }
};

// Returns the value GetAttribute writes, or an empty string if it writes nothing.
std::string Attribute(const XmlNode& node, const char* name) {
  std::string value;
  node.GetAttribute(name, &value);
  return value;
}

std::string Text(const XmlNode& node, const std::string& path) {
  std::string text;
  node.SelectSingle(path).GetText(&text);
  return text;
}

// Copies the C strings of AccInfo and CAInfo so that EXPECT_EQ compares text, not pointers.
std::string Field(const char* text) { return std::string(text); }

class SimLoginGroupTest : public ::testing::Test {
 protected:
  // The CTSObject gets two null arguments and the name "OKAPA"; Login hands it to
  // CResultLogin::Init.
  SimLoginGroupTest() : engine_(BuiltinFixture()), ts_object_(nullptr, nullptr, "OKAPA") {}

  // Sends the request text the library builds and reads the answer into the request's result
  // document.
  void Exchange(CTSRequest& request) {
    // BuildXML gives the same text the library would send; the engine answers in the same call.
    std::string text;
    request.BuildXML(text);
    const std::string answer = engine_.Answer(text);
    // A result that cannot be read stops the test and prints the engine's answer.
    ASSERT_EQ(request.ParseResult(answer.c_str()), 1) << answer;
  }

  // Logs in and reads the answer as the library's login does; the answer of the reader.
  int Login(const std::string& uid, const std::string& password, CTSRequest& request,
            CResultLogin& login) {
    request.SetLoginRequest(uid.c_str(), password.c_str());
    Exchange(request);
    // -1 marks that no result document came back, which keeps it apart from the reader's own 0 for
    // a refused login.
    if (request.GetResult() == nullptr) return -1;
    return login.Init(request.GetResult(), &permits_, &ts_object_);
  }

  // Each call makes a fresh login, so two calls for one user give two keys.
  std::string LoginKey(const std::string& uid) {
    CTSRequest request;
    CResultLogin login;
    EXPECT_EQ(Login(uid, kPassword, request, login), 1);
    return login.GetLoginInfo().SessionKey;
  }

  // The target joins path and query with '?'. A session key, if given, goes in the SORL-COOKIE
  // header, which is how the web services receive a login's key.
  WebResponse Get(const std::string& path, const std::string& query,
                  const std::string& session_key = "") {
    WebRequest request;
    request.method = "GET";
    request.path = path;
    request.query = query;
    request.target = path + "?" + query;
    if (!session_key.empty()) request.headers.emplace_back("SORL-COOKIE", session_key);
    return engine_.web().Handle(request);
  }

  // Returns the first SORL_Error header, or an empty string when there is none, which the tests
  // read as success.
  std::string SorlError(const WebResponse& response) {
    for (const auto& header : response.headers) {
      if (header.first == "SORL_Error") return header.second;
    }
    return std::string();
  }

  Engine engine_;
  NoPermitCheck permits_;
  CTSObject ts_object_;
};

TEST_F(SimLoginGroupTest, LoginGivesTheFixturesAccountsServersAndCertificates) {
  // Every fixture user is checked field by field against the reader's view, so a user added to the
  // fixture is covered here.
  for (const okapa::sim::User& user : engine_.fixture().users) {
    SCOPED_TRACE(user.uid);
    CTSRequest request;
    CResultLogin login;
    ASSERT_EQ(Login(user.uid, kPassword, request, login), 1) << request.GetResult()->GetText();
    EXPECT_EQ(login.GetServerTime(), kFixedTime);
    EXPECT_EQ(login.GetUID(), user.uid);
    EXPECT_EQ(login.GetDispUID(), user.disp_uid);
    EXPECT_FALSE(login.GetAuthKey().empty());

    ASSERT_EQ(login.GetAccountCount(), static_cast<int>(user.accounts.size()));
    for (size_t i = 0; i < user.accounts.size(); ++i) {
      const okapa::sim::Account& want = user.accounts[i];
      const AccInfo* got = login.GetAccount(static_cast<int>(i));
      SCOPED_TRACE(want.id);
      EXPECT_EQ(got->Type, want.type);
      EXPECT_EQ(Field(got->ID), want.id);
      EXPECT_EQ(Field(got->Key), want.key);
      EXPECT_EQ(Field(got->DispID), want.disp_id);
      EXPECT_EQ(Field(got->SFID), want.sfid);
      EXPECT_EQ(got->Credit, want.credit);
      // The fixture holds a bool; the reader's field is 1 or 0.
      EXPECT_EQ(got->ChangePassword, want.change_password ? 1 : 0);
      EXPECT_EQ(Field(got->UID), user.uid);
      EXPECT_EQ(Field(got->DispUID), user.disp_uid);
      EXPECT_EQ(Field(got->MsgID), want.msg.id);
      EXPECT_EQ(Field(got->MsgIP), want.msg.ip);
      EXPECT_EQ(got->MsgPort, want.msg.port);
      EXPECT_EQ(Field(got->MsgName), want.msg.name);
      // The reader's MsgKey carries the fixture's message server group.
      EXPECT_EQ(Field(got->MsgKey), want.msg.group);
      EXPECT_EQ(Field(got->MsgHTTPIP), want.msg.http_ip);
      EXPECT_EQ(got->ErrCode, 0);
    }
    ASSERT_EQ(login.GetCACount(), static_cast<int>(user.certificates.size()));
    for (size_t i = 0; i < user.certificates.size(); ++i) {
      const CAInfo* ca = login.GetCAInfo(static_cast<int>(i));
      EXPECT_EQ(ca->Type, user.certificates[i].type);
      EXPECT_EQ(ca->VerifyCA, user.certificates[i].verify_ca);
      EXPECT_EQ(Field(ca->CAID), user.certificates[i].caid);
      EXPECT_EQ(Field(ca->CAKey), user.certificates[i].cakey);
      EXPECT_EQ(Field(ca->CLSID), user.certificates[i].clsid);
    }

    // The session key of the answer opens the web services.
    const std::string key = login.GetLoginInfo().SessionKey;
    ASSERT_FALSE(key.empty());
    // The engine knows the key, and the symbol table service accepts it with no SORL_Error and a
    // body.
    EXPECT_TRUE(engine_.IsSessionKey(key));
    WebResponse table = Get("/GetSymbolTable.aspx", "p0=1", key);
    EXPECT_EQ(SorlError(table), "");
    EXPECT_FALSE(table.body.empty());
  }
  // Customer B's two accounts share one message server; the second joins its AID's group.
  CTSRequest request;
  CResultLogin b;
  ASSERT_EQ(Login("B223456789", kPassword, request, b), 1);
  EXPECT_STREQ(b.GetAccount(0)->MsgID, b.GetAccount(1)->MsgID);
  // For the account without a group of its own, the reader sees an empty MsgKey.
  EXPECT_STREQ(b.GetAccount(1)->MsgKey, "");
}

TEST_F(SimLoginGroupTest, WrongPasswordOrUnknownUserIsRefusedWithCodeAndError) {
  // A wrong password, an empty password, an unknown user, and an empty user with an empty password
  // must all be refused in the same way.
  const std::pair<std::string, std::string> cases[] = {
      {"A123456789", "wrong"}, {"A123456789", ""}, {"Z000000000", kPassword}, {"", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first + " / " + c.second);
    CTSRequest request;
    CResultLogin login;
    EXPECT_EQ(Login(c.first, c.second, request, login), 0);
    // The service answered; the refusal is inside its Info.
    EXPECT_EQ(request.GetResult()->GetCode(), 0);
    // The refusal carries its own error code and description, and no accounts are read.
    EXPECT_NE(login.GetCode(), 0);
    EXPECT_EQ(login.GetErrCode(), okapa::sim::kErrLoginRefused);
    EXPECT_EQ(login.GetDesc(), okapa::sim::kLoginRefusedDesc);
    EXPECT_EQ(login.GetAccountCount(), 0);
  }
}

TEST_F(SimLoginGroupTest, LogoutRevokesEveryKeyOfItsUserOnly) {
  const std::string first = LoginKey("A123456789");
  const std::string second = LoginKey("A123456789");
  const std::string other = LoginKey("B223456789");
  // The two logins of A must give different keys, or revoking every key could not be told apart
  // from revoking one.
  ASSERT_NE(first, second);

  CTSRequest logout;
  logout.SetLogoutRequest("A123456789");
  Exchange(logout);
  ASSERT_NE(logout.GetResult(), nullptr);
  EXPECT_EQ(logout.GetResult()->GetCode(), 0);
  EXPECT_EQ(logout.GetResult()->GetErrCode(), "");

  // Both of A's keys are gone while B's key still works, both in the engine and at the web
  // service.
  EXPECT_FALSE(engine_.IsSessionKey(first));
  EXPECT_FALSE(engine_.IsSessionKey(second));
  EXPECT_TRUE(engine_.IsSessionKey(other));
  EXPECT_EQ(SorlError(Get("/GetSymbolTable.aspx", "p0=1", first)), "invalid session key");
  EXPECT_EQ(SorlError(Get("/GetSymbolTable.aspx", "p0=1", other)), "");
}

// The Info element as the answer's text holds it. (The library's result document hands out
// the DOM's serialisation of it, which Wine's msxml3 indents; the broker's text is what
// the join below is made for.)
std::string InfoText(const std::string& answer) {
  // Takes the first "<Info>" up to the end of the first "</Info>": for "x<Info>a</Info>y", start
  // is 1 and end is 8, so the length is 8+7-1 = 14, giving "<Info>a</Info>".
  const size_t start = answer.find("<Info>");
  const size_t end = answer.find("</Info>");
  // Empty when either tag is absent; the ParseXml that follows then fails and prints the text.
  if (start == std::string::npos || end == std::string::npos) return std::string();
  return answer.substr(start, end + std::strlen("</Info>") - start);
}

TEST_F(SimLoginGroupTest, TradeDatesOfBothTypesJoinIntoOneDocument) {
  std::string infos[2];
  // Type 0 gives the plain trade date and type 3 gives the Hong Kong one, whose answer carries a
  // Group element.
  const int types[2] = {0, 3};
  for (int i = 0; i < 2; ++i) {
    CTSRequest request;
    request.SetTDateRequest(types[i]);
    Exchange(request);
    ASSERT_NE(request.GetResult(), nullptr);
    EXPECT_EQ(request.GetResult()->GetCode(), 0);
    infos[i] = InfoText(request.GetResult()->GetText());
  }
  XmlNode plain;
  ASSERT_TRUE(ParseXml(infos[0], &plain).ok()) << infos[0];
  EXPECT_EQ(Text(plain, "/Info/TDate"), kDay);

  // The library's join: the plain answer up to its closing tags, the Hong Kong one from its
  // Group element on.
  const size_t cut = infos[0].find("</TDate></Info>");
  const size_t group = infos[1].find("<Group");
  ASSERT_NE(cut, std::string::npos) << infos[0];
  ASSERT_NE(group, std::string::npos) << infos[1];
  const std::string joined = infos[0].substr(0, cut) + infos[1].substr(group);
  XmlNode root;
  ASSERT_TRUE(ParseXml(joined, &root).ok()) << joined;
  EXPECT_EQ(Text(root, "/Info/TDate"), kDay);
  XmlNode hk = root.SelectSingle("/Info/TDate/Group");
  EXPECT_EQ(Attribute(hk, "Market"), "HK");
  EXPECT_EQ(Attribute(hk, "TDate"), kDay);

  CTSRequest unknown;
  // A type other than 0 or 3 gets an error result with the bad-parameter code.
  unknown.SetTDateRequest(7);
  Exchange(unknown);
  EXPECT_NE(unknown.GetResult()->GetCode(), 0);
  EXPECT_EQ(unknown.GetResult()->GetErrCode(), okapa::sim::kErrBadParameter);
}

TEST_F(SimLoginGroupTest, AccountQueryGivesTheSalesPersonOfStockAndFuturesAccounts) {
  struct Case {
    const char* api;
    const char* aid;
    int type;
    const char* params;
    std::string sales;     // "" for an error result
    std::string err_code;  // of the error result
  };
  // p0 must match the account's kind: p0=F on a stock account is a bad parameter. An account not
  // in the fixture is unknown, and another API name is unsupported.
  const Case cases[] = {
      {"efQueryAccount", "9801-1234567", 1, "p0=S", "S001", ""},
      {"efQueryAccount", "F0201-7654321", 2, "p0=F", "S002", ""},
      {"efQueryAccount", "9801-3333333", 1, "p0=S", "S005", ""},
      {"efQueryAccount", "9801-1234567", 1, "p0=F", "", okapa::sim::kErrBadParameter},
      {"efQueryAccount", "0000-0000000", 1, "p0=S", "", okapa::sim::kErrUnknownAccount},
      {"efQueryOrders", "9801-1234567", 1, "p0=S", "", okapa::sim::kErrUnsupportedRequest},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.api) + " " + c.aid + " " + c.params);
    // Zero-initialised, so only Type and ID carry values.
    AccInfo account{};
    account.Type = c.type;
    std::strcpy(account.ID, c.aid);
    CTSRequest request;
    // Builds the query for the named API with its parameters; AddAccount then attaches the account
    // it asks about.
    ASSERT_EQ(MakeMIXQueryDataReq(&request, c.api, c.params), 1);
    request.AddAccount(&account);
    Exchange(request);
    ASSERT_NE(request.GetResult(), nullptr);
    std::string sales;
    // Reads the sales person from the result text; it comes out empty for every error result here.
    CTSObject::ParseSales(sales, request.GetResult()->GetText());
    EXPECT_EQ(sales, c.sales);
    // Code is 0 exactly when no error code is expected.
    EXPECT_EQ(request.GetResult()->GetCode() == 0, c.err_code.empty());
    EXPECT_EQ(request.GetResult()->GetErrCode(), c.err_code);
  }
}

// The reply as the library's AID lookup reads it: the part from "<Data>" (which must not
// open the reply) up to "</Result>", or else the Error element of the Result.
std::vector<std::string> Rows(const std::string& reply, std::string* error) {
  // An empty list means either no rows or an error; error tells the two apart.
  std::vector<std::string> aids;
  const size_t data = reply.find("<Data>");
  XmlNode root;
  // A "<Data>" at position 0 sends the reply to the error branch below.
  if (data != std::string::npos && data > 0) {
    // If "</Result>" is absent, npos minus data exceeds the rest of the text, and substr takes
    // everything to the end.
    const std::string part = reply.substr(data, reply.find("</Result>") - data);
    EXPECT_TRUE(ParseXml(part, &root).ok()) << reply;
    XmlNodeList rows = root.SelectAll("Row");
    for (size_t i = 0; i < rows.Length(); ++i) aids.push_back(Attribute(rows.Item(i), "AID"));
    return aids;
  }
  EXPECT_TRUE(ParseXml(reply, &root).ok()) << reply;
  XmlNode node = root.SelectSingle("/Result/Error");
  *error = Attribute(node, "Msg") + "[ErrCode:" + Attribute(node, "Code") + "]";
  return aids;
}

TEST_F(SimLoginGroupTest, GetBidDecryptsTheLibrarysParameterWithoutASession) {
  std::string a_of_a, a_of_nobody;
  // Both ids are encrypted as the library does it, so the service gets the parameter it would get
  // from the library.
  ASSERT_EQ(EncryptUrlParam("A123456789", a_of_a, "", 1), 1);
  ASSERT_EQ(EncryptUrlParam("Z000000000", a_of_nobody, "", 1), 1);
  ASSERT_FALSE(a_of_a.empty());

  std::string error;
  // No session key is passed, so getBID answers without a login.
  WebResponse reply = Get("/getBID.aspx", "a=" + a_of_a + "&b=Y");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(SorlError(reply), "");
  // A's three accounts, in fixture order.
  EXPECT_EQ(Rows(reply.body, &error),
            (std::vector<std::string>{"9801-1234567", "F0201-7654321", "9801-7777777"}));
  EXPECT_EQ(error, "");

  // An unknown user decrypts but is not found (404); text that cannot be decoded, or an empty
  // parameter, is a bad parameter (400).
  const std::pair<std::string, std::string> refused[] = {
      {a_of_nobody, "No such user[ErrCode:404]"},
      {"not-base64", "Bad parameter[ErrCode:400]"},
      {"", "Bad parameter[ErrCode:400]"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.first);
    error.clear();
    reply = Get("/getBID.aspx", "a=" + c.first + "&b=Y");
    EXPECT_TRUE(Rows(reply.body, &error).empty());
    EXPECT_EQ(error, c.second);
  }

  // The broker decrypts with the fixture's key text: under another one the parameter is
  // unreadable.
  Fixture fixture = BuiltinFixture();
  // Changes only the fixture's key text; everything else stays as in the built-in fixture.
  fixture.service.url_cipher_key = "00000000-0000-0000-0000-00000000000a";
  Engine other(std::move(fixture));
  // Built by hand with only path and query, and passed straight to the other engine's web handler.
  WebRequest request;
  request.path = "/getBID.aspx";
  request.query = "a=" + a_of_a + "&b=Y";
  error.clear();
  EXPECT_TRUE(Rows(other.web().Handle(request).body, &error).empty());
  EXPECT_EQ(error, "Bad parameter[ErrCode:400]");
}

}  // namespace
