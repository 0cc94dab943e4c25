// The command-line client's reader of answer texts: header, records, escapes, tails and the
// texts it must refuse; and that it reads back exactly what the library's builder wrote.

#include "okapa/output_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "okapa/output_table.h"
#include "output/output_envelope.h"

namespace okapa_cli {
namespace {

// Fields written as "name=value" in order, so a case reads like the text it decodes.
using Pieces = std::vector<std::string>;

// Joining name and value with '=' lets an expected record be written as the text it decodes. Order
// and repeats are kept, so a swapped or repeated field fails the comparison.
Pieces PiecesOf(const std::vector<Field>& fields) {
  Pieces pieces;
  for (const Field& field : fields) pieces.push_back(field.name + "=" + field.value);
  return pieces;
}

// `what` labels the trace. `escaping` selects whether entities such as "&amp;" are undone or left
// as written.
struct DecodeCase {
  const char* what;
  std::string text;
  Escaping escaping;
  // This is true only when the first group opens with rc. In "<F0=1><rc=2>" there is no header,
  // and rc=2 is just a second record.
  bool has_header;
  Pieces header;
  // Each group after the header becomes one entry. An empty group "<>" stays as an empty record,
  // so indexes match positions in the text.
  std::vector<Pieces> records;
  // This holds text after the groups that is left undecoded, such as a MIX answer's XML document.
  // It is empty when the text ends on a group.
  std::string tail;
};

TEST(OutputTextTest, DecodesEveryFormOfAnswer) {
  // Under kRaw, "&amp;" stays as written, and "B&amp;", a piece without '=', joins the previous
  // value with its '|'. Under kEscaped the same piece is refused. Escaping is undone once:
  // "&amp;amp;" becomes "&amp;", while "&x;" and a lone '&' pass through.
  const DecodeCase cases[] = {
      {"success without records", "<rc=1>", Escaping::kEscaped, true, {"rc=1"}, {}, ""},
      {"error envelope",
       "<rc=0|err=9500|msg=\xe6\xad\xa4\xe5\xb8\xb3>",
       Escaping::kEscaped,
       true,
       {"rc=0", "err=9500", "msg=\xe6\xad\xa4\xe5\xb8\xb3"},
       {},
       ""},
      {"several records with escapes",
       "<rc=1|cookie=17|count=2|ServerTime=T1><F0=2330|F1=a&equ;b|F2=5><F0=x&lt;y>",
       Escaping::kEscaped,
       true,
       {"rc=1", "cookie=17", "count=2", "ServerTime=T1"},
       {{"F0=2330", "F1=a=b", "F2=5"}, {"F0=x<y"}},
       ""},
      {"empty values",
       "<rc=1|err=|msg=x><F0=|F1=>",
       Escaping::kEscaped,
       true,
       {"rc=1", "err=", "msg=x"},
       {{"F0=", "F1="}},
       ""},
      {"empty records keep their places",
       "<rc=1|count=3><><><F0=x>",
       Escaping::kEscaped,
       true,
       {"rc=1", "count=3"},
       {{}, {}, {"F0=x"}},
       ""},
      {"all five escapes",
       "<rc=1><F0=a&bar;b&equ;c&amp;d|F1=&lt;&gt;>",
       Escaping::kEscaped,
       true,
       {"rc=1"},
       {{"F0=a|b=c&d", "F1=<>"}},
       ""},
      {"an escaped entity is undone once",
       "<rc=1><F0=&amp;amp;|F1=&amp;lt;|F2=&x;&>",
       Escaping::kEscaped,
       true,
       {"rc=1"},
       {{"F0=&amp;", "F1=&lt;", "F2=&x;&"}},
       ""},
      {"header of a MIX answer and its raw document",
       "<rc=1><?xml version='1.0'?><Result Code='0'><Data F0='a|b'/></Result>",
       Escaping::kEscaped,
       true,
       {"rc=1"},
       {},
       "<?xml version='1.0'?><Result Code='0'><Data F0='a|b'/></Result>"},
      {"a document after records",
       "<rc=1|count=1><F0=1><Result>x</Result>",
       Escaping::kEscaped,
       true,
       {"rc=1", "count=1"},
       {{"F0=1"}},
       "<Result>x</Result>"},
      {"records without header",
       "<F0=1|F1=2><F0=3>",
       Escaping::kEscaped,
       false,
       {},
       {{"F0=1", "F1=2"}, {"F0=3"}},
       ""},
      {"rc only heads the first group",
       "<F0=1><rc=2>",
       Escaping::kEscaped,
       false,
       {},
       {{"F0=1"}, {"rc=2"}},
       ""},
      {"empty text", "", Escaping::kEscaped, false, {}, {}, ""},
      {"account listing: raw values, '|' and '=' inside a name",
       "<ID=9801-1|Name=A=1|B&amp;|UID=A1|Type=1><ID=F0201-2|Name=|UID=A1|Type=2>",
       Escaping::kRaw,
       false,
       {},
       {{"ID=9801-1", "Name=A=1|B&amp;", "UID=A1", "Type=1"},
        {"ID=F0201-2", "Name=", "UID=A1", "Type=2"}},
       ""},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.what);
    DecodedOutput out;
    std::string error;
    // ASSERT ends this case on failure and prints the decoder's reason.
    ASSERT_TRUE(DecodeOutput(c.text, c.escaping, &out, &error)) << error;
    EXPECT_EQ(c.has_header, out.has_header);
    EXPECT_EQ(c.header, PiecesOf(out.header));
    std::vector<Pieces> records;
    for (const Record& record : out.records) records.push_back(PiecesOf(record));
    EXPECT_EQ(c.records, records);
    EXPECT_EQ(c.tail, out.tail);
  }
}

TEST(OutputTextTest, RefusesTextsOfAnotherForm) {
  const struct {
    const char* text;
    const char* reason;
  } cases[] = {
      {"rc=1", "text outside a group"},   {"<rc=1>junk", "text outside a group"},
      {"<rc=1|F0=1", "has no '>'"},       {"<rc=1|junk>", "a piece without '='"},
      {"<F0=1|>", "a piece without '='"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    DecodedOutput out;
    std::string error;
    EXPECT_FALSE(DecodeOutput(c.text, Escaping::kEscaped, &out, &error));
    // The reason is matched as a substring, so the wording around it can change without breaking
    // the test.
    EXPECT_NE(std::string::npos, error.find(c.reason)) << error;
  }
}

TEST(OutputTextTest, ReadsBackWhatTheLibraryWrote) {
  // Values holding every character the format splits at, an entity-looking text, Big5 bytes
  // whose second byte is '|' (0x7C), and empty texts.
  const std::vector<std::vector<std::string>> records{
      {"a|b=c&d", "<tag>", "&amp;", ""},
      {"\xa5\x7c\xa6\x72", "=", "|||"},
  };
  // Written by the library's builder and read by the client's decoder, this checks that both sides
  // agree on every escape, including a Big5 byte equal to '|'.
  COutputEnvelope envelope;
  envelope.m_nCookie = 42;
  envelope.SetErr("9200");
  envelope.SetMsg("desc=|<x>(E1)");
  envelope.SetServerTime("20261213 093000");
  for (size_t r = 0; r < records.size(); ++r) {
    // AddField appends to record r, and fields are named F0, F1 and so on in the order added,
    // which the FieldValue loop below relies on.
    for (const std::string& value : records[r]) envelope.AddField(static_cast<int>(r), value);
  }
  // Record 1 already holds three fields, so this integer becomes F3, written "-12".
  envelope.AddFieldInt(1, -12);
  std::string text;
  envelope.Write(text);

  DecodedOutput out;
  std::string error;
  ASSERT_TRUE(DecodeOutput(text, Escaping::kEscaped, &out, &error)) << error << "\n" << text;
  EXPECT_EQ(1, out.rc());
  EXPECT_EQ("42", out.HeaderValue("cookie"));
  EXPECT_EQ("9200", out.HeaderValue("err"));
  EXPECT_EQ("desc=|<x>(E1)", out.HeaderValue("msg"));
  // count is derived from the two records added; it is never set on the envelope.
  EXPECT_EQ("2", out.HeaderValue("count"));
  EXPECT_EQ("20261213 093000", out.HeaderValue("ServerTime"));
  ASSERT_EQ(2u, out.records.size());
  for (size_t r = 0; r < records.size(); ++r) {
    for (size_t f = 0; f < records[r].size(); ++f) {
      EXPECT_EQ(records[r][f], out.FieldValue(r, "F" + std::to_string(f))) << r << " " << f;
    }
  }
  EXPECT_EQ("-12", out.FieldValue(1, "F3"));
  // A field or record that is absent reads as "" rather than failing.
  EXPECT_EQ("", out.FieldValue(1, "F4"));
  EXPECT_EQ("", out.FieldValue(2, "F0"));
}

TEST(OutputTextTest, ReturnCodeIsANumberOrMinusOne) {
  const struct {
    const char* text;
    int rc;
  } cases[] = {{"<rc=0>", 0},   {"<rc=1|cookie=3>", 1}, {"<rc=-3>", -3},
               {"<rc=1x>", -1}, {"<rc=>", -1},          {"<F0=1>", -1}};
  for (const auto& c : cases) {
    DecodedOutput out;
    std::string error;
    ASSERT_TRUE(DecodeOutput(c.text, Escaping::kEscaped, &out, &error)) << c.text;
    EXPECT_EQ(c.rc, out.rc()) << c.text;
  }
}

TEST(OutputTableTest, DrawsFieldsAsRowsAndRecordsAsColumns) {
  DecodedOutput out;
  std::string error;
  ASSERT_TRUE(DecodeOutput("<rc=1|count=3><F0=1|F1=A00012|F3=><><F0=0|F2=x&bar;y|F3=>",
                           Escaping::kEscaped, &out, &error));
  // Fields are rows and records are columns, with each column padded to its widest cell. A label
  // from the map follows its field name (F1 "order no"). A record with no fields is marked
  // "(empty)". F3, empty in every record, is left out and only counted. The prefix indents each
  // line.
  EXPECT_EQ(
      "  rc=1  count=3\n"
      "  field       | record 0 | record 1 (empty) | record 2\n"
      "  ------------+----------+------------------+---------\n"
      "  F0          | 1        |                  | 0\n"
      "  F1 order no | A00012   |                  |\n"
      "  F2          |          |                  | x|y\n"
      "  (1 field(s) empty in every record)\n",
      RenderOutput(out, {{"F1", "order no"}}, "  "));
  DecodedOutput mix;
  ASSERT_TRUE(DecodeOutput("<rc=1><Result/>", Escaping::kEscaped, &mix, &error));
  // A tail is shown on its own line after "document: ".
  EXPECT_EQ("rc=1\ndocument: <Result/>\n", RenderOutput(mix, {}, ""));
}

}  // namespace
}  // namespace okapa_cli
