// The certificate-check answer: one output record on success, a thrown error otherwise.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "result/log_capture.h"
#include "result/result_login.h"

namespace {

// Wraps one row in a successful result document, under the Data/Info/Data path the check reads.
std::string SignCheckAnswer(const std::string& row) {
  return "<Result Code='0'><Data><Info><Data>" + row + "</Data></Info></Data></Result>";
}

TEST(CResultCASignCheckTest, WritesCodeAndMessageAsOneRecord) {
  struct Case {
    const char* row;
    const char* output;
  };
  // Code becomes F0 and Msg becomes F1. The output's own delimiters inside the message are
  // escaped: '=' becomes &equ; and '|' becomes &bar;. A padded Code of ' 7 ' is read as 7, and a
  // missing Msg leaves F1 empty.
  const Case kCases[] = {
      {"<Row Code='0' Msg='OK'/>", "<rc=1|count=1><F0=0|F1=OK>"},
      {"<Row Code='-4' Msg='a=b|c'/>", "<rc=1|count=1><F0=-4|F1=a&equ;b&bar;c>"},
      {"<Row Code=' 7 '/>", "<rc=1|count=1><F0=7|F1=>"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.row);
    CTSResult result;
    // Cmd 1 with SubCmd 8 is the pair the sign-check filler sets.
    ASSERT_EQ(result.Init(1, 8, SignCheckAnswer(c.row).c_str()), 1);
    COutputEnvelope envelope;
    // The envelope starts at rc 0. The rc=1 in the output shows that a successful Init sets it.
    envelope.m_nRC = 0;
    CResultCASignCheck check;
    EXPECT_EQ(check.Init(&result, &envelope), 1);
    std::string out;
    envelope.Write(out);
    EXPECT_EQ(out, c.output);
  }
}

TEST(CResultCASignCheckTest, EveryFailureIsThrownAfterItsLogLine) {
  struct Case {
    const char* name;
    std::string text;
    int cmd, sub_cmd;
    std::vector<const char*> lines;
  };
  const Case kCases[] = {
      {"failed result",
       "<Result Code='3'><Data><Info><Data><Row Code='0'/></Data></Info></Data></Result>",
       1,
       8,
       {"CResultCASignCheck::Init() Result was failed."}},
      {"login answer",
       SignCheckAnswer("<Row Code='0'/>"),
       1,
       3,
       {"CResultCASignCheck::Init() Invalid CmdID."}},
      {"other group",
       SignCheckAnswer("<Row Code='0'/>"),
       2,
       8,
       {"CResultCASignCheck::Init() Invalid CmdID."}},
      {"no Info",
       "<Result Code='0'><Data/></Result>",
       1,
       8,
       {"CResultCASignCheck::Init() Load Info fail."}},
      {"truncated",
       SignCheckAnswer("<Row Code='0'/>").substr(0, 30),
       1,
       8,
       {"CResultCASignCheck::Init() Load Info fail."}},
      {"no Row",
       SignCheckAnswer("<Other Code='0'/>"),
       1,
       8,
       {"CResultCASignCheck::Init() Load Info no data node."}},
      {"Row without Code",
       SignCheckAnswer("<Row Msg='OK'/>"),
       1,
       8,
       {"CResultCASignCheck::ParseResult() Get Code fail.",
        "CResultCASignCheck::Init() ParseResult fail."}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    okapa::LogCapture log;
    CTSResult result;
    // The return value is ignored, since some of these texts are not meant to parse.
    result.Init(c.cmd, c.sub_cmd, c.text.c_str());
    COutputEnvelope envelope;
    CResultCASignCheck check;
    EXPECT_THROW(check.Init(&result, &envelope), okapa::SignCheckError);
    // Each expected line appears exactly once. A row without Code logs the inner ParseResult line
    // first, then Init's.
    for (const char* line : c.lines) EXPECT_EQ(log.Count(okapa::kLogError, line), 1) << line;
    EXPECT_TRUE(envelope.m_records.empty());
  }

  COutputEnvelope envelope;
  CResultCASignCheck check;
  // A null result is refused with the same exception.
  EXPECT_THROW(check.Init(nullptr, &envelope), okapa::SignCheckError);

  // A Code that is no number is the platform's conversion failure.
  CTSResult result;
  ASSERT_EQ(result.Init(1, 8, SignCheckAnswer("<Row Code='OK'/>").c_str()), 1);
  // The catch order tells the two apart: a Code that is not a number escapes as PlatformError with
  // kTypeMismatch and is not turned into SignCheckError.
  try {
    check.Init(&result, &envelope);
    ADD_FAILURE() << "no exception";
  } catch (const okapa::SignCheckError&) {
    ADD_FAILURE() << "the answer's own failure instead of the conversion's";
  } catch (const okapa::PlatformError& error) {
    EXPECT_EQ(error.code(), okapa::PlatformError::kTypeMismatch);
  }
}

}  // namespace
