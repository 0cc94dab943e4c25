// Signed orders through the exports against a simulator that verifies every signature with
// the customer's certificate: the signer plug-in's signatures pass, a certificate the broker
// does not know for the account fails, accounts that need no signature are never checked,
// and the certificate check answers both ways.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>

#include "api/api_test_support.h"
#include "api/zamo_trade_obj.h"
#include "zamotrade/zamotrade.h"

namespace {

using okapa_test::Header;

// The customer SIGNER's accounts sign, and the broker knows their certificate.
constexpr char kStockAid[] = "9801-9100001";
constexpr char kFutAid[] = "F0201-9100001";
constexpr char kHKAid[] = "9801-9100003";
// STRANGER's account signs with a certificate the broker does not hold for it.
constexpr char kStrangerAid[] = "9801-9200001";
// UNCHECKED's account has VerifyCA 0 (and that other certificate).
constexpr char kUncheckedAid[] = "9801-9300001";

// The first match of group 1 of pattern in answer; "" when none.
std::string Find(const std::string& answer, const char* pattern) {
  std::smatch match;
  return std::regex_search(answer, match, std::regex(pattern)) ? match[1].str() : std::string();
}

class SignatureVerifyTest : public okapa_test::ExportTest {
 protected:
  void SetUp() override {
    ExportTest::SetUp();
    Start("sim:" + WriteFixture());
  }

  // One customer per way the broker treats a signature; every certificate signs with the
  // signer plug-in and demo_signer.p12, the broker checks against the CertFile.
  std::string WriteFixture() {
    const std::string data = std::string(OKAPA_TEST_DATA) + "/ca/";
    auto certificate = [&](int type, int verify, const char* cer) {
      std::ostringstream xml;
      xml << "<Certificate Type='" << type << "' VerifyCA='" << verify << "' CAID='CA-" << type
          << "' CAKey='key-" << type << "' CLSID='okapa_ca_signer.dll' InitParam='" << data
          << "demo_signer.p12|okapa-test' CertFile='" << data << cer
          << "' InitSignString='check me'/>";
      return xml.str();
    };
    std::ostringstream xml;
    xml << "<SimFixture><Service WebHost='127.0.0.1:1' SymbolTblServer='http://127.0.0.1:1/'"
           " Permit='N' Web='off'/>"
        << "<User UID='SIGNER' Password='okapa1234'><Account ID='" << kStockAid
        << "' Type='1'/><Account ID='" << kFutAid << "' Type='2'/><Account ID='" << kHKAid
        << "' Type='3'/>" << certificate(1, 1, "demo_signer.cer")
        << certificate(2, 1, "demo_signer.cer") << certificate(3, 1, "demo_signer.cer")
        << "</User><User UID='STRANGER' Password='okapa1234'><Account ID='" << kStrangerAid
        << "' Type='1'/>" << certificate(1, 1, "expired_signer.cer")
        << "</User><User UID='UNCHECKED' Password='okapa1234'><Account ID='" << kUncheckedAid
        << "' Type='1'/>" << certificate(1, 0, "expired_signer.cer") << "</User>"
        << "<Price Market='S' ID='2330' Ref='600'/><Price Market='F' ID='TXF' Ref='17000'/>"
        << "<Price Market='G' ID='00700' Ref='300'/></SimFixture>";
    const std::filesystem::path file = folder_ / "fixture.xml";
    std::ofstream(file) << xml.str();
    return file.string();
  }
};

// A stock buy of two lots at 590: it rests (the reference price is 600).
int StockOrder(const char* aid, std::string& answer) {
  return ZamoTradeStock_NewOrder(aid, 0, 0, 0, 1, "2330", 2000, 0, "590", "", 0, 0, "0", answer);
}

TEST_F(SignatureVerifyTest, EveryOrderOfASigningAccountPassesTheBrokersCheck) {
  LogIn("SIGNER");
  // Each step: what its answer shows, and the export, which reads the OID and order no of
  // the order step 0 placed.
  struct Step {
    const char* name;
    const char* shows;
    std::function<int(const std::string& oid, const std::string& no, std::string& answer)> run;
  };
  const std::vector<std::vector<Step>> markets = {
      {{"stock new", "|F1=2000|",
        [](auto&, auto&, std::string& a) { return StockOrder(kStockAid, a); }},
       {"stock modify", "|F4=1000|",
        [](auto& oid, auto& no, std::string& a) {
          return ZamoTradeStock_ModifyOrder(kStockAid, 0, 0, 0, oid.c_str(), no.c_str(), "2330", 1,
                                            1000, 2000, 0, 0, "", "", 0, "", "", a);
        }},
       {"stock cancel", "Cancelled",
        [](auto& oid, auto& no, std::string& a) {
          return ZamoTradeStock_CancelOrder(kStockAid, 0, 0, 0, oid.c_str(), no.c_str(), "2330", 1,
                                            1000, 1000, 0, 0, "590", 0, "0", a);
        }}},
      {{"futures new", "|F4=2|",
        [](auto&, auto&, std::string& a) {
          return ZamoTradeFutOpt_NewOrder(kFutAid, 0, 0, "TXF", 1, 0, "16900", 2, 0, 0, "", 0, 0,
                                          a);
        }},
       {"futures modify", "|F4=1|",
        [](auto& oid, auto& no, std::string& a) {
          return ZamoTradeFutOpt_ModifyOrder(kFutAid, 0, 0, oid.c_str(), no.c_str(), 1, 0, 2, 0, 0,
                                             0, "", 0, "TXF", "", 1, 0, 0, 0, 2, "16900", a);
        }},
       {"futures cancel", "Cancelled",
        [](auto& oid, auto& no, std::string& a) {
          return ZamoTradeFutOpt_CancelOrder(kFutAid, 0, oid.c_str(), no.c_str(), 1, 0, 1, 0, 0,
                                             "TXF", "", 1, 0, 0, 0, a);
        }}},
      {{"Hong Kong new", "|F2=200|",
        [](auto&, auto&, std::string& a) {
          return ZamoTradeHK_NewOrder(kHKAid, 0, 0, 0, 1, "00700", 200, 0, "290", a);
        }},
       {"Hong Kong modify", "|F2=100|",
        [](auto& oid, auto& no, std::string& a) {
          return ZamoTradeHK_ModifyOrder(kHKAid, 0, 0, 0, oid.c_str(), "00700", 1, 200, 100, 0,
                                         "290", no.c_str(), a);
        }}},
  };
  for (const std::vector<Step>& steps : markets) {
    std::string oid, no;
    for (const Step& step : steps) {
      SCOPED_TRACE(step.name);
      std::string answer;
      ASSERT_EQ(1, step.run(oid, no, answer));
      EXPECT_EQ("1", Header(answer, "rc")) << answer;
      EXPECT_NE(std::string::npos, answer.find(step.shows)) << answer;
      if (oid.empty()) {
        oid = Find(answer, "=(20[0-9]{12})\\b");
        no = Find(answer, "=([SFG][0-9A-Z]{4,5})\\b");
        ASSERT_FALSE(oid.empty()) << answer;
      }
    }
  }
}

TEST_F(SignatureVerifyTest, OrdersSignedWithACertificateTheBrokerDoesNotKnowAreRefused) {
  LogIn("STRANGER");
  std::string answer;
  ASSERT_EQ(1, StockOrder(kStrangerAid, answer));
  EXPECT_EQ("0", Header(answer, "rc")) << answer;
  EXPECT_NE(std::string::npos, answer.find("(7007)")) << answer;
  ASSERT_EQ(1, ZamoTradeStock_CancelOrder(kStrangerAid, 0, 0, 0, "", "S00001", "2330", 1, 2000,
                                          2000, 0, 0, "590", 0, "0", answer));
  EXPECT_NE(std::string::npos, answer.find("7007")) << answer;
}

TEST_F(SignatureVerifyTest, AccountsThatNeedNoSignatureAreNeverChecked) {
  LogIn("UNCHECKED");
  std::string answer;
  ASSERT_EQ(1, StockOrder(kUncheckedAid, answer));
  EXPECT_EQ("1", Header(answer, "rc")) << answer;
}

TEST_F(SignatureVerifyTest, TheCertificateCheckAnswersWhetherTheBrokerAcceptsTheSignature) {
  struct Case {
    const char* uid;
    const char* aid;
    const char* answer;
  };
  const Case cases[] = {
      {"SIGNER", kStockAid, "<rc=1|count=1><F0=0|F1=OK>"},
      {"STRANGER", kStrangerAid, "<rc=1|count=1><F0=7007|F1="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uid);
    LogIn(c.uid);
    std::string answer = "untouched";
    EXPECT_EQ(1, ZamoTrade_CASignCheck(c.aid, answer));
    EXPECT_EQ(0u, answer.rfind(c.answer, 0)) << answer;
  }
}

}  // namespace
