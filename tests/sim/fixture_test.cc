// The simulator's fixture reader: the built-in fixture, and faults a fixture author makes.

#include "sim/fixture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using okapa::sim::Fixture;
using okapa::sim::ParseFixture;

const char kService[] = "<Service WebHost='h:1' SymbolTblServer='http://h/' Permit='Y'/>";

TEST(SimFixtureTest, BuiltinFixtureReadsWithItsUsersAccountsAndReferenceData) {
  Fixture fixture;
  std::string error;
  ASSERT_TRUE(ParseFixture(okapa::sim::BuiltinFixtureText(), &fixture, &error)) << error;
  EXPECT_EQ(fixture.service.permit, "Y");
  EXPECT_EQ(fixture.service.fixed_time, "");
  const okapa::sim::User* user = fixture.FindUser("A123456789");
  ASSERT_NE(user, nullptr);
  EXPECT_EQ(user->password, "demo1234");
  ASSERT_EQ(user->accounts.size(), 3u);
  EXPECT_EQ(user->accounts[1].type, 2);
  ASSERT_EQ(user->certificates.size(), 2u);
  EXPECT_EQ(user->certificates[0].verify_ca, 1);
  ASSERT_NE(fixture.FindAccount("9801-2222222"), nullptr);
  EXPECT_EQ(fixture.FindAccount("9801-2222222")->disp_id, "9801-2222222");  // defaults to ID
  EXPECT_FALSE(fixture.limits.empty());
  EXPECT_FALSE(fixture.symbols.empty());
  EXPECT_FALSE(fixture.quotas.empty());
}

TEST(SimFixtureTest, FaultsAreRefusedWithTheirPlace) {
  struct Case {
    std::string body;  // inside SimFixture
    std::string expected;
  };
  const std::string user = "<User UID='U1' Password='p'><Account ID='A1' Type='1'/></User>";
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
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    Fixture fixture;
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
  EXPECT_FALSE(ParseFixture("<SimFixture>", &fixture, &error));
  EXPECT_NE(error.find("well-formed"), std::string::npos) << error;
  EXPECT_FALSE(ParseFixture("<Other/>", &fixture, &error));
  EXPECT_NE(error.find("SimFixture"), std::string::npos) << error;
  EXPECT_FALSE(okapa::sim::LoadFixtureFile(std::string(OKAPA_TEST_DATA) + "/sim/missing.xml",
                                           &fixture, &error));
  EXPECT_NE(error.find("cannot open"), std::string::npos) << error;
}

}  // namespace
