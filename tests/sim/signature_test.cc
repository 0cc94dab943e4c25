// The simulator's signature checks on requests the library builds and the signer plug-in
// signs: orders of signing accounts, order-block cancels, the certificate check.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <utility>

#include "output/echo_converter.h"
#include "platform/plugin_library.h"
#include "platform/signature.h"
#include "request/echo_hook.h"
#include "request/request_fixtures.h"
#include "result/result_multi.h"
#include "result/stock_request.h"
#include "result/tfx_request.h"
#include "sim/engine.h"
#include "sim/signature_check.h"

namespace {

using okapa::sim::Engine;
using okapa::testing_request::MakeRecord;

// Must equal the UID of the first User in kFixture; every request in these tests is built for it,
// except the certificate check for kOtherAid.
constexpr char kUid[] = "SIGNER";
constexpr char kSigningAid[] = "9801-9000001";   // VerifyCA 1, CertFile demo_signer.cer
constexpr char kFuturesAid[] = "F0201-9000002";  // VerifyCA 0, with the other certificate
constexpr char kOtherAid[] = "9801-9000003";     // VerifyCA 1, CertFile expired_signer.cer

// Relative CertFile paths start at the folder the fixture is read for (tests/data/ca).
const char kFixture[] = R"(<SimFixture>
  <Service WebHost='127.0.0.1:1' SymbolTblServer='http://127.0.0.1:1/' Permit='N' Web='off'/>
  <User UID='SIGNER' Password='okapa1234'>
    <Account ID='9801-9000001' Type='1'/><Account ID='F0201-9000002' Type='2'/>
    <Certificate Type='1' VerifyCA='1' CAID='CA-1' CAKey='key-1' CertFile='demo_signer.cer'
                 InitSignString='check me'/>
    <Certificate Type='2' VerifyCA='0' CAID='CA-2' CAKey='key-2' CertFile='expired_signer.cer'/>
  </User>
  <User UID='OTHER' Password='okapa1234'>
    <Account ID='9801-9000003' Type='1'/>
    <Certificate Type='1' VerifyCA='1' CAID='CA-1' CAKey='key-1' CertFile='expired_signer.cer'/>
  </User>
  <Price Market='S' ID='2330' Ref='600'/>
  <Price Market='F' ID='TXF' Ref='17000'/>
</SimFixture>)";

// The CA test data folder. It also serves as the folder that relative CertFile names in kFixture
// are resolved against.
std::string CaData() { return std::string(OKAPA_TEST_DATA) + "/ca"; }

// Passing CaData() lets CertFile='demo_signer.cer' resolve. An unreadable CertFile makes parsing
// fail, as the last test shows, and the failure is reported here.
okapa::sim::Fixture LoadFixture() {
  okapa::sim::Fixture fixture;
  std::string error;
  EXPECT_TRUE(okapa::sim::ParseFixture(kFixture, &fixture, &error, CaData())) << error;
  return fixture;
}

// The signer plug-in with demo_signer.p12, loaded from the plug-in folder of the build.
class Signer {
 public:
  // Init is called only when the library exports GetCAPlugin, the call returns nonzero and it
  // hands back a plug-in. It gets the .p12 path and the text after '|' as one string. Any failure
  // leaves ready() false, which SetUp asserts on.
  Signer() {
    library_ =
        okapa::platform::LoadPluginLibrary(OKAPA_CADLL_DIR, OKAPA_CADLL_DIR "/okapa_ca_signer.dll");
    using GetPlugin = int (*)(ICAPlugin**);
    auto get =
        reinterpret_cast<GetPlugin>(okapa::platform::PluginSymbol(library_.get(), "GetCAPlugin"));
    if (get != nullptr && get(&plugin_) && plugin_ != nullptr) {
      initialised_ = plugin_->Init((CaData() + "/demo_signer.p12|okapa-test").c_str()) != 0;
    }
  }
  // The destructor body runs before library_ is destroyed, so the plug-in's code is still loaded
  // when Release is called.
  ~Signer() {
    if (plugin_ != nullptr) plugin_->Release();
  }
  bool ready() const { return initialised_; }
  ICAPlugin* get() const { return plugin_; }

 private:
  okapa::platform::PluginLibrary library_;
  ICAPlugin* plugin_ = nullptr;
  bool initialised_ = false;
};

// ErrCode of an error result, or "" for a successful one.
std::string ErrCode(const std::string& result) {
  // Only the first ErrCode element counts. A result without one reads as "", which is what
  // accepted cases expect.
  std::smatch match;
  return std::regex_search(result, match, std::regex("<ErrCode>([^<]*)</ErrCode>")) ? match[1].str()
                                                                                    : "";
}

// text with the first occurrence of from replaced by to; from must occur.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  EXPECT_NE(std::string::npos, at) << from;
  // When from is missing, the failure is reported and the text is returned unchanged.
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// A request document whose signature value is changed: one Base64 character near the end,
// where the signed digest lies (the middle holds the signer's certificate, which the check
// does not take from the message).
std::string BreakSignature(const std::string& xml) {
  // 11 is the length of "<Signature>". The check requires more than 20 characters of value.
  const size_t start = xml.find("<Signature>") + 11;
  const size_t end = xml.find("</Signature>");
  EXPECT_LT(start + 20, end);
  std::string broken = xml;
  const size_t at = end - 8;
  // Switching between 'A' and 'B' always changes the character, and both are Base64 letters.
  broken[at] = broken[at] == 'A' ? 'B' : 'A';
  return broken;
}

class SimSignatureTest : public ::testing::Test {
 protected:
  // engine_ is declared before signer_, so it is built first and destroyed last.
  void SetUp() override { ASSERT_TRUE(signer_.ready()); }
  // SetEchoTextFn sets shared state; clearing it stops one test's echo function from reaching the
  // next.
  void TearDown() override { okapa::SetEchoTextFn(nullptr); }

  // A new stock order of aid buying 2000 of 2330 at 590 (it rests: the reference is 600),
  // signed with echo type echo (0: the plain sign text) unless sign is false.
  std::string StockOrderXml(const char* aid, int echo, bool sign = true) {
    CTSRequest request;
    // The order is always signed with CA-1/key-1 from the demo .p12, whichever account it is for.
    MakeSTKNewOrderReq(&request, 0, 0, 0, 1, "2330", 2000, 0, "590", "", 0, 0, "0");
    AccInfo record = MakeRecord(kUid, aid);
    request.AddAccount(&record);
    if (sign) {
      EXPECT_EQ(1, request.Sign(signer_.get(), "CA-1", "key-1", "", echo));
    }
    std::string xml;
    request.BuildXML(xml);
    return xml;
  }

  Engine engine_{LoadFixture()};
  Signer signer_;
};

TEST_F(SimSignatureTest, TheVerifierAcceptsOnlyTheSignersSignatureOfTheSameText) {
  char* raw = nullptr;
  // The signature comes back in memory that must be released with std::free.
  ASSERT_EQ(1, signer_.get()->CASign("CA-1", "key-1", "some text", &raw));
  const std::string signature = raw;
  std::free(raw);
  std::string demo, expired;
  // Each certificate file is read whole, as binary, into its string.
  for (auto [name, der] : {std::pair{"demo_signer.cer", &demo}, {"expired_signer.cer", &expired}}) {
    std::ifstream in(CaData() + "/" + name, std::ios::binary);
    der->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  using okapa::platform::VerifyDetachedSignature;
  EXPECT_TRUE(VerifyDetachedSignature("some text", signature, demo).ok());
  EXPECT_FALSE(VerifyDetachedSignature("some text!", signature, demo).ok());
  EXPECT_FALSE(VerifyDetachedSignature("some text", signature, expired).ok());
  // Dropping the first 8 characters leaves a truncated signature that must not verify.
  EXPECT_FALSE(VerifyDetachedSignature("some text", signature.substr(8), demo).ok());
  EXPECT_FALSE(VerifyDetachedSignature("some text", "not base64 at all!", demo).ok());
  EXPECT_FALSE(VerifyDetachedSignature("some text", signature, "no certificate").ok());
}

TEST_F(SimSignatureTest, OrdersOfASigningAccountNeedTheirOwnGoodSignature) {
  // The echo function must be set before type 3 is asked for, or the expected Message line is
  // missing.
  okapa::SetEchoTextFn(&okapa::MakeEchoLines);
  const std::string plain = StockOrderXml(kSigningAid, 0);
  const std::string echo = StockOrderXml(kSigningAid, 3);
  ASSERT_NE(std::string::npos, echo.find("<Message>KEL_S_98019000001_")) << echo;
  struct Case {
    const char* name;
    std::string request;
    const char* err;  // "" accepted
  };
  // The altered cases keep the original signature while a signed field changes, so the simulator
  // accepts only when its own check covers that field. The kOtherAid order is signed with the demo
  // key, but its account's certificate is expired_signer.cer.
  const Case cases[] = {
      {"plain sign text", plain, ""},
      {"echo line", echo, ""},
      {"unsigned", StockOrderXml(kSigningAid, 0, false), "7007"},
      {"signature altered", BreakSignature(plain), "7007"},
      {"echo signature altered", BreakSignature(echo), "7007"},
      {"quantity altered after signing", Replaced(plain, "<P5>2000</P5>", "<P5>3000</P5>"), "7007"},
      {"echo price altered after signing", Replaced(echo, "<P7>590</P7>", "<P7>591</P7>"), "7007"},
      {"another certificate's signer", StockOrderXml(kOtherAid, 0), "7007"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string result = engine_.Answer(c.request);
    EXPECT_EQ(c.err, ErrCode(result)) << result;
    if (*c.err == '\0') {
      // An accepted order must come back as a record with F0='1'.
      EXPECT_NE(std::string::npos, result.find("<Record F0='1'")) << result;
    }
  }
}

// The futures account's certificate has VerifyCA='0', so both the unsigned and the CA-1-signed
// request must come back without ErrCode.
TEST_F(SimSignatureTest, AccountsThatDoNotSignAreNeverChecked) {
  CTSRequest request;
  MakeTFXNewOrderReq(&request, 0, 0, "TXF", 1, 0, "17000", 1, 0, 0, "", 0, 0);
  AccInfo record = MakeRecord(kUid, kFuturesAid, 2);
  request.AddAccount(&record);
  std::string xml;
  request.BuildXML(xml);
  std::string result = engine_.Answer(xml);
  EXPECT_EQ("", ErrCode(result)) << result;
  // Signed with a certificate other than its own, it still goes through.
  ASSERT_EQ(1, request.Sign(signer_.get(), "CA-1", "key-1", "", 0));
  request.BuildXML(xml);
  result = engine_.Answer(xml);
  EXPECT_EQ("", ErrCode(result)) << result;
}

TEST_F(SimSignatureTest, EachOrderBlockCarriesItsOwnGoodSignature) {
  okapa::SetEchoTextFn(&okapa::MakeEchoLines);
  // The OID is taken from the first F1 attribute of the placement result.
  const std::string placed = engine_.Answer(StockOrderXml(kSigningAid, 3));
  std::smatch oid;
  ASSERT_TRUE(std::regex_search(placed, oid, std::regex("F1='([0-9]+)'"))) << placed;
  AccInfo record = MakeRecord(kUid, kSigningAid);
  auto cancel = [&](bool sign) {
    CTSRequestX request;
    request.AddAccount(&record);
    request.AddBlockAccount(0, &record);
    MakeSTKMIXCancelOrderReq(&request, &record, 0, 0, 0, oid[1].str().c_str(), "", "2330", 1, 2000,
                             2000, 0, 0, "590", 0, "0");
    if (sign) {
      EXPECT_EQ(1, request.SignBlock(signer_.get(), "CA-1", "key-1", "", 0, 3));
    }
    std::string xml;
    request.BuildXML(xml);
    return xml;
  };
  // The signed cancel is built once. The refused attempts are sent before the good one, so the
  // order is still working when the good one arrives.
  const std::string signed_cancel = cancel(true);
  EXPECT_EQ("7007", ErrCode(engine_.Answer(cancel(false))));
  EXPECT_EQ("7007", ErrCode(engine_.Answer(BreakSignature(signed_cancel))));
  const std::string result = engine_.Answer(signed_cancel);
  EXPECT_NE(std::string::npos, result.find("F10='Cancelled'")) << result;
}

TEST_F(SimSignatureTest, TheCertificateCheckAnswersWhetherTheSignatureIsTheAccounts) {
  // The check is always signed with CA-1/key-1. Only the account, the key named in the request and
  // the text vary, with the user chosen to match the account.
  auto check = [&](const char* aid, const char* cakey, const char* text) {
    CTSRequest request;
    request.SetCASignCheckRequest(cakey, text);
    request.SetSignText(text);
    AccInfo record = MakeRecord(aid == kOtherAid ? "OTHER" : kUid, aid);
    request.AddAccount(&record);
    EXPECT_EQ(1, request.Sign(signer_.get(), "CA-1", "key-1", "", 0));
    std::string xml;
    request.BuildXML(xml);
    return xml;
  };
  struct Case {
    const char* name;
    std::string request;
    const char* row;
  };
  // "9801-0000000" is listed in no fixture account, so the result takes another path than a bad
  // signature.
  const Case cases[] = {
      {"good", check(kSigningAid, "key-1", "check me"), "<Row Code='0' Msg='OK'/>"},
      {"broken", BreakSignature(check(kSigningAid, "key-1", "check me")), "<Row Code='7007'"},
      {"other signer", check(kOtherAid, "key-1", "check me"), "<Row Code='7007'"},
      {"other key", check(kSigningAid, "key-2", "check me"), "<Row Code='7007'"},
      {"unknown account", check("9801-0000000", "key-1", "x"), "<Row Code='9992'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string result = engine_.Answer(c.request);
    EXPECT_NE(std::string::npos, result.find(c.row)) << result;
  }
}

TEST(SimFixtureCertificateTest, ACertFileThatCannotBeReadRefusesTheFixture) {
  okapa::sim::Fixture fixture;
  std::string error;
  // With "/none" as the folder, no CertFile can be found. The error names the first Certificate by
  // its index.
  EXPECT_FALSE(okapa::sim::ParseFixture(kFixture, &fixture, &error, CaData() + "/none"));
  EXPECT_NE(std::string::npos, error.find("Certificate #0: cannot read CertFile")) << error;
}

}  // namespace
