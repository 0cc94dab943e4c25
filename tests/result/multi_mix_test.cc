// The order-block cancel requests, the multi-order result with its first-order output, and
// the generic MIX query.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/text.h"
#include "platform/xml.h"
#include "refdata/order_limit_mgr.h"
#include "request/request_fixtures.h"
#include "request/ts_request.h"
#include "result/log_capture.h"
#include "result/mix_query.h"
#include "result/result.h"
#include "result/result_fields.h"
#include "result/result_multi.h"
#include "result/ts_result.h"

namespace {

using okapa::testing_request::MakeRecord;
using okapa::testing_request::Put;

// Expected output both when FormatMultiOrderResult gets a null result and when the MIX query
// result refuses a sub-command it does not handle.
const char kInternalError[] = "<rc=0|err=9001|msg=Internal Error>";

// ---- Cancel fillers ----

AccInfo CancelAccount() {
  // The account ID S123 becomes the first value of every cancel block, and the Sales text SA|1 is
  // copied into the values as it stands, pipe included.
  AccInfo account = MakeRecord("U1", "S123", 1);
  Put(account.Sales, "SA|1");
  return account;
}

// Returns the only parameter set of the only block. When the block or its set is missing, it
// returns an empty set instead, so the caller's comparisons fail cleanly rather than crash. The
// EXPECT_EQs record a wrong block or set count.
const CTSParamSet& BlockParams(const CTSRequestX& request) {
  EXPECT_EQ(request.GetBlockCount(), 1);
  const CTSBlockEntry* block = request.GetBlock(0);
  // The result is handed out by reference, so the empty fallback must outlive the call; a local
  // would dangle.
  static const CTSParamSet kNone;
  if (block == nullptr || !block->m_paramSets) return kNone;
  CTSParamSet* set = nullptr;
  EXPECT_EQ(block->m_paramSets->GetCount(), 1);
  if (!block->m_paramSets->GetAt(0, &set)) return kNone;
  return *set;
}

TEST(CancelFillerTest, StockCancelFillsOneBlockOfEighteenValues) {
  CTSRequestX request;
  const AccInfo account = CancelAccount();
  ASSERT_EQ(MakeSTKMIXCancelOrderReq(&request, &account, 20261213, 0, 2, "OID1", "NO1", "2330", 1,
                                     1000, 600, 400, 0, "585.5", 3, "R"),
            1);
  EXPECT_EQ(request.m_nCmd, 6);
  EXPECT_EQ(request.m_nSubCmd, 2);
  EXPECT_EQ(request.m_nUseCache, 0);
  EXPECT_EQ(request.GetParams(), nullptr);  // the values travel in the block only
  const CTSParamSet& p = BlockParams(request);
  // The slot after the account ID is left empty. The account's Sales text goes in after the three
  // quantities, and a 6 that no argument supplies goes in before the price.
  EXPECT_EQ(p.params(),
            (std::vector<std::string>{"S123", "", "20261213", "0", "2", "OID1", "NO1", "2330", "1",
                                      "1000", "600", "400", "SA|1", "0", "6", "585.5", "3", "R"}));
  // A stock cancel puts everything in the values, so its extras list stays empty.
  EXPECT_TRUE(p.extras().empty());
}

TEST(CancelFillerTest, FuturesCancelFillsTwelveValuesAndSevenExtras) {
  CTSRequestX request;
  const AccInfo account = CancelAccount();
  // The null order text becomes an empty value at position five. Only the leading texts and
  // numbers, the 6 and the Sales text go into the values. The two symbol texts and the last four
  // numbers are sent in the extras instead.
  ASSERT_EQ(MakeTFXMIXCancelOrderReq(&request, &account, 20261213, "OID2", nullptr, 3, 1, 2, 1, 1,
                                     "TXF", "MXF", 1, 2, 0, 9),
            1);
  EXPECT_EQ(request.m_nCmd, 6);
  EXPECT_EQ(request.m_nSubCmd, 2);
  EXPECT_EQ(request.m_nUseCache, 0);
  const CTSParamSet& p = BlockParams(request);
  EXPECT_EQ(p.params(), (std::vector<std::string>{"S123", "", "20261213", "OID2", "", "3", "1", "2",
                                                  "1", "1", "6", "SA|1"}));
  // The extras begin with a 1 ahead of the two symbol texts.
  EXPECT_EQ(p.extras(), (std::vector<std::string>{"1", "TXF", "MXF", "1", "2", "0", "9"}));
}

TEST(CancelFillerTest, NullRequestOrAccountIsRefused) {
  CTSRequestX request;
  const AccInfo account = CancelAccount();
  // A null account alone is enough to refuse the stock filler. A null request refuses the futures
  // filler.
  EXPECT_EQ(
      MakeSTKMIXCancelOrderReq(&request, nullptr, 0, 0, 0, "", "", "", 0, 0, 0, 0, 0, "", 0, ""),
      0);
  EXPECT_EQ(
      MakeTFXMIXCancelOrderReq(nullptr, &account, 0, "", "", 0, 0, 0, 0, 0, "", "", 0, 0, 0, 0), 0);
  // The refused stock call left the request untouched, so it still has no block.
  EXPECT_EQ(request.GetBlockCount(), 0);
}

// ---- Multi-order result ----

std::string Answer(const std::string& blocks, const std::string& head = "<Result Code='0'>") {
  // Answers with the Result element, Data and OrderBlocks wrapped around the given blocks. A test
  // replaces the head to carry a failing Code or an Error element ahead of Data.
  return head + "<Data><OrderBlocks>" + blocks + "</OrderBlocks></Data></Result>";
}

// The multi-order output of text answered to a Cmd 6 request of account S123.
std::string FormatMulti(int subCmd, const std::string& text, int cookie = 0) {
  CTSResultX result;
  EXPECT_EQ(result.Init(6, subCmd, text.c_str()), 1) << text;
  // The AID names the account whose recorded order a stock cancel removes from the registry
  // installed by MultiOrderTest.
  result.SetAID("S123");
  // Prefilled so each expectation also proves the formatter replaces the text rather than
  // appending to it.
  std::string out = "stale";
  okapa::FormatMultiOrderResult(&result, cookie, out);
  return out;
}

// Installs its own order registry as the global one, so the result code records and forgets orders
// in a registry the test can inspect through Counted.
class MultiOrderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must come before any formatting, because the stock cancel path forgets orders in whatever
    // registry is installed.
    okapa::SetOrderLimitRegistry(&registry_);
    registry_.SetLimit("S123", 1, 1);
    // After this one recorded order under S123, CanOrder answers 0, which Counted reads as the
    // order still counting.
    registry_.RecordOrder("S123", 1, "A1", "B1");
  }
  // Clears the global pointer before registry_ is destroyed with the fixture, so no later test
  // reaches it.
  void TearDown() override { okapa::SetOrderLimitRegistry(nullptr); }
  // Whether the order counted in SetUp still counts.
  bool Counted() const { return registry_.CanOrder("S123", 1) == 0; }

  COrderLimitMgr registry_;
};

TEST_F(MultiOrderTest, StockCancelWritesOnlyTheFirstOrderAndForgetsIt) {
  const std::string text = Answer(
      "<OrderBlock id='0' mk='S'>"
      "<Record F0='0' F3='1x' F4='A1' F5=' 12' F6='B1' F7='3' F8='01' F9='c|1' F10='d'/>"
      "<Record F0='0' F3='1' F4='A2' F5='5' F6='B2' F7='4' F8='1' F9='e' F10='f'/>"
      "</OrderBlock>");
  // Only the first record is written, hence count=1, and cookie 7 appears in the header. F3='1x'
  // gives F0=1 because reading stops at the letter, F5=' 12' gives F1=12, and F8='01' gives F5=1.
  // The pipe in F9 comes out as &bar;.
  EXPECT_EQ(FormatMulti(2, text, 7),
            "<rc=1|cookie=7|count=1><F0=1|F1=12|F2=A1|F3=B1|F4=3|F5=1|F6=c&bar;1|F7=d>");
  // A stock cancel forgets the A1/B1 keys, so the limit no longer blocks S123.
  EXPECT_FALSE(Counted());
}

TEST_F(MultiOrderTest, FuturesCancelLeavesTheOrderCount) {
  const std::string text = Answer(
      "<OrderBlock id='0' mk='F'>"
      "<Record F0='' F3='0' F4='A1' F5='x' F6='B1' F7='' F8='2' F9='' F10=''/></OrderBlock>");
  // Empty or non-numeric numbers print 0 and empty texts stay empty. No cookie field appears when
  // the cookie is 0.
  EXPECT_EQ(FormatMulti(2, text), "<rc=1|count=1><F0=0|F1=0|F2=A1|F3=B1|F4=0|F5=0|F6=|F7=>");
  // A futures-market cancel writes its order but forgets nothing in the registry.
  EXPECT_TRUE(Counted());
}

TEST_F(MultiOrderTest, AnErrorRecordWritesItsTwoErrorTexts) {
  const std::string text = Answer(
      "<OrderBlock id='0' mk='S'><Record F0='E01' F1='no such order' F2='X7' F3='1' F4='A1' "
      "F6='B1'/></OrderBlock>");
  // F0 that is neither empty nor 0 marks an error record. Only its F1 and F2 texts go out, as F6
  // and F7, and every other field is zeroed or emptied.
  EXPECT_EQ(FormatMulti(2, text),
            "<rc=1|count=1><F0=0|F1=0|F2=|F3=|F4=0|F5=0|F6=no such order|F7=X7>");
  // The keys of an error record are not read, so nothing is forgotten.
  EXPECT_TRUE(Counted());
}

TEST_F(MultiOrderTest, ASuccessRecordWithoutItsStateIsDropped) {
  okapa::LogCapture log;
  const std::string text =
      Answer("<OrderBlock id='0' mk='S'><Record F0='' F4='A1' F6='B1'/></OrderBlock>");
  // The record lacks F3, so it is dropped with a log line. The header then carries no count and no
  // record follows.
  EXPECT_EQ(FormatMulti(2, text), "<rc=1>");
  EXPECT_EQ(log.Count(8, "CResultXMultiOrder::Init() ParseRecord fail. [0][0]"), 1);
  EXPECT_TRUE(Counted());
}

TEST_F(MultiOrderTest, NothingIsWrittenForAnotherMarketOrAnEmptyFirstBlock) {
  const std::string record = "<Record F0='0' F3='1' F4='A1' F6='B1'/>";
  // Market Q is not one the code reads, and sub-command 1 is accepted as well as 2.
  EXPECT_EQ(FormatMulti(1, Answer("<OrderBlock id='0' mk='Q'>" + record + "</OrderBlock>")),
            "<rc=1>");
  // The second block's order is never written: only the first block counts.
  EXPECT_EQ(FormatMulti(1, Answer("<OrderBlock id='0' mk='S'/><OrderBlock id='1' mk='S'>" + record +
                                  "</OrderBlock>")),
            "<rc=1>");
  // An empty OrderBlocks element still succeeds, with only the header written.
  EXPECT_EQ(FormatMulti(1, Answer("")), "<rc=1>");
  EXPECT_TRUE(Counted());
}

TEST_F(MultiOrderTest, InitKeepsEveryBlockAndOrder) {
  CTSResultX result;
  ASSERT_EQ(result.Init(6, 1,
                        Answer("<OrderBlock id='0' mk='F'><Record F0='0' F3='1' F4='t1'/>"
                               "<Record F0='E' F1='m'/></OrderBlock>"
                               "<OrderBlock id='1' mk='Z'><Record F0='0' F3='1'/></OrderBlock>"
                               "<OrderBlock id='2' mk='S'><Record F0='0'/></OrderBlock>")
                            .c_str()),
            1);
  result.SetAID("S123");
  CResultXMultiOrder typed;
  COutputEnvelope envelope;
  ASSERT_EQ(typed.Init(&result, &envelope), 1);
  EXPECT_TRUE(envelope.m_records.empty());  // Init writes nothing
  EXPECT_EQ(typed.GetAID(), "S123");
  ASSERT_EQ(typed.GetBlockCount(), 3);
  // The market letters map to numbers: F is 2, S is 1, and the unknown Z is -1.
  EXPECT_EQ(typed.GetBlock(0)->market, 2);
  ASSERT_EQ(typed.GetBlock(0)->orders.size(), 2u);
  EXPECT_EQ(typed.GetBlock(0)->orders[0]->textA, "t1");
  // An error record keeps its F1 text in textC, while a success record keeps F4 in textA.
  EXPECT_EQ(typed.GetBlock(0)->orders[1]->textC, "m");
  EXPECT_EQ(typed.GetBlock(1)->market, -1);
  EXPECT_TRUE(typed.GetBlock(1)->orders.empty());  // another market's records are skipped
  EXPECT_EQ(typed.GetBlock(2)->market, 1);
  EXPECT_TRUE(typed.GetBlock(2)->orders.empty());  // kept although its record was dropped
  // Indexes past the last block answer nullptr, not an error.
  EXPECT_EQ(typed.GetBlock(3), nullptr);

  // A second Init starts again from the new document's blocks.
  CTSResultX other;
  ASSERT_EQ(other.Init(6, 2, Answer("").c_str()), 1);
  ASSERT_EQ(typed.Init(&other, &envelope), 1);
  // The old document's three blocks are gone, not merged with the empty new document.
  EXPECT_EQ(typed.GetBlockCount(), 0);
}

TEST_F(MultiOrderTest, AFailedResultOrAnotherCommandWritesTheResultsError) {
  okapa::LogCapture log;
  const std::string error = "<Error><ErrCode>X9</ErrCode><Desc>nope</Desc></Error>";
  const std::string blocks =
      "<OrderBlock id='0' mk='S'><Record F0='0' F3='1' F4='A1' F6='B1'/>"
      "</OrderBlock>";
  // A failing Code is written as err, with the message made of Desc followed by ErrCode in
  // parentheses.
  EXPECT_EQ(FormatMulti(2, Answer(blocks, "<Result Code='-5'>" + error)),
            "<rc=0|err=-5|msg=nope(X9)>");
  EXPECT_EQ(log.Count(8, "CResultXMultiOrder::Init() Result was failed."), 1);
  // An unexpected sub-command is no abort: the result's error goes out although its code is 0.
  EXPECT_EQ(FormatMulti(3, Answer(blocks, "<Result Code='0'>" + error)),
            "<rc=0|err=0|msg=nope(X9)>");
  // The same output path is taken for an unknown sub-command, but with the result's own code, here
  // 0.
  EXPECT_EQ(log.Count(8, "CResultXMultiOrder::Init() Invalid CmdID."), 1);
  EXPECT_TRUE(Counted());

  std::string out = "stale";
  // A null result still fills out, with the internal error, replacing the stale text.
  okapa::FormatMultiOrderResult(nullptr, 0, out);
  EXPECT_EQ(out, kInternalError);
}

// ---- MIX query ----

TEST(MIXQueryTest, FillerNamesTheAPIAndReadsTheParameterText) {
  CTSRequest request;
  // Each pN names the position of its value, so p1=b&p0=a yields a then b whatever the text's
  // order.
  ASSERT_EQ(MakeMIXQueryDataReq(&request, "efQueryAccount", "p1=b&p0=a"), 1);
  EXPECT_EQ(request.m_nCmd, 6);
  EXPECT_EQ(request.m_nSubCmd, 5);
  EXPECT_EQ(request.m_nUseCache, 0);
  EXPECT_EQ(request.m_strAPI, "efQueryAccount");
  ASSERT_NE(request.GetParams(), nullptr);
  EXPECT_EQ(request.GetParams()->params(), (std::vector<std::string>{"a", "b"}));

  CTSRequest broken;
  // The text ending in a bare p2 is refused, and no parameter set is left on the request.
  EXPECT_EQ(MakeMIXQueryDataReq(&broken, "api", "p0=a&p2"), 0);
  EXPECT_EQ(broken.GetParams(), nullptr);
}

// The name goes into an attribute of the request document: whatever it holds, the document
// stays well formed, gains no attribute and gives the name back as it was.
TEST(MIXQueryTest, TheAPINameIsEscapedInBothRequestDocuments) {
  // The multibyte name is text of the process's code page (Big5 under the Windows tests).
  const std::string names[] = {"ef\"Query", "it's",      "x' Evil='1",   "a&b<c>d",
                               "a&amp;b",   "tab\there", "two\r\nlines",
                               okapa::platform::Utf8ToActive("\xE4\xB8\xAD")};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    CTSRequest single;
    ASSERT_EQ(MakeMIXQueryDataReq(&single, name.c_str(), "p0=a"), 1);
    CTSRequestX multi;
    // The multi request is not filled by MakeMIXQueryDataReq, so its name is set directly to test
    // its own BuildXML.
    multi.m_strAPI = name;
    for (CTSRequest* request :
         {static_cast<CTSRequest*>(&single), static_cast<CTSRequest*>(&multi)}) {
      std::string xml;
      request->BuildXML(xml);
      okapa::platform::XmlNode root;
      // A name that broke the escaping would leave the document unparseable, and it fails here
      // with the XML shown.
      ASSERT_TRUE(okapa::platform::ParseXml(xml, &root).ok()) << xml;
      std::string api;
      ASSERT_TRUE(root.GetAttribute("API", &api)) << xml;
      EXPECT_EQ(api, name);
      EXPECT_TRUE(root.SelectSingle("@Evil").IsNull()) << xml;
      // The filled single request carries one attribute more than the bare multi request. Any
      // count above these means the name's text escaped into extra attributes.
      EXPECT_EQ(root.SelectAll("@*").Length(), request == &single ? 5u : 4u) << xml;
    }
  }
}

std::string FormatMix(int subCmd, const std::string& text) {
  CTSRequest request;
  // Command and sub-command are set by hand because FormatResult picks and checks the typed result
  // from them.
  request.m_nCmd = 6;
  request.m_nSubCmd = subCmd;
  EXPECT_EQ(request.ParseResult(text.c_str()), 1);
  std::string out = "stale";
  okapa::FormatResult<CResultMIXQueryData>(request, out);
  return out;
}

TEST(MIXQueryTest, TheAnswerIsTheHeaderFollowedByTheRawDocument) {
  const std::string text =
      "<Result Code='0'><Data><ServerTime>T</ServerTime><Records><Record F0='a|b&amp;c'/>"
      "</Records></Data></Result>";
  // Unlike the multi-order output, the answer document follows the header unchanged: the pipe and
  // the &amp; are not rewritten.
  EXPECT_EQ(FormatMix(5, text), "<rc=1>" + text);

  okapa::LogCapture log;
  // A wrong sub-command gives only the internal error here, whereas the multi-order result writes
  // the result's own error.
  EXPECT_EQ(FormatMix(4, text), kInternalError);
  EXPECT_EQ(log.Count(8, "CResultMIXQueryData::Init() Invalid CmdID."), 1);
  // The order of Desc and ErrCode inside Error does not change the message, which is still Desc
  // followed by ErrCode in parentheses.
  EXPECT_EQ(FormatMix(5,
                      "<Result Code='3'><Error><Desc>d</Desc><ErrCode>e</ErrCode></Error>"
                      "</Result>"),
            "<rc=0|err=3|msg=d(e)>");
  EXPECT_EQ(log.Count(8, "CResultMIXQueryData::Init() Result was failed."), 1);
}

TEST(MIXQueryTest, TheFactoryMakesTheMIXClassForSubCmd5Only) {
  std::unique_ptr<CResult> mix = CreateTypedResult(6, 5);
  EXPECT_NE(dynamic_cast<CResultMIXQueryData*>(mix.get()), nullptr);
  // The factory returns nullptr for the neighbouring sub-command rather than a generic result.
  EXPECT_EQ(CreateTypedResult(6, 6), nullptr);
}

}  // namespace
