/*
 * Tests COutputEnvelope, which holds a header (rc, cookie, err, msg, ServerTime) and a list of
 * records, each a run of numbered fields F0, F1 and so on. Write renders "<header><record>..." and
 * then m_strTail unescaped. The AddField family appends a field to the record at an index and
 * grows the list as needed. OutEscape turns & < > | = into entities so values cannot break the
 * markup. The tests cover the header pieces, the count of records, null slots, the records-only
 * form and the rule that a formatted piece over 2047 bytes is left out.
 */
#include "output/output_envelope.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>


namespace {

// The output is seeded with old text, so every expectation also proves that Write replaces the
// string rather than appending to it.
std::string Written(COutputEnvelope& envelope) {
  std::string out = "previous content";
  envelope.Write(out);
  return out;
}

std::string Escaped(std::string s) {
  OutEscape(s);
  return s;
}

TEST(OutputEnvelopeTest, WorkedExample) {
  COutputEnvelope envelope;
  envelope.m_nCookie = 17;
  envelope.SetServerTime("T1");
  EXPECT_EQ(1, envelope.AddField(0, "2330"));
  EXPECT_EQ(1, envelope.AddField(0, "a=b"));
  EXPECT_EQ(1, envelope.AddFieldInt(0, 5));
  EXPECT_EQ(1, envelope.AddField(1, "x<y"));
  // count=2 is the number of records, and fields number from F0 within each record. cookie and
  // ServerTime appear only because they were set.
  EXPECT_EQ("<rc=1|cookie=17|count=2|ServerTime=T1><F0=2330|F1=a&equ;b|F2=5><F0=x&lt;y>",
            Written(envelope));
  // Writing again gives the same text.
  EXPECT_EQ("<rc=1|cookie=17|count=2|ServerTime=T1><F0=2330|F1=a&equ;b|F2=5><F0=x&lt;y>",
            Written(envelope));
}

TEST(OutputEnvelopeTest, HeaderCases) {
  struct Case {
    const char* name;
    std::function<void(COutputEnvelope&)> fill;
    const char* expected;
  };
  // rc always appears, and a cookie appears once assigned, even when negative. Setting either err
  // or msg writes both fields, leaving the other empty. SetResultError clears rc to 0 and builds
  // msg from the description followed by the code in parentheses, escaping both. m_strTail follows
  // the header unescaped.
  const Case cases[] = {
      {"untouched", [](COutputEnvelope&) {}, "<rc=1>"},
      {"rc 0", [](COutputEnvelope& e) { e.m_nRC = 0; }, "<rc=0>"},
      {"negative cookie", [](COutputEnvelope& e) { e.m_nCookie = -3; }, "<rc=1|cookie=-3>"},
      {"only msg", [](COutputEnvelope& e) { e.SetMsg("m"); }, "<rc=1|err=|msg=m>"},
      {"only err", [](COutputEnvelope& e) { e.SetErr("7"); }, "<rc=1|err=7|msg=>"},
      {"escaped header values",
       [](COutputEnvelope& e) {
         e.SetErr("a|b");
         e.SetMsg("c=d");
         e.SetServerTime("<t>");
       },
       "<rc=1|err=a&bar;b|msg=c&equ;d|ServerTime=&lt;t&gt;>"},
      {"result error", [](COutputEnvelope& e) { e.SetResultError(-5, "bad|thing", "E=1"); },
       "<rc=0|err=-5|msg=bad&bar;thing(E&equ;1)>"},
      {"tail is raw", [](COutputEnvelope& e) { e.m_strTail = "<x|y=z>"; }, "<rc=1><x|y=z>"},
  };
  for (const Case& c : cases) {
    COutputEnvelope envelope;
    c.fill(envelope);
    EXPECT_EQ(c.expected, Written(envelope)) << c.name;
  }
}

// Offers only the three getters that SetResultError reads, so the call accepts any type that has
// them.
struct FakeResult {
  int GetCode() const { return 9200; }
  const char* GetDesc() const { return desc; }
  std::string GetErrCode() const { return "S01"; }
  const char* desc;
};

TEST(OutputEnvelopeTest, SetResultErrorReadsAnyResultObject) {
  COutputEnvelope envelope;
  envelope.SetResultError(FakeResult{"no such order"});
  EXPECT_EQ("<rc=0|err=9200|msg=no such order(S01)>", Written(envelope));

  COutputEnvelope without_desc;
  // A null description leaves only the parenthesised error code in msg.
  without_desc.SetResultError(FakeResult{nullptr});
  EXPECT_EQ("<rc=0|err=9200|msg=(S01)>", Written(without_desc));
}

TEST(OutputEnvelopeTest, AddFieldCreatesMissingRecords) {
  COutputEnvelope envelope;
  EXPECT_EQ(1, envelope.AddField(2, "x"));
  // Adding at index 2 creates empty records 0 and 1, which are counted and print as <>.
  EXPECT_EQ("<rc=1|count=3><><><F0=x>", Written(envelope));
}

TEST(OutputEnvelopeTest, FieldKinds) {
  COutputEnvelope envelope;
  envelope.AddFieldInt(0, -12);
  envelope.AddFieldChar(0, 'B');
  envelope.AddFieldChar(0, '|');
  envelope.AddField(0, "");
  // A char field is a single character escaped like text. An empty string still writes its F3=
  // label.
  EXPECT_EQ("<rc=1|count=1><F0=-12|F1=B|F2=&bar;|F3=>", Written(envelope));
}

TEST(OutputEnvelopeTest, NegativeIndexAddsNothing) {
  COutputEnvelope envelope;
  // Each negative index returns 0 and leaves m_records untouched, so the header stands alone.
  EXPECT_EQ(0, envelope.AddField(-1, "x"));
  EXPECT_EQ(0, envelope.AddFieldInt(-1, 1));
  EXPECT_EQ(0, envelope.AddFieldChar(-2, 'c'));
  EXPECT_TRUE(envelope.m_records.empty());
  EXPECT_EQ("<rc=1>", Written(envelope));
}

TEST(OutputEnvelopeTest, NullSlotsCountButAreNotWritten) {
  COutputEnvelope envelope;
  // Null entries in m_records count toward count= but print nothing, not even <>.
  envelope.m_records.push_back(nullptr);
  envelope.AddField(1, "a");
  envelope.m_records.push_back(nullptr);
  EXPECT_EQ("<rc=1|count=3><F0=a>", Written(envelope));

  // Adding to a null slot gives it a record again.
  envelope.AddField(2, "b");
  EXPECT_EQ("<rc=1|count=3><F0=a><F0=b>", Written(envelope));
}

TEST(OutputEnvelopeTest, WriteRecordsOnly) {
  COutputEnvelope empty;
  empty.m_nRC = 0;
  empty.SetErr("9001");
  std::string out = "previous content";
  // With no records, the header is not written, err included, and the output is cleared. Only
  // m_strTail appears.
  empty.WriteRecordsOnly(out);
  EXPECT_EQ("", out);
  empty.m_strTail = "T";
  empty.WriteRecordsOnly(out);
  EXPECT_EQ("T", out);

  COutputEnvelope envelope;
  envelope.m_nCookie = 4;
  envelope.AddField(0, "a");
  envelope.AddField(1, "b");
  envelope.WriteRecordsOnly(out);
  EXPECT_EQ("<F0=a><F0=b>", out);
  // WriteRecordsOnly clears m_bHeader, so a later Write also leaves out the header.
  EXPECT_EQ(0, envelope.m_bHeader);
  EXPECT_EQ("<F0=a><F0=b>", Written(envelope));
}

// A formatted piece must fit, with its terminating NUL, in 2048 bytes: 2047 bytes are
// written, 2048 are dropped whole while the separators around them stay.
TEST(OutputEnvelopeTest, OversizedPiecesAreLeftOut) {
  // "F0=" is 3 bytes, so 2044 v's make a 2047-byte piece, and with its NUL it reaches the 2048
  // limit.
  const std::string fits(2047 - 3, 'v');  // "F0=" + text = 2047 bytes
  const std::string too_long(2048 - 3, 'v');

  COutputEnvelope envelope;
  envelope.AddField(0, fits);
  envelope.AddField(1, too_long);
  envelope.AddField(1, "b");
  envelope.AddField(2, "a");
  envelope.AddField(2, too_long);
  envelope.AddField(2, "c");
  // In record 1, the dropped F0 keeps the '|' that follows it, giving <|F1=b>. In record 2, the
  // dropped middle piece leaves its two separators as ||. Numbering still counts dropped fields.
  EXPECT_EQ("<rc=1|count=3><F0=" + fits + "><|F1=b><F0=a||F2=c>", Written(envelope));

  // Each escaped character counts with its entity's length.
  const std::pair<char, std::string> kEntities[] = {
      {'&', "&amp;"}, {'<', "&lt;"}, {'>', "&gt;"}, {'|', "&bar;"}, {'=', "&equ;"}};
  for (const auto& [c, entity] : kEntities) {
    // The entity is left exactly enough room: 3 + (2044 - entity length) + entity length = 2047.
    // One extra 'v' in record 1 makes 2048, so that field is dropped and <> remains.
    const std::string just_fits(2047 - 3 - entity.size(), 'v');
    COutputEnvelope edge;
    edge.AddField(0, just_fits + c);
    edge.AddField(1, just_fits + 'v' + c);
    EXPECT_EQ("<rc=1|count=2><F0=" + just_fits + entity + "><>", Written(edge)) << c;
  }

  // The limit applies to the escaped text: four '=' become 20 bytes.
  COutputEnvelope escaped;
  // Each '=' becomes the 5-byte &equ;, so 3 + 2024 + 20 = 2047 fits, while 2025 v's give 2048 and
  // are dropped.
  escaped.AddField(0, std::string(2024, 'v') + "====");
  escaped.AddField(1, std::string(2025, 'v') + "====");
  EXPECT_EQ("<rc=1|count=2><F0=" + std::string(2024, 'v') + "&equ;&equ;&equ;&equ;><>",
            Written(escaped));
}

// A value is written as a C string reads it: up to its first NUL, escaped, with the field
// numbers counting on past ten.
TEST(OutputEnvelopeTest, ValuesEndAtTheirFirstNul) {
  COutputEnvelope envelope;
  // These are seven bytes with a NUL at index 3, so only a|b is written and the rest is ignored.
  envelope.AddField(0, std::string("a|b\0c|d", 7));
  envelope.AddFieldChar(0, '\0');
  envelope.AddFieldChar(0, '=');
  // Eight more fields carry the numbering to F10, which checks two-digit labels.
  for (int i = 3; i < 11; ++i) envelope.AddFieldInt(0, -i);
  EXPECT_EQ("<rc=1|count=1><F0=a&bar;b|F1=|F2=&equ;|F3=-3|F4=-4|F5=-5|F6=-6|F7=-7|F8=-8|F9=-9|"
            "F10=-10>",
            Written(envelope));
}

TEST(OutputEnvelopeTest, OversizedHeaderPiecesAreLeftOut) {
  // "|err=1|msg=" is 11 bytes, "|ServerTime=" 12.
  COutputEnvelope fits;
  fits.m_nRC = 0;
  fits.SetErr("1");
  // 11 + 2036 = 2047, and 12 + 2035 = 2047, so both pieces just fit.
  fits.SetMsg(std::string(2047 - 11, 'm'));
  fits.SetServerTime(std::string(2047 - 12, 't'));
  EXPECT_EQ(
      "<rc=0|err=1|msg=" + std::string(2036, 'm') + "|ServerTime=" + std::string(2035, 't') + ">",
      Written(fits));

  COutputEnvelope too_long;
  too_long.m_nRC = 0;
  too_long.m_nCookie = 2;
  too_long.SetErr("1");
  // One byte more in each drops err, msg and ServerTime together, while cookie, count and the
  // record still appear.
  too_long.SetMsg(std::string(2048 - 11, 'm'));
  too_long.SetServerTime(std::string(2048 - 12, 't'));
  too_long.AddField(0, "f");
  EXPECT_EQ("<rc=0|cookie=2|count=1><F0=f>", Written(too_long));
}

TEST(OutputEnvelopeTest, LongTextsSurviveBufferGrowth) {
  COutputEnvelope envelope;
  std::string expected = "<rc=1|count=40>";
  // Forty records of 100 or more bytes each make a long output, and every text must come out whole
  // and in order.
  for (int i = 0; i < 40; ++i) {
    std::string text(100 + i, static_cast<char>('a' + i % 26));
    envelope.AddField(i, text);
    envelope.AddFieldInt(i, i);
    expected += "<F0=" + text + "|F1=" + std::to_string(i) + ">";
  }
  envelope.m_strTail = "|tail";
  EXPECT_EQ(expected + "|tail", Written(envelope));
}

TEST(OutEscapeTest, Cases) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"plain text", "plain text"}, {"", ""},           {"a|b=c&d", "a&bar;b&equ;c&amp;d"},
      {"&amp;", "&amp;amp;"},       {"<>", "&lt;&gt;"}, {"==||", "&equ;&equ;&bar;&bar;"},
  };
  // "&amp;" becomes "&amp;amp;", because existing entities are not recognised and escaping twice
  // changes the text again.
  for (const auto& c : cases) {
    std::string s = c.in;
    OutEscape(s);
    EXPECT_EQ(c.out, s) << c.in;
  }
}

// In Big5 the second byte of a character may be 0x7C, the byte of '|' (for example 四 is
// A5 7C). It is escaped like any '|', so a reader that splits at '|' keeps the character whole
// and gets the byte back when it undoes the entities.
TEST(OutEscapeTest, SecondByteOfADoubleByteCharacterIsEscapedToo) {
  // 0x7C after a lead byte is escaped just like the separate '|' after it.
  EXPECT_EQ("\xA5&bar;&bar;", Escaped("\xA5\x7C|"));
  EXPECT_EQ("\xA5&lt;\xA5&equ;", Escaped("\xA5<\xA5="));
}

}  // namespace
