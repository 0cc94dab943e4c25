// The simulator's fixture reader: the built-in fixture, faults for calls, and mistakes a
// fixture author makes.

#include "sim/fixture.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>

#include "support/url_cipher_key.h"

namespace {

using okapa::sim::Fixture;
using okapa::sim::ParseFixture;

// The Service element every hand-made fixture starts with; the refusal cases below show that
// leaving it out, or leaving out WebHost, is refused.
const char kService[] = "<Service WebHost='h:1' SymbolTblServer='http://h/' Permit='Y'/>";

TEST(SimFixtureTest, BuiltinFixtureReadsWithItsUsersAccountsAndReferenceData) {
  Fixture fixture;
  std::string error;
  ASSERT_TRUE(ParseFixture(okapa::sim::BuiltinFixtureText(), &fixture, &error)) << error;
  EXPECT_EQ(fixture.service.permit, "Y");
  EXPECT_EQ(fixture.service.fixed_time, "");
  // With no key given, the built-in fixture takes the library's default URL cipher key.
  EXPECT_EQ(fixture.service.url_cipher_key, okapa::kDefaultUrlCipherKey);
  EXPECT_TRUE(fixture.faults.empty());

  // Customer A: one account of each type, each on a message server of its own.
  const okapa::sim::User* a = fixture.FindUser("A123456789");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->password, "okapa1234");
  ASSERT_EQ(a->accounts.size(), 3u);
  // Account ids in fixture order with their types 1 to 3, each paired below with its own message
  // server.
  const std::pair<const char*, int> kAccountsOfA[] = {
      {"9801-1234567", 1}, {"F0201-7654321", 2}, {"9801-7777777", 3}};
  const char* kServersOfA[] = {"MSG-S1", "MSG-F1", "MSG-H1"};
  for (size_t i = 0; i < 3; ++i) {
    const okapa::sim::Account& account = a->accounts[i];
    EXPECT_EQ(account.id, kAccountsOfA[i].first);
    EXPECT_EQ(account.type, kAccountsOfA[i].second);
    EXPECT_EQ(account.msg.id, kServersOfA[i]);
    EXPECT_EQ(account.msg.ip, "127.0.0.1");
    EXPECT_GT(account.msg.port, 0);
    EXPECT_FALSE(account.msg.group.empty());
    EXPECT_FALSE(account.sales.empty());
  }
  ASSERT_EQ(a->certificates.size(), 3u);
  // Certificates appear in type order 1 to 3, each with VerifyCA 0.
  for (int type = 1; type <= 3; ++type) {
    EXPECT_EQ(a->certificates[type - 1].type, type);
    EXPECT_EQ(a->certificates[type - 1].verify_ca, 0);
  }

  // Customer B: two stock accounts on one server; the second one has no group of its own.
  const okapa::sim::User* b = fixture.FindUser("B223456789");
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(b->accounts.size(), 2u);
  EXPECT_EQ(b->accounts[0].msg.id, "MSG-S1");
  EXPECT_EQ(b->accounts[1].msg.id, "MSG-S1");
  // The same port shows that both accounts point at one server entry, not just at one server id.
  EXPECT_EQ(b->accounts[0].msg.port, b->accounts[1].msg.port);
  EXPECT_FALSE(b->accounts[0].msg.group.empty());
  EXPECT_EQ(b->accounts[1].msg.group, "");
  ASSERT_EQ(b->certificates.size(), 1u);

  // Order limits: 20 for stock accounts, 50 for futures, none for Hong Kong.
  std::map<std::string, int> limits;
  // Keyed by AID, so the comparison shows exactly which accounts have limits; A's third account,
  // 9801-7777777, has none.
  for (const okapa::sim::OrderLimit& limit : fixture.limits) limits[limit.aid] = limit.order_limit;
  const std::map<std::string, int> kLimits = {
      {"9801-1234567", 20}, {"F0201-7654321", 50}, {"9801-2222222", 20}, {"9801-3333333", 20}};
  EXPECT_EQ(limits, kLimits);
  EXPECT_FALSE(fixture.symbols.empty());
  EXPECT_FALSE(fixture.quotas.empty());
}

TEST(SimFixtureTest, OptionalAccountAttributesHaveTheirDefaults) {
  Fixture fixture;
  std::string error;
  ASSERT_TRUE(ParseFixture(std::string("<SimFixture>") + kService +
                               "<User UID='U1' Password='p'><Account ID='A1' Type='1'/></User>"
                               "</SimFixture>",
                           &fixture, &error))
      << error;
  // Left-out attributes take defaults: display ids repeat the ids, the message server id is empty,
  // credit is 0 and both flags are false.
  const okapa::sim::User& user = fixture.users[0];
  EXPECT_EQ(user.disp_uid, "U1");
  const okapa::sim::Account& account = user.accounts[0];
  EXPECT_EQ(account.disp_id, "A1");
  EXPECT_EQ(account.msg.id, "");
  EXPECT_EQ(account.credit, 0);
  EXPECT_FALSE(account.change_password);
  EXPECT_FALSE(account.trade_tt7_sign);
}

TEST(SimFixtureTest, FaultsForCallsAreRead) {
  Fixture fixture;
  std::string error;
  ASSERT_TRUE(okapa::sim::LoadFixtureFile(std::string(OKAPA_TEST_DATA) + "/sim/drop_fixture.xml",
                                          &fixture, &error))
      << error;
  EXPECT_EQ(fixture.users.size(), 2u);
  // The file's only fault is on Cmd 1 SubCmd 2; a lookup for SubCmd 3 finds nothing.
  ASSERT_NE(fixture.FindFault(1, 2), nullptr);
  EXPECT_EQ(fixture.FindFault(1, 2)->action, okapa::sim::CallFault::Action::kDrop);
  EXPECT_EQ(fixture.FindFault(1, 3), nullptr);

  // Two faults for one Cmd and SubCmd are accepted rather than refused as duplicates.
  ASSERT_TRUE(ParseFixture(std::string("<SimFixture>") + kService +
                               "<Fault Cmd='6' SubCmd='5' Action='delay' Ms='250'/>"
                               "<Fault Cmd='6' SubCmd='5' Action='drop'/></SimFixture>",
                           &fixture, &error))
      << error;
  const okapa::sim::CallFault* fault = fixture.FindFault(6, 5);
  ASSERT_NE(fault, nullptr);
  EXPECT_EQ(fault->action, okapa::sim::CallFault::Action::kDelay);  // the first one counts
  EXPECT_EQ(fault->delay_ms, 250);
}

TEST(SimFixtureTest, FaultsAreRefusedWithTheirPlace) {
  struct Case {
    std::string body;  // inside SimFixture
    std::string expected;
  };
  // A minimal valid user; the duplicate-user case repeats it.
  const std::string user = "<User UID='U1' Password='p'><Account ID='A1' Type='1'/></User>";
  // Each case breaks one rule, and the error must contain the text that names the element or
  // attribute at fault, such as an account id, "Ms" or "MsgPort".
  const Case cases[] = {
      {"", "Service element is missing"},
      {"<Service SymbolTblServer='x' Permit='Y'/>", "WebHost"},
      {"<Service WebHost='h' SymbolTblServer='x' Permit='Y' ServerTime='2024-01-02'/>",
       "ServerTime"},
      {std::string(kService) + "<User UID='U1'/>", "Password"},
      {std::string(kService) + user + user, "User U1 appears twice"},
      {std::string(kService) + "<User UID='U1' Password='p'><Account ID='A1' Type='x'/></User>",
       "Type is not a number"},
      {std::string(kService) +
           "<User UID='U1' Password='p'><Account ID='A1' Type='1'/><Account ID='A1' "
           "Type='2'/></User>",
       "Account A1 appears twice"},
      {std::string(kService) + user + "<Limit AID='A9' OrderLimit='5'/>", "no account A9"},
      {std::string(kService) + user + "<Quota AID='A1' Stock='2330'/>", "Quantity"},
      {std::string(kService) +
           "<User UID='U1' Password='p'><Certificate Type='1' CAKey='k'/></User>",
       "CAID"},
      {std::string(kService) +
           "<User UID='U1' Password='p'><Account ID='A1' Type='1' MsgID='M1' MsgPort='1'/></User>",
       "MsgIP"},
      {std::string(kService) +
           "<User UID='U1' Password='p'><Account ID='A1' Type='1' MsgID='M1' MsgIP='h'/></User>",
       "MsgPort"},
      {std::string(kService) +
           "<User UID='U1' Password='p'><Account ID='A1' Type='1' ChangePassword='y'/></User>",
       "ChangePassword must be Y or N"},
      {std::string(kService) + "<Fault Cmd='1' Action='drop'/>", "SubCmd"},
      {std::string(kService) + "<Fault Cmd='1' SubCmd='2' Action='lose'/>",
       "Action must be drop or delay"},
      {std::string(kService) + "<Fault Cmd='1' SubCmd='2' Action='delay'/>", "Ms"},
      {std::string(kService) + "<Fault Cmd='1' SubCmd='2' Action='delay' Ms='-5'/>",
       "Ms is negative"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    Fixture fixture;
    // Set before parsing and checked afterwards: a refused fixture leaves the output as it was,
    // even when the mistake comes after Service has been read.
    fixture.service.web_host = "untouched";
    std::string error;
    EXPECT_FALSE(ParseFixture("<SimFixture>" + c.body + "</SimFixture>", &fixture, &error));
    EXPECT_NE(error.find(c.expected), std::string::npos) << error;
    EXPECT_EQ(fixture.service.web_host, "untouched");
  }
}

TEST(SimFixtureTest, NotAFixtureDocumentIsRefused) {
  Fixture fixture;
  std::string error;
  // An unclosed root fails as XML, a well-formed document with another root fails the root check,
  // and an absent file fails on open; each error says which.
  EXPECT_FALSE(ParseFixture("<SimFixture>", &fixture, &error));
  EXPECT_NE(error.find("well-formed"), std::string::npos) << error;
  EXPECT_FALSE(ParseFixture("<Other/>", &fixture, &error));
  EXPECT_NE(error.find("SimFixture"), std::string::npos) << error;
  EXPECT_FALSE(okapa::sim::LoadFixtureFile(std::string(OKAPA_TEST_DATA) + "/sim/missing.xml",
                                           &fixture, &error));
  EXPECT_NE(error.find("cannot open"), std::string::npos) << error;
}

}  // namespace
