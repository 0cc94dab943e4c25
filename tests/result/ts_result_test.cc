// The result document: what each part of a server answer reads as, how records and details
// hand out their fields, and that malformed or hostile answers end in a refusal.
#include "result/ts_result.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <string>

#include "output/output_envelope.h"
#include "platform/xml.h"
#include "result/log_capture.h"
#include "result/result_fields.h"
#include "support/log.h"

namespace {

using okapa::LogCapture;
using okapa::platform::ParseXml;
using okapa::platform::XmlNode;

// Each part of an answer appears once, together with things readers must skip: a padded
// ServerTime, a Record with no attributes, a non-Record sibling, a Detail nested inside Group, and
// a Record outside Records.
constexpr char kFullResult[] =
    "<?xml version='1.0' encoding='big5'?>\n"
    "<Result Code='0'>\n"
    "  <Data>\n"
    "    <ServerTime> 2024/01/02 09:30:00 </ServerTime>\n"
    "    <Info Kind='login'><User ID='U1' Name='Ann'/><Note>hello</Note></Info>\n"
    "    <Summary F0='3' F1='total'/>\n"
    "    <Records>\n"
    "      <Record F0='A1' F1='100'>\n"
    "        <Detail F0='d1'/>\n"
    "        <Other F0='not a detail'/>\n"
    "        <Detail F0='d2' F1='7'/>\n"
    "      </Record>\n"
    "      <Record/>\n"
    "      <Other F0='not a record'/>\n"
    "      <Record F0='A3'><Group><Detail F0='too deep'/></Group></Record>\n"
    "    </Records>\n"
    "    <Record F0='outside Records'/>\n"
    "  </Data>\n"
    "</Result>\n";

// Turns a missing field into "<null>", so tests can tell an absent field from an empty one.
std::string Field(CTSRecord* record, int i) {
  const char* text = record->GetField(i);
  return text == nullptr ? "<null>" : text;
}

// GetRecord fills an out-parameter and returns 1 on success; a failure is reported here, and the
// helper then returns nullptr.
CTSRecord* Record(const CTSResult& result, int i) {
  CTSRecord* record = nullptr;
  EXPECT_EQ(result.GetRecord(i, record), 1) << i;
  return record;
}

// A record loaded straight from an element, for the field readers.
class RecordFromXml {
 public:
  // Parses the text and loads its root element as a record; Load returns 1 for an element.
  explicit RecordFromXml(const std::string& xml) {
    XmlNode root;
    EXPECT_TRUE(ParseXml(xml, &root).ok()) << xml;
    EXPECT_EQ(record_.Load(root), 1);
  }
  // Gives the tests the loaded record without copying it.
  CTSRecord* operator->() { return &record_; }
  CTSRecord* get() { return &record_; }

 private:
  CTSRecord record_;
};

TEST(TSResult, ReadsEveryPartOfASuccessfulAnswer) {
  CTSResult result;
  // Init returns 1 and keeps the command, the sub command and the text as given.
  ASSERT_EQ(result.Init(2, 3, kFullResult), 1);
  EXPECT_EQ(result.GetCmd(), 2);
  EXPECT_EQ(result.GetSubCmd(), 3);
  // GetText returns the whole text, XML declaration included.
  EXPECT_EQ(result.GetText(), kFullResult);
  EXPECT_EQ(result.GetCode(), 0);
  EXPECT_EQ(result.GetErrCode(), "");
  EXPECT_EQ(result.GetDesc(), "");
  EXPECT_EQ(result.GetClientError(), 0);
  // The blanks around the server time are trimmed away.
  EXPECT_EQ(result.GetServerTime(), "2024/01/02 09:30:00");

  ASSERT_NE(result.GetSummary(), nullptr);
  EXPECT_EQ(Field(result.GetSummary(), 0), "3");
  EXPECT_EQ(Field(result.GetSummary(), 1), "total");

  // Only Record children of Records count, in document order; a Record without
  // attributes is still a record.
  ASSERT_EQ(result.GetRecordCount(), 3);
  CTSRecord* first = Record(result, 0);
  CTSRecord* second = Record(result, 1);
  CTSRecord* third = Record(result, 2);
  ASSERT_TRUE(first && second && third);
  EXPECT_EQ(Field(first, 0), "A1");
  EXPECT_EQ(first->GetFieldInt(1), 100);
  // A record with no attributes has no field 0, so GetField returns nullptr.
  EXPECT_EQ(Field(second, 0), "<null>");
  EXPECT_EQ(Field(third, 0), "A3");

  // Details are the record's own Detail children.
  ASSERT_EQ(first->GetDetailCount(), 2);
  EXPECT_EQ(std::string(first->GetDetail(0)->GetField(0)), "d1");
  EXPECT_EQ(std::string(first->GetDetail(1)->GetField(0)), "d2");
  EXPECT_EQ(first->GetDetail(1)->GetFieldInt(1), 7);
  // Detail indexes outside 0..count-1, on either side, give nullptr.
  EXPECT_EQ(first->GetDetail(2), nullptr);
  EXPECT_EQ(first->GetDetail(-1), nullptr);
  EXPECT_EQ(second->GetDetailCount(), 0);
  // The third record's Detail sits inside Group, so it is not one of that record's details.
  EXPECT_EQ(third->GetDetailCount(), 0);
}

TEST(TSResult, InfoIsTheSerialisedElementWithItsOwnTag) {
  CTSResult result;
  ASSERT_EQ(result.Init(1, 3, kFullResult), 1);
  const std::string& info = result.GetInfo();
  // rfind with start 0 tests that the text begins with "<Info"; the XML declaration must not be
  // part of it.
  EXPECT_EQ(info.rfind("<Info", 0), 0u) << info;
  EXPECT_EQ(info.find("<?xml"), std::string::npos) << info;
  // The DOM decides the layout; what every reader relies on is that it parses back.
  XmlNode again;
  ASSERT_TRUE(ParseXml(info, &again).ok()) << info;
  // Parsing the info text back must give the same element with its attribute, children and text.
  EXPECT_EQ(again.Name(), "Info");
  std::string value;
  ASSERT_TRUE(again.GetAttribute("Kind", &value));
  EXPECT_EQ(value, "login");
  ASSERT_TRUE(again.SelectSingle("User").GetAttribute("Name", &value));
  EXPECT_EQ(value, "Ann");
  ASSERT_TRUE(again.SelectSingle("Note").GetText(&value));
  EXPECT_EQ(value, "hello");
}

TEST(TSResult, ErrorAnswerBecomesTheCallersErrorOutput) {
  CTSResult result;
  ASSERT_EQ(result.Init(2, 1,
                        "<Result Code='-5'><Error><ErrCode>E1</ErrCode><Desc>bad</Desc>"
                        "<ClientError>12</ClientError></Error></Result>"),
            1);
  // An error answer fills the code, error code, description and client error from Error, while the
  // Data parts stay empty.
  EXPECT_EQ(result.GetCode(), -5);
  EXPECT_EQ(result.GetErrCode(), "E1");
  EXPECT_EQ(result.GetDesc(), "bad");
  EXPECT_EQ(result.GetClientError(), 12);
  EXPECT_EQ(result.GetRecordCount(), 0);
  EXPECT_EQ(result.GetSummary(), nullptr);
  EXPECT_EQ(result.GetServerTime(), "");
  EXPECT_EQ(result.GetInfo(), "");

  COutputEnvelope envelope;
  // The envelope writes rc=0, the code, then the description with the error code in parentheses:
  // -5, bad and E1 give the text below.
  envelope.SetResultError(result);
  std::string out;
  envelope.Write(out);
  EXPECT_EQ(out, "<rc=0|err=-5|msg=bad(E1)>");
}

TEST(TSResult, CodeIsReadOnlyWhenItIsAnInteger) {
  struct Case {
    const char* document;
    int code;
  };
  // Blanks around the number and a leading sign are accepted; trailing text, a fraction, an empty
  // value, a missing attribute or another root name leave the code at 0, while Init still returns
  // 1.
  const Case kCases[] = {
      {"<Result Code='-5'/>", -5}, {"<Result Code='+7'/>", 7}, {"<Result Code=' 42 '/>", 42},
      {"<Result Code='12a'/>", 0},  // refused as a whole, not read up to the letter
      {"<Result Code='1.5'/>", 0}, {"<Result Code=''/>", 0},   {"<Result/>", 0},
      {"<Answer Code='3'/>", 0},  // the path names the Result element
  };
  for (const Case& c : kCases) {
    CTSResult result;
    ASSERT_EQ(result.Init(2, 1, c.document), 1) << c.document;
    EXPECT_EQ(result.GetCode(), c.code) << c.document;
  }
}

TEST(TSResult, MissingErrorChildrenLeaveTheirFieldsEmpty) {
  CTSResult result;
  // Only Desc is present; the absent ErrCode and ClientError read as empty and 0.
  ASSERT_EQ(result.Init(2, 1, "<Result Code='-1'><Error><Desc>only</Desc></Error></Result>"), 1);
  EXPECT_EQ(result.GetErrCode(), "");
  EXPECT_EQ(result.GetDesc(), "only");
  EXPECT_EQ(result.GetClientError(), 0);
}

TEST(TSResult, ANewAnswerReplacesEveryPartOfTheOldOne) {
  CTSResult result;
  ASSERT_EQ(result.Init(2, 3, kFullResult), 1);
  // The second Init must drop everything from the first; parts missing from the new answer read as
  // empty, not as the old values.
  ASSERT_EQ(result.Init(2, 4,
                        "<Result Code='-2'><Error><ErrCode>X</ErrCode></Error>"
                        "<Data><Records><Record F0='only'/></Records></Data></Result>"),
            1);
  EXPECT_EQ(result.GetSubCmd(), 4);
  EXPECT_EQ(result.GetCode(), -2);
  EXPECT_EQ(result.GetErrCode(), "X");
  EXPECT_EQ(result.GetServerTime(), "");
  EXPECT_EQ(result.GetInfo(), "");
  EXPECT_EQ(result.GetSummary(), nullptr);
  ASSERT_EQ(result.GetRecordCount(), 1);
  EXPECT_EQ(Field(Record(result, 0), 0), "only");
}

TEST(TSResult, GetRecordChecksItsIndex) {
  CTSResult result;
  ASSERT_EQ(result.Init(2, 3, kFullResult), 1);
  // A sentinel pointer, only compared and never dereferenced, proves that a refused GetRecord
  // leaves the out-parameter as it was.
  CTSRecord* const kUntouched = reinterpret_cast<CTSRecord*>(&result);
  // -1, the count (3) and INT_MAX all lie outside the valid indexes 0..2.
  for (int i : {-1, 3, INT_MAX}) {
    CTSRecord* record = kUntouched;
    EXPECT_EQ(result.GetRecord(i, record), 0) << i;
    EXPECT_EQ(record, kUntouched) << i;
  }
}

TEST(TSResult, RefusesTextThatIsNotADocument) {
  LogCapture log;
  CTSResult empty;
  // Null and empty text are refused without an error line.
  EXPECT_EQ(empty.Init(2, 1, nullptr), 0);
  EXPECT_EQ(empty.Init(2, 1, ""), 0);
  EXPECT_EQ(empty.GetCmd(), 0);  // nothing was stored
  EXPECT_EQ(log.Count(okapa::kLogError, "CTSResult::Init() LoadXML failed."), 0);

  CTSResult malformed;
  // Malformed text is kept along with the command even though parsing fails; the failure is logged
  // once and the code stays 0.
  EXPECT_EQ(malformed.Init(2, 1, "<Result Code='1'><Data></Result>"), 0);
  EXPECT_EQ(malformed.GetCmd(), 2);
  EXPECT_EQ(malformed.GetText(), "<Result Code='1'><Data></Result>");
  EXPECT_EQ(malformed.GetCode(), 0);
  EXPECT_EQ(log.Count(okapa::kLogError, "CTSResult::Init() LoadXML failed."), 1);
}

TEST(TSRecord, ReadsNumberedFieldsAndNothingElse) {
  // "F07" and "F8-" are not the names of fields 7 and 8; numbers far beyond any record's
  // fields are still found, one by one.
  RecordFromXml record(
      "<Record F0='a' F5='five' F1='' G2='x' f3='lower' F07='seven?' F8-='eight?' F='none' "
      "F4096='far' F99999999999='farther'/>");
  struct Case {
    int index;
    const char* text;
  };
  // Only attributes named F plus a decimal number without leading zeros are fields. F1='' is
  // present but empty, G2 and f3 do not count, and the oversized F99999999999 is not read as field
  // 2147483647.
  const Case kCases[] = {
      {0, "a"},         {5, "five"},        {1, ""},         {3, "<null>"},
      {2, "<null>"},    {6, "<null>"},      {-1, "<null>"},  {7, "<null>"},
      {8, "<null>"},    {4096, "far"},      {4095, "<null>"}, {2147483647, "<null>"},
  };
  for (const Case& c : kCases) EXPECT_EQ(Field(record.get(), c.index), c.text) << c.index;
}

TEST(TSRecord, FieldTextsStayValidAsLongAsTheRecord) {
  // F4500 lies far above the other fields, to check that reading a wide range of indexes does not
  // move texts already handed out.
  RecordFromXml record("<Record F0='zero' F5='five' F4500='beyond'/>");
  const char* five = record->GetField(5);
  ASSERT_NE(five, nullptr);
  // Reading other fields, below and far above, must not move a text handed out.
  EXPECT_NE(record->GetField(0), nullptr);
  EXPECT_EQ(record->GetField(500), nullptr);
  for (int i = 0; i < 5; ++i) record->GetField(i);
  for (int i = 4000; i < 5000; ++i) record->GetField(i);
  // The same index must hand back the same pointer as before.
  EXPECT_EQ(record->GetField(5), five);
  EXPECT_STREQ(five, "five");
}

TEST(TSRecord, FieldIntConvertsAsTheCLibraryDoesIn32Bits) {
  struct Case {
    const char* value;
    int number;
  };
  // The expected values follow the C rules: leading blanks, an optional sign, base-10 digits up to
  // the first other character, and saturation at the 32-bit limits.
  const Case kCases[] = {
      {"12", 12},
      {"-3", -3},
      {"  7", 7},  // leading blanks skipped
      {"12abc", 12},
      {"abc", 0},
      {"", 0},
      {"0x10", 0},
      {"010", 10},  // base 10 only
      {"99999999999", INT_MAX},
      {"-99999999999", INT_MIN},
  };
  for (const Case& c : kCases) {
    RecordFromXml record(std::string("<Record F0='") + c.value + "'/>");
    EXPECT_EQ(record->GetFieldInt(0), c.number) << c.value;
  }
  RecordFromXml absent("<Record/>");
  EXPECT_EQ(absent->GetFieldInt(0), 0);

  // The conversion is written out for speed: it must agree with the C library's on the
  // edges of 32 bits, signs, blanks and long runs of digits.
  auto reference = [](const char* text) {
    const long long value = std::strtoll(text, nullptr, 10);
    return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
  };
  // The edge texts are the limits and one past them, doubled or spaced signs, every blank
  // character strtoll skips, leading zeros, a 33-bit value, and digit runs longer than 64 bits can
  // hold.
  const char* const kEdges[] = {
      "2147483647", "2147483648",  "-2147483648", "-2147483649", "+5",   "+-5", "-+5", "- 5",
      "\t\n\v\f\r 9", "-0",         "000000000000000000000012",  "4294967296", "-",
      "+",          "99999999999999999999999999", "-99999999999999999999999999", "1 2",
  };
  // FieldInt is called directly on each text, without a record around it.
  for (const char* text : kEdges) EXPECT_EQ(okapa::FieldInt(text), reference(text)) << text;
}

TEST(TSRecord, RefusesANodeThatIsNotAnElement) {
  XmlNode root;
  ASSERT_TRUE(ParseXml("<Result Code='1'>text</Result>", &root).ok());
  CTSRecord record;
  // A default XmlNode, an attribute node and a text node are each refused with 0, and the record
  // and the detail then report no field 0.
  EXPECT_EQ(record.Load(XmlNode()), 0);
  EXPECT_EQ(record.Load(root.SelectSingle("@Code")), 0);
  EXPECT_EQ(record.Load(root.SelectSingle("text()")), 0);
  EXPECT_EQ(record.GetField(0), nullptr);
  CTSDetail detail;
  EXPECT_EQ(detail.Load(root.SelectSingle("@Code")), 0);
  EXPECT_EQ(detail.GetField(0), nullptr);
}

// Whatever arrives from the network ends either in a refused document or in one whose
// readers answer without crashing; sizes stay modest so the suite is quick under Wine too.
std::string Repeat(const std::string& piece, int times) {
  // Reserved once so the repeated appends do not reallocate.
  std::string text;
  text.reserve(piece.size() * static_cast<size_t>(times));
  for (int i = 0; i < times; ++i) text += piece;
  return text;
}

TEST(TSResultHostile, EveryTruncationOfAnAnswerIsRefused) {
  LogCapture log;
  const std::string full =
      "<Result Code='-5'><Error><ErrCode>E1</ErrCode><Desc>bad</Desc></Error>"
      "<Data><ServerTime>t</ServerTime><Summary F0='s'/>"
      "<Records><Record F0='a'><Detail F0='d'/></Record></Records></Data></Result>";
  int refused = 0;
  // Every proper prefix, from one character up to all but the last, must be refused.
  for (size_t length = 1; length < full.size(); ++length) {
    CTSResult result;
    if (result.Init(2, 3, full.substr(0, length).c_str()) == 0) {
      ++refused;
    } else {
      ADD_FAILURE() << "accepted: " << full.substr(0, length);
    }
  }
  // Each refusal is logged, as far as the log's limit for one repeated text lets it through.
  const int logged = log.Count(okapa::kLogError, "CTSResult::Init() LoadXML failed.");
  // The log may drop repeats of one text after a limit, so the count is only bounded: at least
  // ten, or every refusal if there are fewer, and never more than the refusals.
  EXPECT_GE(logged, std::min(refused, 10));
  EXPECT_LE(logged, refused);
  CTSResult whole;
  // The whole answer is accepted, so the refusals come from truncation alone.
  EXPECT_EQ(whole.Init(2, 3, full.c_str()), 1);
}

TEST(TSResultHostile, GarbledTextIsRefused) {
  // The cases are control and 0xFF bytes before the root, an unclosed CDATA section, a repeated
  // attribute, an unclosed attribute quote, two root elements, and a NUL inside the root.
  const std::string kGarbled[] = {
      std::string("\x01\x02\xFF<Result/>"),
      "<Result Code='1'><![CDATA[never closed</Result>",
      "<Result Code='1' Code='2'/>",
      "<Result><Data><Records><Record F0='a></Record></Records></Data></Result>",
      "<Result/><Result/>",
      std::string("<Result>\0</Result>", 18),
  };
  for (const std::string& text : kGarbled) {
    CTSResult result;
    // Text with an embedded NUL is cut there, as the C string it arrives as.
    EXPECT_EQ(result.Init(2, 3, text.c_str()), 0) << text;
  }
}

TEST(TSResultHostile, DeepNestingNeverCrashes) {
  // 5000 nested elements, placed in turn inside Info, ServerTime, a Record and an error Desc.
  const int kDepth = 5000;
  const std::string deep = Repeat("<a>", kDepth) + "x" + Repeat("</a>", kDepth);
  const std::string kPlaces[] = {
      "<Result Code='1'><Data><Info>" + deep + "</Info></Data></Result>",
      "<Result Code='1'><Data><ServerTime>" + deep + "</ServerTime></Data></Result>",
      "<Result Code='1'><Data><Records><Record F0='r'>" + deep +
          "<Detail F0='d'/></Record></Records></Data></Result>",
      "<Result Code='1'><Error><Desc>" + deep + "</Desc></Error></Result>",
  };
  for (const std::string& text : kPlaces) {
    CTSResult result;
    // A DOM may refuse a document this deep; one that loads it must read it all.
    if (result.Init(2, 3, text.c_str()) == 0) continue;
    // When the document loads, each part that is present must read as the nested text "x"; Info
    // must instead begin with its own tag.
    EXPECT_EQ(result.GetCode(), 1);
    if (!result.GetInfo().empty()) {
      EXPECT_EQ(result.GetInfo().rfind("<Info", 0), 0u);
    }
    if (!result.GetServerTime().empty()) {
      EXPECT_EQ(result.GetServerTime(), "x");
    }
    if (!result.GetDesc().empty()) {
      EXPECT_EQ(result.GetDesc(), "x");
    }
    if (result.GetRecordCount() == 1) {
      EXPECT_EQ(Field(Record(result, 0), 0), "r");
      EXPECT_EQ(Record(result, 0)->GetDetailCount(), 1);
    }
  }
}

TEST(TSResultHostile, HugeValuesAndManyRowsAreReadWhole) {
  // A 1 MiB field value, one record with 2000 fields, and 2000 more records with one detail each.
  const std::string huge(1 << 20, 'v');
  const int kRecords = 2000;
  const int kFields = 2000;
  std::string wide = "<Record";
  for (int i = 0; i < kFields; ++i)
    wide += " F" + std::to_string(i) + "='" + std::to_string(i) + "'";
  wide += "/>";
  const std::string text = "<Result Code='0'><Data><Summary F0='" + huge + "'/><Records>" + wide +
                           Repeat("<Record F0='r' F1='1'><Detail F0='d'/></Record>", kRecords) +
                           "</Records></Data></Result>";
  CTSResult result;
  ASSERT_EQ(result.Init(2, 3, text.c_str()), 1);
  ASSERT_NE(result.GetSummary(), nullptr);
  EXPECT_EQ(std::string(result.GetSummary()->GetField(0)), huge);
  // The wide record is index 0, so the repeated records run from 1 to kRecords.
  ASSERT_EQ(result.GetRecordCount(), kRecords + 1);
  CTSRecord* first = Record(result, 0);
  ASSERT_NE(first, nullptr);
  // Field kFields-1 holds its own index as text, and the next index is absent.
  EXPECT_EQ(first->GetFieldInt(kFields - 1), kFields - 1);
  EXPECT_EQ(first->GetField(kFields), nullptr);
  CTSRecord* last = Record(result, kRecords);
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(Field(last, 0), "r");
  EXPECT_EQ(last->GetDetailCount(), 1);
}

TEST(TSResultHostile, ExpandingEntitiesCannotBlowUpTheDocument) {
  // Ten levels of ten references each: a DOM that expanded them all would build 10^10
  // copies. Refusing the document and reading it with the references unexpanded are both
  // safe; neither may hang.
  std::string dtd = "<!DOCTYPE Result [<!ENTITY e0 'boom'>";
  for (int level = 1; level <= 10; ++level) {
    dtd += "<!ENTITY e" + std::to_string(level) + " '" +
           Repeat("&e" + std::to_string(level - 1) + ";", 10) + "'>";
  }
  dtd += "]>";
  const std::string text =
      dtd + "<Result Code='1'><Data><ServerTime>&e10;</ServerTime></Data></Result>";
  CTSResult result;
  // An accepted document must not have expanded e10: its server time stays under a million
  // characters.
  if (result.Init(2, 3, text.c_str()) == 1) {
    EXPECT_LT(result.GetServerTime().size(), 1000000u);
  }
}

}  // namespace
