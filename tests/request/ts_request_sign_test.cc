// Signing a request or one order block through a certificate plug-in.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>

#include "ca/ca_plugin.h"
#include "request/request_fixtures.h"
#include "request/ts_request.h"
#include "result/log_capture.h"
#include "support/log.h"

namespace {

using okapa::LogCapture;
using okapa::testing_request::Echo;
using okapa::testing_request::EchoScope;
using okapa::testing_request::FakeCAPlugin;
using okapa::testing_request::MakeRecord;

// These must match the logged messages word for word, because LogCapture::Count looks for the
// exact text. Keeping two texts lets the tests tell a throw in the block path from one in the
// request path.
const char kSignThrew[] = "CTSRequest::Sign() CASign throw exception.";
const char kSignBlockThrew[] = "CTSRequestX::Sign() CASign throw exception.";

// The table entry a virtual member function occupies. Both builds use gcc, whose pointer
// to a virtual member function holds 1 + the entry's byte offset in the table.
template <typename Pmf>
std::ptrdiff_t EntryOf(Pmf pmf) {
  // This mirrors the two words of a member-function pointer in this layout: ptr, and adj, which
  // adjusts the this pointer.
  struct Representation {
    std::ptrdiff_t ptr;
    std::ptrdiff_t adj;
  };
  // If the pointer's size differs, the byte copy below would be wrong, so the build stops instead.
  static_assert(sizeof(Pmf) == sizeof(Representation), "gcc member pointer layout");
  Representation r;
  // memcpy reads the pointer's bytes without breaking the aliasing rules a reinterpret_cast would.
  std::memcpy(&r, &pmf, sizeof r);
  // Table offsets are multiples of the pointer size, so 1 + offset leaves remainder 1 only for a
  // virtual function.
  EXPECT_EQ(r.ptr % static_cast<std::ptrdiff_t>(sizeof(void*)), 1) << "not virtual";
  // For example, with 8-byte pointers CASign stores 1 + 6·8 = 49, and (49 − 1) / 8 gives entry 6.
  return (r.ptr - 1) / static_cast<std::ptrdiff_t>(sizeof(void*));
}

// Plug-ins call each operation by its table entry, so moving, inserting or removing any virtual,
// the Reserved entries included, would make separately built plug-ins call the wrong function.
TEST(CAPluginTest, OperationsSitInTheTableEntriesPluginsAreBuiltAgainst) {
  EXPECT_EQ(EntryOf(&ICAPlugin::QueryInterface), 0);
  EXPECT_EQ(EntryOf(&ICAPlugin::AddRef), 1);
  EXPECT_EQ(EntryOf(&ICAPlugin::Release), 2);
  EXPECT_EQ(EntryOf(&ICAPlugin::Init), 3);
  EXPECT_EQ(EntryOf(&ICAPlugin::Reserved4), 4);
  EXPECT_EQ(EntryOf(&ICAPlugin::Reserved5), 5);
  EXPECT_EQ(EntryOf(&ICAPlugin::CASign), 6);
  EXPECT_EQ(EntryOf(&ICAPlugin::GetSignError), 7);
  EXPECT_EQ(EntryOf(&ICAPlugin::Reserved8), 8);
  EXPECT_EQ(EntryOf(&ICAPlugin::InfoData), 9);
  // The object is its table pointer and nothing else.
  EXPECT_EQ(sizeof(ICAPlugin), sizeof(void*));
}

TEST(CAPluginTest, ThePointerReleasesItsReferenceOnce) {
  FakeCAPlugin plugin;
  // AddRef raises refs to 2. The pointer built from a raw pointer takes over that reference rather
  // than adding its own: its destructor releases once and refs ends at 1, not 2.
  plugin.AddRef();
  { okapa::CAPluginPtr held(&plugin); }
  EXPECT_EQ(plugin.releases, 1);
  EXPECT_EQ(plugin.refs, 1);
}

// A stock order request for account ('U1', 'A1') with P values '<A&B>' and '1000'.
void FillOrder(CTSRequest& request) {
  AccInfo record = MakeRecord("U1", "A1");
  request.AddAccount(&record);
  request.m_nCmd = 2;
  request.m_nSubCmd = 1;
  // The set created here is the one GetParams returns later, which the echo tests compare by
  // pointer.
  CTSParamSet* params = request.NewParams();
  params->SetCount(2);
  params->SetParam(0, "<A&B>");
  params->SetParam(1, "1000");
}

std::string Xml(CTSRequest& request) {
  std::string out;
  request.BuildXML(out);
  return out;
}

TEST(SignTest, ASignatureFillsTheCertificateBlockWithEscapedValues) {
  FakeCAPlugin plugin;
  plugin.signature_text = "S<1>";
  CTSRequest request;
  FillOrder(request);

  // The arguments are plug-in, CA id, signer key, type id and echo type. Each text holds an XML
  // special character, so the checks show which fields are escaped.
  ASSERT_EQ(request.Sign(&plugin, "CA&1", "KEY'", "T\"1", 0), 1);
  EXPECT_EQ(plugin.sign_calls, 1);
  EXPECT_EQ(plugin.last_ca_id, "CA&1");
  EXPECT_EQ(plugin.last_key, "KEY'");
  // The plug-in signs the plain text; the request text carries it escaped.
  EXPECT_EQ(plugin.last_text, "U1,A1:<A&B>,1000");
  const CTSCABlock& ca = request.GetCABlock();
  // The text to sign is the account pair "U1,A1", a colon, then the P values joined by commas. It
  // is escaped only when stored, after the plug-in has signed the plain form.
  EXPECT_EQ(ca.m_strMessage, "U1,A1:&lt;A&amp;B&gt;,1000");
  EXPECT_EQ(ca.m_strSignature, "S&lt;1&gt;");
  EXPECT_EQ(ca.m_strCAID, "CA&amp;1");
  EXPECT_EQ(ca.m_strSignerKey, "KEY&apos;");
  EXPECT_EQ(ca.m_strTypeID, "T&quot;1");

  std::string xml = Xml(request);
  const std::string expected_tail =
      "<CA><Message>U1,A1:&lt;A&amp;B&gt;,1000</Message><Signature>S&lt;1&gt;</Signature>"
      "<SignerKey>KEY&apos;</SignerKey><TypeID>T&quot;1</TypeID><CAID>CA&amp;1</CAID></CA>"
      "</Request>";
  ASSERT_GE(xml.size(), expected_tail.size());
  // The CA element is last before </Request>, and its fields are written as Message, Signature,
  // SignerKey, TypeID, CAID, an order that differs from the order of Sign's arguments.
  EXPECT_EQ(xml.substr(xml.size() - expected_tail.size()), expected_tail);
  // The certificate comes straight after the parameter list.
  EXPECT_NE(xml.find("</Parameters><CA>"), std::string::npos) << xml;
}

TEST(SignTest, ARefusalKeepsThePluginsReasonAndWritesNoCertificate) {
  FakeCAPlugin plugin;
  plugin.sign_answer = 0;
  plugin.error_message = "card removed";
  plugin.error_code = -4;
  CTSRequest request;
  FillOrder(request);

  // On a refusal Sign asks the plug-in for a reason with GetSignError, keeps the message and code,
  // and leaves the CA block empty, so BuildXML writes no CA element.
  EXPECT_EQ(request.Sign(&plugin, "CA1", "KEY", "T", 0), 0);
  EXPECT_EQ(request.GetSignErrMsg(), "card removed");
  EXPECT_EQ(request.GetSignErrCode(), -4);
  EXPECT_EQ(request.GetCABlock().m_strMessage, "");
  EXPECT_EQ(Xml(request).find("<CA>"), std::string::npos);

  // A plug-in that gives no reason leaves the last one.
  plugin.error_answers = 0;
  // GetSignError is called again (error_calls reaches 2), but it answers 0, so the previous
  // message and code stay. Callers that must not see a stale reason have to reset it themselves.
  plugin.give_signature = false;
  EXPECT_EQ(request.Sign(&plugin, "CA1", "KEY", "T", 0), 0);
  EXPECT_EQ(plugin.error_calls, 2);
  EXPECT_EQ(request.GetSignErrMsg(), "card removed");
  EXPECT_EQ(request.GetSignErrCode(), -4);
}

TEST(SignTest, AnOverlongReasonIsCutToTheBuffer) {
  FakeCAPlugin plugin;
  plugin.sign_answer = 0;
  plugin.error_message = std::string(10000, 'r');
  plugin.error_code = 7;
  CTSRequest request;
  FillOrder(request);
  EXPECT_EQ(request.Sign(&plugin, "CA1", "KEY", "T", 0), 0);
  // The reason is cut to a fixed buffer. Only "shorter and all 'r'" is checked, so the buffer size
  // itself is not fixed by this test.
  EXPECT_LT(request.GetSignErrMsg().size(), plugin.error_message.size());
  EXPECT_EQ(request.GetSignErrMsg(), std::string(request.GetSignErrMsg().size(), 'r'));
  EXPECT_EQ(request.GetSignErrCode(), 7);
}

// A null plug-in, a null or empty CA id and a null signer key are each refused before CASign, as
// sign_calls staying 0 shows.
TEST(SignTest, BadArgumentsNeverReachThePlugin) {
  FakeCAPlugin plugin;
  CTSRequest request;
  FillOrder(request);
  EXPECT_EQ(request.Sign(nullptr, "CA1", "KEY", "T", 0), 0);
  EXPECT_EQ(request.Sign(&plugin, nullptr, "KEY", "T", 0), 0);
  EXPECT_EQ(request.Sign(&plugin, "", "KEY", "T", 0), 0);
  EXPECT_EQ(request.Sign(&plugin, "CA1", nullptr, "T", 0), 0);
  EXPECT_EQ(plugin.sign_calls, 0);

  // Nothing to sign: no parameters and no text.
  CTSRequest empty;
  // A request with no parameters and no sign text has nothing to sign, so it fails without a
  // plug-in call.
  EXPECT_EQ(empty.Sign(&plugin, "CA1", "KEY", "T", 0), 0);
  EXPECT_EQ(plugin.sign_calls, 0);

  // An empty signer key and a null type id are accepted.
  EXPECT_EQ(request.Sign(&plugin, "CA1", "", nullptr, 0), 1);
  // A null type id is stored as an empty string, and an empty signer key is accepted.
  EXPECT_EQ(request.GetCABlock().m_strTypeID, "");
}

// An exception thrown by CASign is caught inside Sign and logged once at error level. Sign returns
// 0 and no certificate is written.
TEST(SignTest, AThrowingPluginIsCaughtAndLogged) {
  LogCapture log;
  FakeCAPlugin plugin;
  plugin.throw_on_sign = true;
  CTSRequest request;
  FillOrder(request);
  EXPECT_EQ(request.Sign(&plugin, "CA1", "KEY", "T", 0), 0);
  EXPECT_EQ(log.Count(okapa::kLogError, kSignThrew), 1);
  EXPECT_EQ(request.GetCABlock().m_strMessage, "");
}

// For command 6 the request signs its SetSignText text into its own CA block, but BuildXML writes
// no request-level CA element; certificates appear only inside signed blocks.
TEST(SignTest, AMultiOrderRequestSignsItselfButWritesOnlyBlockSignatures) {
  FakeCAPlugin plugin;
  CTSRequestX request;
  request.m_nCmd = 6;
  request.SetSignText("own text");
  ASSERT_EQ(request.Sign(&plugin, "CA1", "KEY", "T", 0), 1);
  EXPECT_EQ(request.GetCABlock().m_strMessage, "own text");
  EXPECT_EQ(Xml(request).find("<CA>"), std::string::npos);
}

// A nonzero echo type sends the converter the echo type, the command, the sub-command, the
// request's parameter sets and its first account. The line the converter appends replaces the text
// given through SetSignText.
TEST(SignEchoTest, TheEchoLineReplacesTheTextToSign) {
  EchoScope echo;
  Echo().line = "KEL_S_A1";
  FakeCAPlugin plugin;
  CTSRequest request;
  FillOrder(request);
  request.SetSignText("replaced by the echo line");

  ASSERT_EQ(request.Sign(&plugin, "CA1", "KEY", "T", 3), 1);
  EXPECT_EQ(plugin.last_text, "KEL_S_A1");
  EXPECT_EQ(Echo().calls, 1);
  EXPECT_EQ(Echo().echo_type, 3);
  EXPECT_EQ(Echo().cmd, 2);
  EXPECT_EQ(Echo().sub_cmd, 1);
  ASSERT_EQ(Echo().sets.size(), 1u);
  EXPECT_EQ(Echo().sets[0], request.GetParams());
  EXPECT_EQ(Echo().account, request.GetAccount(0));
}

TEST(SignEchoTest, WithoutAnEchoLineTheAccountsAndParametersAreSigned) {
  struct Case {
    const char* name;
    bool registered;
    int answer;
  };
  // A declined conversion, one that answers success without text, and no converter at all
  // all end in the plain text, even over a text given before.
  const Case cases[] = {{"declined", true, 0}, {"empty", true, 1}, {"none", false, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<EchoScope> echo;
    if (c.registered) echo = std::make_unique<EchoScope>();
    // In the "none" case this only writes to the shared script, and nothing reads it because no
    // converter is registered.
    Echo().answer = c.answer;
    FakeCAPlugin plugin;
    CTSRequest request;
    FillOrder(request);
    request.SetSignText("dropped");
    ASSERT_EQ(request.Sign(&plugin, "CA1", "KEY", "T", 3), 1);
    // With a nonzero echo type the earlier SetSignText text is dropped, and the text built from
    // accounts and parameters is signed instead.
    EXPECT_EQ(plugin.last_text, "U1,A1:<A&B>,1000");
  }
}

// Echo type 0 never calls a converter, even one that is registered and has a line ready.
TEST(SignEchoTest, EchoTypeZeroSkipsTheConverter) {
  EchoScope echo;
  Echo().line = "never";
  FakeCAPlugin plugin;
  CTSRequest request;
  FillOrder(request);
  ASSERT_EQ(request.Sign(&plugin, "CA1", "KEY", "T", 0), 1);
  EXPECT_EQ(Echo().calls, 0);
  EXPECT_EQ(plugin.last_text, "U1,A1:<A&B>,1000");
}

// A throwing converter stops Sign before the plug-in is reached. The error is logged with the same
// message as a plug-in throw.
TEST(SignEchoTest, AThrowingConverterFailsTheSignature) {
  LogCapture log;
  EchoScope echo;
  Echo().throws = true;
  FakeCAPlugin plugin;
  CTSRequest request;
  FillOrder(request);
  EXPECT_EQ(request.Sign(&plugin, "CA1", "KEY", "T", 3), 0);
  EXPECT_EQ(plugin.sign_calls, 0);
  EXPECT_EQ(log.Count(okapa::kLogError, kSignThrew), 1);
}

// A multi-order cancel: command 6, account ('U1', 'A1') on block 0 and block 1, each with
// one parameter set.
void FillCancel(CTSRequestX& request) {
  request.m_nCmd = 6;
  request.m_nSubCmd = 2;
  AccInfo record = MakeRecord("U1", "A1");
  request.AddAccount(&record);
  for (int n = 0; n < 2; ++n) {
    // Blocks 0 and 1 each get the same account and their own array of one set holding one P value.
    // SetBlockParams takes ownership of that array.
    request.AddBlockAccount(n, &record);
    auto sets = std::make_unique<CTSParamSetArray>();
    sets->SetCount(1);
    CTSParamSet* set = nullptr;
    sets->GetAt(0, &set);
    set->SetCount(1);
    set->SetParam(0, n == 0 ? "ord0" : "ord1");
    request.SetBlockParams(n, std::move(sets));
  }
}

TEST(SignBlockTest, TheBlocksEchoLineIsSignedIntoThatBlock) {
  EchoScope echo;
  Echo().line = "KEL_S_A1_D";
  FakeCAPlugin plugin;
  plugin.signature_text = "SIG&";
  CTSRequestX request;
  FillCancel(request);

  // The last two arguments are the block number and the echo type. The converter is given the
  // block's own parameter set and account, not the request's.
  ASSERT_EQ(request.SignBlock(&plugin, "CA1", "KEY", "T", 1, 3), 1);
  EXPECT_EQ(plugin.last_text, "KEL_S_A1_D");
  EXPECT_EQ(Echo().cmd, 6);
  EXPECT_EQ(Echo().sub_cmd, 2);
  EXPECT_EQ(Echo().echo_type, 3);
  const CTSBlockEntry* block = request.GetBlock(1);
  ASSERT_EQ(Echo().sets.size(), 1u);
  CTSParamSet* set = nullptr;
  block->m_paramSets->GetAt(0, &set);
  EXPECT_EQ(Echo().sets[0], set);
  EXPECT_EQ(Echo().account, block->m_account.get());

  EXPECT_EQ(block->m_ca.m_strMessage, "KEL_S_A1_D");
  EXPECT_EQ(block->m_ca.m_strSignature, "SIG&amp;");
  // Only the signed block gets a certificate: block 0 and the request-level CA block stay empty.
  EXPECT_EQ(request.GetBlock(0)->m_ca.m_strMessage, "");
  EXPECT_EQ(request.GetCABlock().m_strMessage, "");
  std::string xml = Xml(request);
  // The block's CA element follows its ParametersArray inside the OrderBlock. The signature "SIG&"
  // is stored escaped.
  EXPECT_NE(xml.find("<P0>ord1</P0></Parameters></ParametersArray>"
                     "<CA><Message>KEL_S_A1_D</Message><Signature>SIG&amp;</Signature>"
                     "<SignerKey>KEY</SignerKey><TypeID>T</TypeID><CAID>CA1</CAID></CA>"
                     "</OrderBlock></OrderBlockArray>"),
            std::string::npos)
      << xml;

  // The block being signed is only set during the call.
  std::string text;
  request.SetSignText("");
  // After SignBlock returns, no block counts as being signed. With an empty explicit text
  // BuildSignText then has nothing to build and answers 0.
  EXPECT_EQ(request.BuildSignText(text), 0);
}

TEST(SignBlockTest, WithoutAnEchoLineAnEmptyTextIsOffered) {
  FakeCAPlugin plugin;
  CTSRequestX request;
  FillCancel(request);
  request.SetSignText("dropped");
  // With echo type 0 the block path still calls the plug-in, but with an empty text: neither the
  // SetSignText text nor an account-and-parameter text is used.
  ASSERT_EQ(request.SignBlock(&plugin, "CA1", "KEY", "T", 0, 3), 1);
  EXPECT_EQ(plugin.sign_calls, 1);
  EXPECT_EQ(plugin.last_text, "");
  // Nothing was signed as far as the text goes, so the block writes no certificate.
  EXPECT_EQ(Xml(request).find("<CA>"), std::string::npos);
}

TEST(SignBlockTest, BadArgumentsNeverReachThePlugin) {
  FakeCAPlugin plugin;
  CTSRequestX request;
  FillCancel(request);
  ASSERT_EQ(request.GetBlockCount(), 2);
  // A block number equal to the count is already outside the range, just as a negative one is.
  EXPECT_EQ(request.SignBlock(&plugin, "CA1", "KEY", "T", 2, 3), 0);  // == block count
  EXPECT_EQ(request.SignBlock(&plugin, "CA1", "KEY", "T", -1, 3), 0);
  EXPECT_EQ(request.SignBlock(nullptr, "CA1", "KEY", "T", 0, 3), 0);
  EXPECT_EQ(request.SignBlock(&plugin, "", "KEY", "T", 0, 3), 0);
  EXPECT_EQ(request.SignBlock(&plugin, nullptr, "KEY", "T", 0, 3), 0);
  EXPECT_EQ(request.SignBlock(&plugin, "CA1", nullptr, "T", 0, 3), 0);
  // Any command other than 6 is refused before the plug-in is reached.
  request.m_nCmd = 5;
  EXPECT_EQ(request.SignBlock(&plugin, "CA1", "KEY", "T", 0, 3), 0);
  EXPECT_EQ(plugin.sign_calls, 0);

  // Block numbers 0 and 5: below the count (2) but without a block.
  CTSRequestX gap;
  gap.m_nCmd = 6;
  AccInfo record = MakeRecord("U1", "A1");
  gap.AddBlockAccount(0, &record);
  gap.AddBlockAccount(5, &record);
  // Blocks are looked up by number, not by position: number 1 is below the count but has no block,
  // so SignBlock fails.
  EXPECT_EQ(gap.SignBlock(&plugin, "CA1", "KEY", "T", 1, 3), 0);
  EXPECT_EQ(plugin.sign_calls, 0);
}

TEST(SignBlockTest, ARefusalKeepsTheReasonAndTheBlockUnsigned) {
  FakeCAPlugin plugin;
  plugin.sign_answer = 0;
  plugin.error_message = "abort";
  plugin.error_code = -2;
  CTSRequestX request;
  FillCancel(request);
  // The reason is kept on the request while block 0 stays without a certificate.
  EXPECT_EQ(request.SignBlock(&plugin, "CA1", "KEY", "T", 0, 3), 0);
  EXPECT_EQ(request.GetSignErrMsg(), "abort");
  EXPECT_EQ(request.GetSignErrCode(), -2);
  EXPECT_EQ(request.GetBlock(0)->m_ca.m_strMessage, "");
}

TEST(SignBlockTest, AThrowingPluginIsCaughtAndLoggedAndTheBlockIsReleased) {
  LogCapture log;
  EchoScope echo;
  Echo().line = "line";
  FakeCAPlugin plugin;
  plugin.throw_on_sign = true;
  CTSRequestX request;
  FillCancel(request);
  EXPECT_EQ(request.SignBlock(&plugin, "CA1", "KEY", "T", 0, 3), 0);
  // A throw during SignBlock is logged only with the CTSRequestX message, never with the one for
  // CTSRequest::Sign.
  EXPECT_EQ(log.Count(okapa::kLogError, kSignBlockThrew), 1);
  EXPECT_EQ(log.Count(okapa::kLogError, kSignThrew), 0);

  // The block is no longer "being signed": only an explicit text builds a sign text.
  request.SetSignText("");
  std::string text;
  // Even though the plug-in threw, the block being signed was cleared on the way out, so with an
  // empty explicit text there is still nothing to build.
  EXPECT_EQ(request.BuildSignText(text), 0);
}

}  // namespace
