// Pushed reports: instant data cut by offset and width, control-character messages, and the
// orders they count.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "notify/push_parser.h"
#include "refdata/order_limit_mgr.h"

namespace {

// A payload of n blanks with texts placed at their offsets.
class PayloadBuilder {
 public:
  // Every byte starts as a blank, so a case can build a payload of exactly the length it tests and
  // set only the fields it checks.
  explicit PayloadBuilder(size_t n) : bytes_(n, ' ') {}
  PayloadBuilder& Put(size_t offset, const std::string& text) {
    // This overwrites text.size() bytes in place. The length stays n while offset + text.size() <=
    // n; a longer text runs past the end and lengthens the payload.
    bytes_.replace(offset, text.size(), text);
    return *this;
  }
  // The two-character kind goes in front, so the payload length excludes it: With("02") on 166
  // blanks gives 168 bytes.
  std::string With(const std::string& kind) const { return kind + bytes_; }

 private:
  std::string bytes_;
};

// The fields of a record text "<F0=a|F1=b|...>", values still escaped.
std::vector<std::string> Fields(const std::string& record) {
  std::vector<std::string> fields;
  // A text without the angle brackets gives no fields. "<>" gives one empty field, because the
  // empty body still yields one piece.
  if (record.size() < 2 || record.front() != '<' || record.back() != '>') return fields;
  const std::string body = record.substr(1, record.size() - 2);
  size_t begin = 0;
  for (;;) {
    const size_t end = body.find('|', begin);
    // On the last piece, end is npos and substr(begin, npos) takes the rest of the body.
    const std::string field = body.substr(begin, end == std::string::npos ? end : end - begin);
    const size_t eq = field.find('=');
    // Only the part after the first '=' is kept, so "F1=a=b" gives "a=b". A piece without '=' is
    // kept whole.
    fields.push_back(eq == std::string::npos ? field : field.substr(eq + 1));
    if (end == std::string::npos) return fields;
    begin = end + 1;
  }
}

// An empty vector means the parser refused the data. When parsing succeeds, the record's first
// field is the aid passed here and the second is the kind.
std::vector<std::string> Instant(const std::string& data, const std::string& aid = "AID-1") {
  CPushParser parser;
  if (!parser.ParseInstantData(data, aid)) return {};
  std::string text;
  parser.WriteRecord(text);
  return Fields(text);
}

std::string Message(const std::string& header, const std::string& body) {
  // '\x05' is the only divider between header and body. A second one makes the text unreadable
  // (see the ParseMessageFields checks below).
  return header + '\x05' + body;
}

TEST(PushParserTest, InstantDataNeedsTheWholePayloadOfItsKind) {
  struct Case {
    const char* kind;
    size_t min_payload;
    size_t fields;  // F0 to F(n-1)
  };
  // Each kind needs at least min_payload bytes after its code. One byte short is refused; exactly
  // that many is accepted and yields `fields` fields.
  for (const Case& c : {Case{"02", 166, 23}, Case{"03", 253, 28}, Case{"04", 253, 32},
                        Case{"06", 103, 23}}) {
    EXPECT_TRUE(Instant(PayloadBuilder(c.min_payload - 1).With(c.kind)).empty()) << c.kind;
    const std::vector<std::string> fields = Instant(PayloadBuilder(c.min_payload).With(c.kind));
    ASSERT_EQ(c.fields, fields.size()) << c.kind;
    EXPECT_EQ("AID-1", fields[0]);
    EXPECT_EQ(c.kind, fields[1]);
  }
  // A text shorter than a two-character kind is refused.
  EXPECT_TRUE(Instant("0").empty());
  // Kind "05" is refused however long its payload is.
  EXPECT_TRUE(Instant(PayloadBuilder(300).With("05")).empty());
}

TEST(PushParserTest, InstantFieldsAreCutDottedAndJoined) {
  const std::vector<std::string> f02 =
      Instant(PayloadBuilder(166).Put(0, "20261213").Put(61, "12345678901234").Put(75, "B")
                  .With("02"));
  ASSERT_EQ(23u, f02.size());
  EXPECT_EQ("20261213", f02[2]);
  // Fourteen digits cut at offset 61 get a dot after the eighth: "12345678901234" becomes
  // "12345678.901234".
  EXPECT_EQ("12345678.901234", f02[11]);
  EXPECT_EQ("B", f02[12]);

  const std::vector<std::string> f03 =
      Instant(PayloadBuilder(253).Put(26, "00123450").Put(78, "  AB12  ").Put(111, " 000042     ")
                  .With("03"));
  ASSERT_EQ(28u, f03.size());
  // The eight digits at offset 26 are dotted before the last two: "00123450" becomes "001234.50".
  EXPECT_EQ("001234.50", f03[9]);
  EXPECT_EQ("AB12000042", f03[19]);  // both parts trimmed, then joined
}

TEST(PushParserTest, FuturesPriceFallsBackWhenItsLongFormIsEmpty) {
  PayloadBuilder payload(253);
  // The long price at 178 ("000012345678") is read with four decimals. When its first byte is NUL,
  // the parser falls back to the short price at 37 with three decimals ("0001234500" becomes
  // "0001234.500").
  payload.Put(37, "0001234500").Put(178, "000012345678").Put(58, "0000000100");
  payload.Put(190, std::string(1, '\0'));
  std::vector<std::string> fields = Instant(payload.With("04"));
  ASSERT_EQ(32u, fields.size());
  EXPECT_EQ("00001234.5678", fields[13]);
  EXPECT_EQ("0000000.100", fields[16]);
  payload.Put(178, std::string(1, '\0'));
  fields = Instant(payload.With("04"));
  EXPECT_EQ("0001234.500", fields[13]);
}

TEST(PushParserTest, MessagesSplitIntoTrimmedNumberedFields) {
  // Header entries are "<number>\x06<value>" divided by '\x07'. Key 5 appears twice, and the piece
  // "junk" has no '\x06' yet does not fail the header.
  const std::string header = std::string("5\x06") + "03" + '\x07' + "5\x06" + "04" + '\x07' + "junk";
  // Field 1 is padded and appears twice; the first, trimmed, is kept as "12". Field 2 holds '|'
  // and '=', which the record must escape.
  const std::string body = std::string("1\x06 12 ") + '\x07' + "2\x06" + "a|b=c" + '\x07' + "1\x06x";
  const std::string text = Message(header, body);

  std::unique_ptr<PushFieldMap> head = CPushParser::ParseMessageHeader(text);
  ASSERT_NE(nullptr, head);
  EXPECT_EQ("03", (*head)[5]);  // the first of two
  std::unique_ptr<PushFieldMap> fields = CPushParser::ParseMessageFields(text);
  ASSERT_NE(nullptr, fields);
  EXPECT_EQ("12", (*fields)[1]);

  CPushParser parser;
  // Message fields land one place after their number, behind the aid and the kind: out[2] is field
  // 1 and out[3] is field 2.
  ASSERT_EQ(1, parser.ParseMessageBody(fields.get(), "03", "AID-1"));
  std::string record;
  parser.WriteRecord(record);
  const std::vector<std::string> out = Fields(record);
  ASSERT_EQ(31u, out.size());
  EXPECT_EQ("12", out[2]);
  EXPECT_EQ("a&bar;b&equ;c", out[3]);
  EXPECT_EQ("", out[4]);  // field 3 is absent

  // A second '\x05', an empty header or an empty body each give nullptr rather than a partial map.
  EXPECT_EQ(nullptr, CPushParser::ParseMessageFields(Message(header, body) + '\x05' + "x"));
  EXPECT_EQ(nullptr, CPushParser::ParseMessageFields(Message("", body)));
  EXPECT_EQ(nullptr, CPushParser::ParseMessageFields(Message(header, "")));
  EXPECT_EQ(nullptr, CPushParser::ParseMessageHeader("no header"));
  CPushParser empty;
  // Kind "05" gives 0 bodies parsed, even with valid fields.
  EXPECT_EQ(0, empty.ParseMessageBody(fields.get(), "05", "AID-1"));
}

TEST(PushParserTest, StockAndFuturesReportsCountTheirOrderOnce) {
  COrderLimitMgr registry;
  // Limits of one for categories 1 and 2. Per the checks below, a kind 03 report counts against 1
  // and a kind 04 report against 2.
  registry.SetLimit("AID-1", 1, 1);
  registry.SetLimit("AID-1", 2, 1);
  // The registry is process-wide and is cleared at the end, so other tests count nothing.
  okapa::SetOrderLimitRegistry(&registry);
  const std::string report03 =
      PayloadBuilder(253).Put(13, "S0001").Put(78, "20261213").Put(111, "000001").With("03");
  Instant(report03);
  Instant(report03);  // reported again
  // The same order as a new-order result reports it: no second count.
  registry.RecordOrder("AID-1", 1, "S0001", "20261213000001");
  EXPECT_EQ(0, registry.CanOrder("AID-1", 1));
  EXPECT_EQ(1, registry.CanOrder("AID-1", 2));
  Instant(PayloadBuilder(253).Put(17, "F0001").With("04"));
  EXPECT_EQ(0, registry.CanOrder("AID-1", 2));
  okapa::SetOrderLimitRegistry(nullptr);
}

TEST(PushParserTest, ArbitraryBytesNeverReadOutsideTheData) {
  // A fixed seed makes any failing input reproducible.
  std::mt19937 random(12345);
  const char* kinds[] = {"02", "03", "04", "06"};
  for (int i = 0; i < 2000; ++i) {
    std::string data = kinds[i % 4];
    const size_t n = random() % 320;
    for (size_t j = 0; j < n; ++j) data.push_back(static_cast<char>(random() % 256));
    CPushParser parser;
    // A record is written only when the parse returns 1, and then it must still begin with '<'.
    if (parser.ParseInstantData(data, "AID") == 1) {
      std::string record;
      parser.WriteRecord(record);
      EXPECT_EQ('<', record.front());
    }
    std::string message;
    // The separate literals stop "\x07" from absorbing the following "1" as a longer hex escape.
    // The seven characters give separators, digits, a blank and a letter.
    for (size_t j = 0; j < n; ++j) message.push_back("\x05\x06\x07" "12 x"[random() % 7]);
    CPushParser::ParseMessageHeader(message);
    CPushParser::ParseMessageFields(message);
  }
}

}  // namespace
