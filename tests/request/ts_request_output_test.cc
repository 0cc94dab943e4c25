// Results and outputs of a request: parsing the answer, the caller's output texts, and
// answers that are malformed or hostile.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "core/ts_call_rec.h"
#include "request/request_fixtures.h"
#include "request/ts_request.h"
#include "result/result_multi.h"
#include "result/ts_result.h"

namespace {

using okapa::testing_request::MakeRecord;

const char kInternalError[] = "<rc=0|err=9001|msg=Internal Error>";

// A sign-check answer whose Row carries the given attributes.
std::string SignCheckAnswer(const std::string& code, const std::string& row) {
  return "<Result Code='" + code +
         "'><Data><ServerTime>20101231 083000</ServerTime>"
         "<Info><Data><Row " +
         row + "/></Data></Info></Data></Result>";
}

// The constructor takes command, sub-command, cookie, kind and async flag in that order. The
// checks also pin what it sets alone: a 120-second timeout, an empty AID and a done event that
// starts unsignalled.
TEST(CallRecTest, ANewRecordWaitsTwoMinutesOnAnUnsignalledEvent) {
  CTSCallRec call(2, 1, 65535, CTSCallRec::kOrder, 1);
  EXPECT_EQ(call.m_nCmd, 2);
  EXPECT_EQ(call.m_nSubCmd, 1);
  EXPECT_EQ(call.m_nCookie, 65535);
  EXPECT_EQ(call.m_nKind, 1);
  EXPECT_EQ(call.m_nAsync, 1);
  EXPECT_EQ(call.m_nTimeout, 120);
  EXPECT_EQ(call.m_strAID, "");
  // A zero-millisecond Wait only polls the event, so it shows the state without blocking: false
  // before Set, true after.
  EXPECT_FALSE(call.m_doneEvent.Wait(std::chrono::milliseconds(0)));
  call.m_doneEvent.Set();
  EXPECT_TRUE(call.m_doneEvent.Wait(std::chrono::milliseconds(0)));
}

// The result takes its AID from the first account added (A1, not A2) and its command and
// sub-command from the request. The Code attribute '-5' is read as the number -5, and the Desc
// inside Error becomes the description.
TEST(ParseResultTest, TheAnswerBecomesTheResultForTheFirstAccount) {
  CTSRequest request;
  AccInfo first = MakeRecord("U1", "A1");
  AccInfo second = MakeRecord("U1", "A2");
  request.AddAccount(&first);
  request.AddAccount(&second);
  request.m_nCmd = 2;
  request.m_nSubCmd = 3;
  ASSERT_EQ(
      request.ParseResult("<Result Code='-5'><Error><ErrCode>E1</ErrCode><Desc>bad</Desc></Error>"
                          "<Data><Info Kind='k'><X/></Info></Data></Result>"),
      1);
  CTSResult* result = request.GetResult();
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->GetAID(), "A1");
  EXPECT_EQ(result->GetCmd(), 2);
  EXPECT_EQ(result->GetSubCmd(), 3);
  EXPECT_EQ(result->GetCode(), -5);
  EXPECT_EQ(result->GetDesc(), "bad");
  std::string info = "untouched";
  request.GetInfo(info);
  // rfind from position 0 is a prefix test: GetInfo writes the Info element itself, tag included,
  // not only what it holds.
  EXPECT_EQ(info.rfind("<Info", 0), 0u) << info;

  // A text that does not parse leaves the document in place.
  EXPECT_EQ(request.ParseResult("<Result Code='0'>"), 0);
  EXPECT_EQ(request.ParseResult(""), 0);
  EXPECT_EQ(request.ParseResult(nullptr), 0);
  // Comparing pointers shows that none of the failed parses above, whether an unclosed text, an
  // empty one or null, replaced or dropped the result already held.
  EXPECT_EQ(request.GetResult(), result);
}

// GetInfo leaves its argument as it was when no answer has been parsed, so a caller that must tell
// "no info" apart has to clear the string first.
TEST(ParseResultTest, WithoutAResultThereIsNoInfo) {
  CTSRequest request;
  std::string info = "untouched";
  request.GetInfo(info);
  EXPECT_EQ(info, "untouched");
}

// CTSRequestX keeps a parsed multi-order answer behind GetResultX while GetResult stays null, so
// code reading the result must pick the accessor that fits the request's type.
TEST(ParseResultTest, AMultiOrderAnswerKeepsItsOrderBlocks) {
  CTSRequestX request;
  request.m_nCmd = 6;
  request.m_nSubCmd = 2;
  AccInfo record = MakeRecord("U1", "A9");
  request.AddAccount(&record);
  ASSERT_EQ(request.ParseResult("<Result Code='0'><Data><OrderBlocks>"
                                "<OrderBlock id='0' mk='S'><Record F0='x'/></OrderBlock>"
                                "</OrderBlocks></Data></Result>"),
            1);
  ASSERT_NE(request.GetResultX(), nullptr);
  EXPECT_EQ(request.GetResult(), nullptr);
  EXPECT_EQ(request.GetResultX()->GetAID(), "A9");
  EXPECT_EQ(request.GetResultX()->GetBlockCount(), 1);
  EXPECT_EQ(request.GetResultX()->GetBlockRecordCount(0), 1);
  // The failed parse keeps the earlier document: the block count is still 1 on the next line.
  EXPECT_EQ(request.ParseResult("not xml"), 0);
  EXPECT_EQ(request.GetResultX()->GetBlockCount(), 1);
}

// Each route below replaces the whole output with kInternalError. The error text is the entire
// string, not an addition to what was there.
TEST(ToOutputTest, EveryRouteWithoutATypedResultEndsInTheInternalError) {
  CTSCallRec call(2, 5, 17, CTSCallRec::kOrder, 0);
  call.m_strAID = "A1";
  // A parsed answer of a command that has no typed result class.
  CTSRequest parsed;
  parsed.m_nCmd = 2;
  parsed.m_nSubCmd = 5;
  ASSERT_EQ(parsed.ParseResult("<Result Code='0'><Data><Records><Record F0='1'/></Records>"
                               "</Data></Result>"),
            1);
  std::string out;
  parsed.ToOutput(call, out);
  EXPECT_EQ(out, kInternalError);

  // No answer at all.
  CTSRequest unanswered;
  out.clear();
  unanswered.ToOutput(call, out);
  EXPECT_EQ(out, kInternalError);

  // The login group is never written by the factory's classes.
  CTSCallRec login(1, 3, 5, CTSCallRec::kInternal, 0);
  out.clear();
  parsed.ToOutput(login, out);
  EXPECT_EQ(out, kInternalError);
}

// An order-block answer goes through the multi-order result step, synchronously and when
// the document is handed in from outside; other commands of the request have no output.
TEST(ToOutputTest, OrderBlockAnswersGoThroughTheMultiOrderStep) {
  // The expected text is built separately, by running the same answer through CTSResultX::Init and
  // FormatMultiOrderResult with the call's cookie 3. The ASSERT_NE keeps the later comparisons
  // from passing only because both sides hold the error text.
  CTSCallRec call(6, 2, 3, CTSCallRec::kOrder, 0);
  const char answer[] =
      "<Result Code='0'><Data><OrderBlocks><OrderBlock id='0' mk='S'><Record F0='1'/>"
      "</OrderBlock></OrderBlocks></Data></Result>";
  auto expected_doc = std::make_unique<CTSResultX>();
  ASSERT_EQ(expected_doc->Init(6, 2, answer), 1);
  std::string expected;
  okapa::FormatMultiOrderResult(expected_doc.get(), 3, expected);
  ASSERT_NE(expected, kInternalError);

  CTSRequestX parsed;
  parsed.m_nCmd = 6;
  parsed.m_nSubCmd = 2;
  ASSERT_EQ(parsed.ParseResult(answer), 1);
  std::string out;
  parsed.ToOutput(call, out);
  EXPECT_EQ(out, expected);

  auto document = std::make_unique<CTSResultX>();
  ASSERT_EQ(document->Init(6, 2, answer), 1);
  CTSRequestX delivered;
  // SetResult takes ownership of a document this request never parsed, and ToOutput still writes
  // the same text. Output therefore depends on the document held, not on how it arrived.
  delivered.SetResult(std::move(document));
  out.clear();
  delivered.ToOutput(call, out);
  EXPECT_EQ(out, expected);

  // The same held document with a 6/5 call record of kind kMix gives only the error text, so the
  // order-block step is chosen per call.
  CTSCallRec other(6, 5, 3, CTSCallRec::kMix, 0);
  out.clear();
  delivered.ToOutput(other, out);
  EXPECT_EQ(out, kInternalError);
}

TEST(AsyncOutputTest, TheImmediateAnswerCarriesTheCookieAndIsKept) {
  CTSRequest request;
  CTSCallRec call(2, 3, 17, CTSCallRec::kQuery, 1);
  std::string out = "old";
  // The earlier "old" is replaced, not appended to. The text is also kept so GetAsyncOutput can
  // return it later.
  request.WriteAsyncOutput(call, out);
  EXPECT_EQ(out, "<rc=1|cookie=17>");
  EXPECT_EQ(request.GetAsyncOutput(), "<rc=1|cookie=17>");

  // The largest cookie shown, 65535, is printed as it is, and this second call overwrites the kept
  // text as well.
  CTSCallRec last(2, 3, 65535, CTSCallRec::kQuery, 1);
  request.WriteAsyncOutput(last, out);
  EXPECT_EQ(out, "<rc=1|cookie=65535>");
  EXPECT_EQ(request.GetAsyncOutput(), out);
}

TEST(SignCheckOutputTest, TheRowOfTheAnswerIsWrittenAsOneRecord) {
  CTSRequest request;
  // With no m_nCmd or m_nSubCmd set by hand, this call alone leaves the request in a state the
  // sign-check output accepts. The next test shows that sub-command 3 is refused.
  ASSERT_EQ(request.SetCASignCheckRequest("KEY", "Hello"), 1);
  ASSERT_EQ(request.ParseResult(SignCheckAnswer("0", "Code='0' Msg='OK|1'").c_str()), 1);
  std::string out;
  request.WriteCASignCheckOutput(out);
  // The Row's Code becomes F0 and its Msg becomes F1 of a single record. The '|' in "OK|1" is
  // written as "&bar;" so it cannot be taken for a field separator.
  EXPECT_EQ(out, "<rc=1|count=1><F0=0|F1=OK&bar;1>");
}

TEST(SignCheckOutputTest, AnythingButAReadableRowGivesTheInternalError) {
  struct Case {
    const char* name;
    int sub_cmd;
    std::string answer;  // empty: no result document
  };
  // Each case takes away exactly one thing the sign-check output needs: any answer, a success
  // code, the right sub-command, a numeric row Code, the Row, or the Info.
  const Case cases[] = {
      {"no result", 8, ""},
      {"failed result", 8, SignCheckAnswer("-1", "Code='0' Msg='OK'")},
      {"wrong command", 3, SignCheckAnswer("0", "Code='0' Msg='OK'")},
      {"no code", 8, SignCheckAnswer("0", "Msg='OK'")},
      {"code not a number", 8, SignCheckAnswer("0", "Code='x' Msg='OK'")},
      {"no row", 8, "<Result Code='0'><Data><Info><Data/></Info></Data></Result>"},
      {"no info", 8, "<Result Code='0'/>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CTSRequest request;
    request.m_nCmd = 1;
    request.m_nSubCmd = c.sub_cmd;
    // An empty answer means nothing is parsed, which tests the path with no result document.
    if (!c.answer.empty()) {
      ASSERT_EQ(request.ParseResult(c.answer.c_str()), 1);
    }
    std::string out;
    request.WriteCASignCheckOutput(out);
    EXPECT_EQ(out, kInternalError);
  }
}

// Answers an attacker or a broken server could send. Whatever arrives, parsing answers 1 or
// 0 without crashing, and every output is a complete text.
TEST(HostileAnswerTest, MalformedOrHugeAnswersEndInAFailureOrTheInternalError) {
  std::string open;
  std::string close;
  // 2000 opening tags, closed only in the "deep nesting" case, test how the parser copes with
  // depth.
  for (int i = 0; i < 2000; ++i) {
    open += "<a>";
    close += "</a>";
  }
  const std::string info_start = "<Result Code='0'><Data><Info>";
  const std::string info_end = "</Info></Data></Result>";
  std::string records = "<Result Code='0'><Data><Records>";
  // 3000 records, from F0='0' to F0='2999', test a large but well-formed list.
  for (int i = 0; i < 3000; ++i) records += "<Record F0='" + std::to_string(i) + "'/>";
  records += "</Records></Data></Result>";
  // A 256 KiB Msg value is larger than one envelope field can hold.
  std::string big_attribute = "<Result Code='0'><Data><Info><Data><Row Code='0' Msg='" +
                              std::string(256 * 1024, 'm') + "'/></Data></Info></Data></Result>";
  // A 100000-digit Code cannot fit any integer type, so reading it as a number has to fail.
  std::string big_code = "<Result Code='" + std::string(100000, '9') + "'/>";

  struct Case {
    const char* name;
    std::string text;
  };
  const Case cases[] = {
      {"truncated", "<Result Code='0'><Data><Records><Record F0='1'"},
      {"unclosed nesting", info_start + open + info_end},
      {"deep nesting", info_start + open + close + info_end},
      {"thousands of records", records},
      {"huge attribute", big_attribute},
      {"huge code", big_code},
      {"not xml", "\x01\xff<<>>&&"},
      {"embedded entity bomb",
       "<!DOCTYPE r [<!ENTITY a 'aaaaaaaaaa'><!ENTITY b '&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;'>"
       "<!ENTITY c '&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;'>]><Result Code='0'><Data><Info>&c;"
       "</Info></Data></Result>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Commands 1, 2 and 6 cover the sign-check, stock and multi-order routes. Only command 6 gets
    // a CTSRequestX, so only there does ToOutput reach the order-block step.
    for (int cmd : {1, 2, 6}) {
      std::unique_ptr<CTSRequest> request =
          cmd == 6 ? std::make_unique<CTSRequestX>() : std::make_unique<CTSRequest>();
      request->m_nCmd = cmd;
      // Stock 2/5 has no typed result, so a readable answer cannot become an output either.
      request->m_nSubCmd = cmd == 1 ? 8 : cmd == 2 ? 5 : 1;
      int parsed = request->ParseResult(c.text.c_str());
      // Whatever the input, ParseResult must give one of exactly two answers; any other value
      // counts as a failure here.
      EXPECT_TRUE(parsed == 0 || parsed == 1);
      CTSCallRec call(cmd, request->m_nSubCmd, 9, CTSCallRec::kOrder, 0);
      std::string out;
      request->ToOutput(call, out);
      if (cmd == 6) {
        // The order-block step writes what it could read: always one complete output text.
        EXPECT_EQ(out.rfind("<rc=", 0), 0u) << out.substr(0, 64);
        // Together with the "<rc=" prefix check, a final '>' means the output text was finished
        // and not cut off in the middle.
        EXPECT_EQ(out.back(), '>');
      } else {
        EXPECT_EQ(out, kInternalError);
      }
      out.clear();
      request->WriteCASignCheckOutput(out);
      // Only the big sign-check Row is a readable answer (the envelope drops a value too
      // long for one field); the rest fail as a whole.
      if (cmd == 1 && c.name == std::string("huge attribute")) {
        // c.name is a const char*, so the line above compares it as a std::string; comparing the
        // pointers directly would compare addresses. Only the prefix is checked, because how much
        // of Msg survives depends on the envelope's field limit.
        EXPECT_EQ(out.rfind("<rc=1|count=1><F0=0|", 0), 0u) << out.substr(0, 64);
      } else {
        EXPECT_EQ(out, kInternalError);
      }
    }
  }
}

}  // namespace
