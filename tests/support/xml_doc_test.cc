/*
 * Tests the XML reader helpers against one loaded document: loading and clearing a CXmlDoc, and
 * reading attributes and XPath-selected text into strings, fixed buffers and integers. Readers
 * answer 1 when they find something and 0 otherwise, and on 0 they leave the caller's output
 * untouched. The integer attribute reader instead throws a PlatformError for a present value that
 * is not a number.
 */
#include "support/xml_doc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/platform_error.h"

namespace {

using okapa::platform::XmlNode;

// Each child element gives one text-to-integer case. Long has twenty characters, so it overruns
// the eight-character reads below. Name holds mixed content, so reading its text joins "A" and the
// nested "B".
constexpr char kDoc[] =
    "<Result Code=\"12\" Empty=\"\" Long=\"ABCDEFGHIJKLMNOPQRST\">"
    "<Int> 42 </Int><Neg>-7</Neg><Frac>4.5</Frac><Blank></Blank><Spaces>  </Spaces>"
    "<Dash>12-3</Dash><Signs>+-5</Signs><Word>x1</Word><Ws>\t 8\r\n</Ws>"
    "<Big>99999999999</Big><Small>-99999999999</Small>"
    "<Name>A<b>B</b></Name></Result>";

class XmlDocTest : public ::testing::Test {
 protected:
  // Every fixture test starts from a successful load; a failed ASSERT in SetUp stops the test
  // before its body runs on a null root.
  void SetUp() override { ASSERT_EQ(doc_.LoadXML(kDoc), 1); }
  const XmlNode& root() const { return doc_.root(); }
  CXmlDoc doc_;
};

TEST(CXmlDocLoad, NullOrEmptyTextFailsAndLeavesTheRootAsItWas) {
  CXmlDoc doc;
  EXPECT_TRUE(doc.root().IsNull());
  EXPECT_EQ(doc.LoadXML(nullptr), 0);
  EXPECT_EQ(doc.LoadXML(""), 0);
  EXPECT_TRUE(doc.root().IsNull());

  ASSERT_EQ(doc.LoadXML("<First/>"), 1);
  EXPECT_EQ(doc.LoadXML(nullptr), 0);
  EXPECT_EQ(doc.LoadXML(""), 0);
  // A failed parse, like a null or empty text, keeps the previous root.
  EXPECT_EQ(doc.LoadXML("<Broken>"), 0);
  EXPECT_EQ(doc.root().Name(), "First");
}

TEST(CXmlDocLoad, NewLoadReplacesTheRootAndClearDropsIt) {
  CXmlDoc doc;
  ASSERT_EQ(doc.LoadXML("<First/>"), 1);
  ASSERT_EQ(doc.LoadXML("<Second A='1'/>"), 1);
  EXPECT_EQ(doc.root().Name(), "Second");
  XmlNode kept = doc.root();
  doc.Clear();
  EXPECT_TRUE(doc.root().IsNull());
  std::string a;
  EXPECT_EQ(GetXmlAttr(kept, "A", a), 1);  // a reader's own handle outlives Clear
  EXPECT_EQ(a, "1");
}

TEST_F(XmlDocTest, AttrReadsPresentAndEmptyValuesAndLeavesOutputOnAbsence) {
  std::string out = "untouched";
  EXPECT_EQ(GetXmlAttr(root(), "Code", out), 1);
  EXPECT_EQ(out, "12");
  EXPECT_EQ(GetXmlAttr(root(), "Empty", out), 1);
  EXPECT_EQ(out, "");

  // A text node has no attributes, so it is a present node on which every attribute lookup fails.
  const XmlNode text_node = root().SelectSingle("Name/text()");
  ASSERT_FALSE(text_node.IsNull());
  struct Case {
    const XmlNode* node;
    const char* name;
  };
  const XmlNode null;
  const Case kAbsent[] = {
      {&root(), "Missing"}, {&root(), ""},        {&root(), nullptr},
      {&null, "Code"},      {&text_node, "Code"},
  };
  for (const Case& c : kAbsent) {
    out = "untouched";
    EXPECT_EQ(GetXmlAttr(*c.node, c.name, out), 0);
    EXPECT_EQ(out, "untouched");
  }
}

TEST_F(XmlDocTest, AttrDefWritesTheDefaultOnlyWhenAbsent) {
  std::string out;
  GetXmlAttrDef(root(), "Code", out, "dflt");
  EXPECT_EQ(out, "12");
  GetXmlAttrDef(root(), "Empty", out, "dflt");
  EXPECT_EQ(out, "");
  GetXmlAttrDef(root(), "Missing", out, "dflt");
  EXPECT_EQ(out, "dflt");
  // A null default on a null node writes the empty string, replacing the "dflt" left by the line
  // before.
  GetXmlAttrDef(XmlNode(), "Code", out, nullptr);
  EXPECT_EQ(out, "");
}

TEST_F(XmlDocTest, BufferReadersCutAtNAndTerminateAtN) {
  char buf[24];
  std::memset(buf, '#', sizeof buf);
  // n counts the characters copied, not the buffer size: the terminator goes at buf[n], so the
  // buffer needs n+1 bytes.
  ASSERT_EQ(GetXmlAttrBuf(root(), "Long", buf, 8), 1);
  EXPECT_EQ(std::string(buf, 8), "ABCDEFGH");
  EXPECT_EQ(buf[8], '\0');
  EXPECT_EQ(buf[9], '#');  // nothing written past buf[n]

  std::memset(buf, '#', sizeof buf);
  ASSERT_EQ(GetXmlAttrBuf(root(), "Code", buf, 8), 1);
  EXPECT_STREQ(buf, "12");
  // A short value is padded with NULs up to and including buf[n].
  EXPECT_EQ(std::string(buf, 9), std::string("12\0\0\0\0\0\0\0", 9));
  EXPECT_EQ(buf[9], '#');

  std::memset(buf, '#', sizeof buf);
  // With n 1 only "A" fits; with n 0 only the terminator is written.
  ASSERT_EQ(GetXmlTextBuf(root(), "Name", buf, 1), 1);
  EXPECT_EQ(std::string(buf, 3), std::string("A\0#", 3));
  ASSERT_EQ(GetXmlTextBuf(root(), "Name", buf, 0), 1);
  EXPECT_EQ(buf[0], '\0');

  std::memset(buf, '#', sizeof buf);
  EXPECT_EQ(GetXmlAttrBuf(root(), "Missing", buf, 8), 0);
  EXPECT_EQ(GetXmlTextBuf(root(), "Missing", buf, 8), 0);
  // A negative n or a null buffer is refused with 0, and nothing is written.
  EXPECT_EQ(GetXmlAttrBuf(root(), "Code", buf, -1), 0);
  EXPECT_EQ(buf[0], '#');
  EXPECT_EQ(GetXmlAttrBuf(root(), "Code", nullptr, 8), 0);
  EXPECT_EQ(GetXmlTextBuf(root(), "Int", nullptr, 8), 0);
}

// Fractions round half to even: 2.5 gives 2, 3.5 gives 4, -2.5 gives -2, and 0.6 gives 1.
TEST(GetXmlAttrIntTest, ConvertsAsTheAutomationConversion) {
  struct Case {
    const char* value;
    long expected;
  };
  const Case kCases[] = {
      {"42", 42},   {" 7 ", 7}, {"-3", -3},
      {"+15", 15},  {"2.5", 2}, {"3.5", 4},
      {"-2.5", -2}, {"0.6", 1}, {"2147483647", 2147483647L},
  };
  for (const Case& c : kCases) {
    CXmlDoc doc;
    ASSERT_EQ(doc.LoadXML((std::string("<a v='") + c.value + "'/>").c_str()), 1);
    long out = -999;
    EXPECT_EQ(GetXmlAttrInt(doc.root(), "v", &out), 1) << c.value;
    EXPECT_EQ(out, c.expected) << c.value;
  }
}

TEST_F(XmlDocTest, AttrIntThrowsOnAPresentValueThatIsNoNumber) {
  // 2147483648 is one past 2147483647, the largest value accepted above, so it is refused like
  // text.
  for (const char* value : {"", "abc", "12x", "2147483648", "1 2"}) {
    CXmlDoc doc;
    ASSERT_EQ(doc.LoadXML((std::string("<a v='") + value + "'/>").c_str()), 1);
    long out = -999;
    try {
      GetXmlAttrInt(doc.root(), "v", &out);
      ADD_FAILURE() << "no error for '" << value << "'";
    } catch (const okapa::PlatformError& e) {
      EXPECT_EQ(e.code(), okapa::PlatformError::kTypeMismatch);
    }
    EXPECT_EQ(out, -999) << value;
  }
  long out = -999;
  EXPECT_EQ(GetXmlAttrInt(root(), "Missing", &out), 0);
  EXPECT_EQ(GetXmlAttrInt(XmlNode(), "Code", &out), 0);
  EXPECT_EQ(out, -999);
}

TEST_F(XmlDocTest, TextFollowsThePathAndConcatenatesDescendants) {
  std::string out = "untouched";
  EXPECT_EQ(GetXmlText(root(), "Name", out), 1);
  EXPECT_EQ(out, "AB");
  EXPECT_EQ(GetXmlText(root(), "/Result/@Code", out), 1);
  EXPECT_EQ(out, "12");
  EXPECT_EQ(GetXmlText(root(), "Blank", out), 1);
  EXPECT_EQ(out, "");

  out = "untouched";
  // Empty, malformed ("Name[") and null paths answer 0, as a missing node does.
  for (const char* path : {"Missing", "", "Name[", static_cast<const char*>(nullptr)}) {
    EXPECT_EQ(GetXmlText(root(), path, out), 0);
  }
  EXPECT_EQ(GetXmlText(XmlNode(), "Name", out), 0);
  EXPECT_EQ(out, "untouched");
}

TEST_F(XmlDocTest, TextIntReadsSignedDecimalsOnly) {
  struct Case {
    const char* path;
    int result;
    long expected;  // -999: untouched
  };
  // Parsing stops at the first byte that cannot continue the number: "12-3" gives 12 and "+-5"
  // gives 0. Blank or space-only text also gives 0 with result 1. Yet "4.5" and "x1" are refused,
  // and out-of-range values clamp to 2147483647 and -2147483648.
  const Case kCases[] = {
      {"Int", 1, 42},
      {"Neg", 1, -7},
      {"Frac", 0, -999},
      {"Blank", 1, 0},
      {"Spaces", 1, 0},
      {"Dash", 1, 12},
      {"Signs", 1, 0},
      {"Word", 0, -999},
      {"Ws", 1, 8},
      {"Missing", 0, -999},
      {"/Result/@Code", 1, 12},
      {"Big", 1, 2147483647L},
      {"Small", 1, -2147483647L - 1},
  };
  for (const Case& c : kCases) {
    long out = -999;
    EXPECT_EQ(GetXmlTextInt(root(), c.path, &out), c.result) << c.path;
    EXPECT_EQ(out, c.expected) << c.path;
  }
}

}  // namespace
