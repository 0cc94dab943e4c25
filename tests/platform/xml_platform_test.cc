// One conformance suite for every backend of the XML facade: the readers above it must see
// the same tree, the same selections and the same texts whatever DOM is underneath.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/text.h"
#include "platform/xml.h"
#include "platform/xml_guard.h"

namespace {

using okapa::platform::kMaxXmlElementDepth;
using okapa::platform::ParseXml;
using okapa::platform::Utf8ToActive;
using okapa::platform::XmlNode;
using okapa::platform::XmlNodeList;

constexpr char kResult[] =
    "<?xml version='1.0' encoding='big5'?>\n"
    "<Result Code=\"0\">\n"
    "  <Data>\n"
    "    <Records>\n"
    "      <Record ID=\"1\" Note=\"\"><Name>A</Name></Record>\n"
    "      <Record ID=\"2\"><Name>B</Name></Record>\n"
    "    </Records>\n"
    "    <CA Type=\"1\">one</CA>\n"
    "    <CA Type=\"2\">two</CA>\n"
    "  </Data>\n"
    "</Result>\n";

XmlNode Parse(const std::string& text) {
  XmlNode root;
  okapa::platform::Status status = ParseXml(text, &root);
  EXPECT_TRUE(status.ok()) << status.what() << " code " << status.code();
  return root;
}

std::string Text(const XmlNode& node) {
  std::string text = "<untouched>";
  EXPECT_TRUE(node.GetText(&text));
  return text;
}

std::string Attr(const XmlNode& node, const std::string& name) {
  std::string value = "<absent>";
  node.GetAttribute(name, &value);
  return value;
}

class XmlResultTest : public ::testing::Test {
 protected:
  void SetUp() override { root_ = Parse(kResult); }
  XmlNode root_;
};

TEST(XmlParse, GivesTheDocumentElement) {
  XmlNode root = Parse("<Result Code='7'><Data/></Result>");
  ASSERT_FALSE(root.IsNull());
  EXPECT_TRUE(root.IsElement());
  EXPECT_EQ(root.Name(), "Result");
  EXPECT_EQ(Attr(root, "Code"), "7");
}

TEST(XmlParse, RefusesMalformedTextAndKeepsTheOutputUntouched) {
  const char* const kMalformed[] = {
      "",                       // nothing at all
      "<a>",                    // never closed
      "<a></b>",                // mismatched end tag
      "<a></a></a>",            // end tag without a start
      "<a/><b/>",               // two document elements
      "plain text",             // no element
      "<?xml version='1.0'?>",  // declaration only
      "<a/>tail",               // text after the document element
      "<a b=c/>",               // unquoted attribute
      "<a x='1' x='2'/>",       // repeated attribute
      "<1a/>",                  // not a name
  };
  XmlNode previous = Parse("<keep/>");
  for (const char* text : kMalformed) {
    XmlNode root = previous;
    EXPECT_FALSE(ParseXml(text, &root).ok()) << text;
    EXPECT_EQ(root.Name(), "keep") << text;
  }
}

// A repeated attribute is refused however the tag is written and however many attributes it
// has; names that only look alike, and lookalikes outside start tags, are not repeats.
TEST(XmlParse, RefusesARepeatedAttributeAndNothingElse) {
  auto many = [](int count, const std::string& extra) {
    std::string tag = "<r";
    for (int i = 0; i < count; ++i) tag += " F" + std::to_string(i) + "='" + std::to_string(i) + "'";
    return tag + extra + "/>";
  };
  const std::string kRepeated[] = {
      "<a x = '1' x=\"2\"/>",
      "<a\n x='1'\n\ty='2'\r\n x='3'></a>",
      "<a><b c='1'/><b c='1' d='2' c='3'/></a>",
      "<a v='>' w='/' v='x'/>",
      many(8, " F0='again'"),
      many(40, " F39='again'"),
      many(40, " F0='again'"),
      many(300, " F299='again'"),
      many(300, " F1='again'"),
  };
  for (const std::string& text : kRepeated) {
    XmlNode root;
    EXPECT_FALSE(ParseXml(text, &root).ok()) << text.substr(0, 80);
  }
  const std::string kAccepted[] = {
      "<a x='1' X='2' xx='3' x1='4'/>",
      "<a x='x=1 x=2' y=\"x='3'\"/>",
      "<a x='1'><a x='2'/><!-- <a y='1' y='2'/> --><?p y='1' y='2'?><![CDATA[<b y='' y=''/>]]></a>",
      many(8, ""),
      many(300, ""),
  };
  for (const std::string& text : kAccepted) {
    XmlNode root;
    EXPECT_TRUE(ParseXml(text, &root).ok()) << text.substr(0, 80);
  }
  XmlNode root = Parse(many(300, ""));
  EXPECT_EQ(Attr(root, "F299"), "299");
}

TEST(XmlParse, ForEachAttributeGivesEveryAttributeInDocumentOrder) {
  XmlNode root = Parse("<r b='2' a='&lt;1&amp;' e='' c=\"x'y\"><k z='9'/>text</r>");
  std::vector<std::string> seen;
  root.ForEachAttribute([&](std::string_view name, std::string_view value) {
    seen.push_back(std::string(name) + "=" + std::string(value));
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"b=2", "a=<1&", "e=", "c=x'y"}));
  seen.clear();
  // Neither a text node, nor an attribute node, nor a null node has attributes.
  for (const XmlNode& node : {root.SelectSingle("text()"), root.SelectSingle("@b"), XmlNode()}) {
    node.ForEachAttribute([&](std::string_view name, std::string_view) { seen.emplace_back(name); });
  }
  EXPECT_TRUE(seen.empty());
}

TEST(XmlParse, IgnoresTheDeclaredEncodingOfDecodedText) {
  // The account name is in the process code page already; a parser that honoured the
  // declaration would decode it a second time, or refuse an encoding it does not know.
  const std::string name = Utf8ToActive("\xE6\xAD\xA4\xE5\xB8\xB3\xE8\x99\x9F");  // 此帳號
  const char* const kDeclarations[] = {
      "<?xml version='1.0' encoding='big5'?>",
      "<?xml version=\"1.0\" encoding=\"BIG5\" standalone=\"yes\"?>",
      "<?xml version='1.0' encoding = 'iso-8859-1' ?>",
      "<?xml version='1.0' encoding='utf-8'?>",
      "<?xml version='1.0'?>",
      "",
  };
  for (const char* declaration : kDeclarations) {
    XmlNode root =
        Parse(declaration + ("<Acc Name='" + name + "'>" + name + "<Sub>" + name + "</Sub></Acc>"));
    EXPECT_EQ(Attr(root, "Name"), name) << declaration;
    EXPECT_EQ(Text(root), name + name) << declaration;
    EXPECT_EQ(Text(root.SelectSingle("Sub")), name) << declaration;
    EXPECT_NE(root.GetXml().find(name), std::string::npos) << declaration;
  }
}

TEST_F(XmlResultTest, SelectsByAbsoluteRelativeAndPredicatePaths) {
  struct Case {
    const char* xpath;
    const char* name;  // nullptr: nothing selected
    const char* text;
  };
  const Case kCases[] = {
      {"/Result/Data/Records", "Records", "A B"},
      {"Data/Records/Record", "Record", "A"},  // first in document order
      {"Data/Records/Record[@ID='2']/Name", "Name", "B"},
      {"Data/CA[@Type='2']", "CA", "two"},
      {"Data/CA[@Type='3']", nullptr, nullptr},
      {"Missing", nullptr, nullptr},
      {"Data/[", nullptr, nullptr},       // not an expression
      {"count(Data)", nullptr, nullptr},  // not a node set
      {"", nullptr, nullptr},
  };
  for (const Case& c : kCases) {
    XmlNode node = root_.SelectSingle(c.xpath);
    if (c.name == nullptr) {
      EXPECT_TRUE(node.IsNull()) << c.xpath;
      EXPECT_EQ(root_.SelectAll(c.xpath).Length(), 0u) << c.xpath;
      continue;
    }
    ASSERT_FALSE(node.IsNull()) << c.xpath;
    EXPECT_EQ(node.Name(), c.name) << c.xpath;
    EXPECT_EQ(Text(node), c.text) << c.xpath;
  }
}

TEST_F(XmlResultTest, AbsolutePathsIgnoreTheContextNode) {
  XmlNode deep = root_.SelectSingle("Data/Records/Record[@ID='2']");
  ASSERT_FALSE(deep.IsNull());
  EXPECT_EQ(Text(deep.SelectSingle("/Result/Data/CA")), "one");
  EXPECT_EQ(Attr(deep.SelectSingle(".."), "ID"), "<absent>");  // Records has no ID
  EXPECT_EQ(deep.SelectSingle("../..").Name(), "Data");
}

TEST_F(XmlResultTest, SelectsAttributeNodesWhoseTextIsTheValue) {
  XmlNode code = root_.SelectSingle("/Result/@Code");
  ASSERT_FALSE(code.IsNull());
  EXPECT_FALSE(code.IsElement());
  EXPECT_EQ(code.Name(), "");
  EXPECT_EQ(Text(code), "0");
  std::string value = "<untouched>";
  EXPECT_FALSE(code.GetAttribute("Code", &value));
  EXPECT_EQ(value, "<untouched>");
}

TEST_F(XmlResultTest, ListsMatchesInDocumentOrder) {
  XmlNodeList records = root_.SelectAll("Data/Records/Record");
  ASSERT_EQ(records.Length(), 2u);
  EXPECT_EQ(Attr(records.Item(0), "ID"), "1");
  EXPECT_EQ(Attr(records.Item(1), "ID"), "2");
  EXPECT_TRUE(records.Item(2).IsNull());

  XmlNodeList all = root_.SelectAll("//Name | //CA");
  ASSERT_EQ(all.Length(), 4u);
  const char* const kOrder[] = {"A", "B", "one", "two"};
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(Text(all.Item(i)), kOrder[i]) << i;
}

TEST_F(XmlResultTest, TellsAnAbsentAttributeFromAnEmptyOne) {
  XmlNode record = root_.SelectSingle("Data/Records/Record");
  std::string value = "<untouched>";
  EXPECT_TRUE(record.GetAttribute("Note", &value));
  EXPECT_EQ(value, "");
  value = "<untouched>";
  EXPECT_FALSE(record.GetAttribute("Missing", &value));
  EXPECT_FALSE(record.GetAttribute("", &value));
  EXPECT_EQ(value, "<untouched>");
}

TEST(XmlText, ConcatenatesTheTextOfAllDescendants) {
  struct Case {
    const char* xml;
    const char* text;
  };
  const Case kCases[] = {
      {"<a>x<b>y<c>z</c></b>w</a>", "xyzw"},
      {"<a>1<![CDATA[<b>&]]>2</a>", "1<b>&2"},
      {"<a>&lt;&amp;&gt;&quot;&apos;&#65;&#x42;</a>", "<&>\"'AB"},
      {"<a><!-- note --><b>k</b></a>", "k"},
      {"<a>1 <!--c--> 2</a>", "1  2"},
      {"<a/>", ""},
      {"<a><b/><c></c></a>", ""},
      {"<a>x\r\ny</a>", "x\ny"},
  };
  for (const Case& c : kCases) EXPECT_EQ(Text(Parse(c.xml)), c.text) << c.xml;
}

// The DOM trims white space at the ends of a text, keeps it inside, and shows a text node
// that holds nothing but white space as one space between its neighbours.
TEST(XmlText, TreatsWhiteSpaceAsTheDomDoes) {
  struct Case {
    const char* xml;
    const char* text;
  };
  const Case kCases[] = {
      {"<a>  x  </a>", "x"},
      {"<a>\t x \r\n</a>", "x"},
      {"<a>&#32;x&#32;</a>", "x"},
      {"<a>  x    y  </a>", "x    y"},
      {"<a>x\n\ny</a>", "x\n\ny"},
      {"<a>   </a>", ""},
      {"<a>\n  <b>1</b>\n  <c>2</c>\n</a>", "1 2"},
      {"<a><b>x</b>   <c>y</c></a>", "x y"},
      {"<a><b> 1 </b><c> 2 </c></a>", "1  2"},
      {"<a><b>x</b>\n<!--c-->\n<d>y</d></a>", "x y"},
      {"<a> <![CDATA[  x  ]]> </a>", "  x  "},
      {"<a>x<![CDATA[  ]]>y</a>", "x  y"},
      {"<a xml:space='preserve'>  x  </a>", "  x  "},
  };
  for (const Case& c : kCases) EXPECT_EQ(Text(Parse(c.xml)), c.text) << c.xml;

  EXPECT_EQ(Text(Parse("<a>  x  </a>").SelectSingle("text()")), "x");
  XmlNode spaced = Parse("<a>\n  <b/>\n  <c/>\n</a>");
  EXPECT_TRUE(spaced.SelectSingle("text()").IsNull());
  EXPECT_EQ(spaced.SelectAll("node()").Length(), 2u);
  EXPECT_EQ(spaced.SelectSingle("node()").Name(), "b");
}

// Text from the network may nest elements deep. Up to the bound a document loads on every
// backend and its text is built without exhausting the stack or walking to the root for every
// piece; one level more is refused, before any parser builds the tree.
TEST(XmlText, NestingUpToTheBoundIsReadWhole) {
  for (int depth : {kMaxXmlElementDepth, kMaxXmlElementDepth + 1, 100000}) {
    for (bool preserve : {false, true}) {
      SCOPED_TRACE(::testing::Message() << depth << (preserve ? " preserved" : ""));
      // The document element counts as one level.
      std::string xml = preserve ? "<r xml:space='preserve'>" : "<r>";
      for (int i = 1; i < depth; ++i) xml += "<a>\n";
      xml += "x";
      for (int i = 1; i < depth; ++i) xml += "</a>y";
      xml += "</r>";
      XmlNode root;
      okapa::platform::Status status = ParseXml(xml, &root);
      if (depth > kMaxXmlElementDepth) {
        EXPECT_FALSE(status.ok());
        EXPECT_EQ(status.code(), okapa::platform::kXmlTooDeep);
        continue;
      }
      ASSERT_TRUE(status.ok()) << status.what();
      const std::string spaces = preserve ? std::string(depth - 1, '\n') : "";
      EXPECT_EQ(Text(root), spaces + "x" + std::string(depth - 1, 'y'));
    }
  }
}

// A document type declaration is how a text reads local files (external entities) or grows
// without bound (entities defined by entities). No document of the system carries one, so
// every backend refuses them all alike, whatever its DOM would have done, and refuses the
// entity references that only a DTD could define.
TEST(XmlParse, RefusesDocumentTypesAndUnknownEntitiesAlike) {
  struct Case {
    const char* text;
    uint32_t code;
  };
  const Case kRefused[] = {
      {"<!DOCTYPE r [<!ENTITY e SYSTEM 'file:///etc/passwd'>]><r>&e;</r>",
       okapa::platform::kXmlDtdRefused},
      {"<!DOCTYPE r [<!ENTITY a 'aaaaaaaaaa'><!ENTITY b '&a;&a;&a;&a;&a;&a;&a;&a;'>"
       "<!ENTITY c '&b;&b;&b;&b;&b;&b;&b;&b;'><!ENTITY d '&c;&c;&c;&c;&c;&c;&c;&c;'>]>"
       "<r a='&d;'>&d;&d;</r>",
       okapa::platform::kXmlDtdRefused},
      {"<?xml version='1.0'?>\n<!DOCTYPE r SYSTEM 'http://127.0.0.1:1/r.dtd'><r/>",
       okapa::platform::kXmlDtdRefused},
      {"<!-- first --><!DOCTYPE r><r/>", okapa::platform::kXmlDtdRefused},
      {"<!doctype r><r/>", okapa::platform::kXmlDtdRefused},
      {"<r>&e;</r>", okapa::platform::kXmlUnknownEntity},
      {"<r a='&e;'/>", okapa::platform::kXmlUnknownEntity},
      {"<r>&#;</r>", okapa::platform::kXmlUnknownEntity},
      {"<r>&amp</r>", okapa::platform::kXmlUnknownEntity},
  };
  for (const Case& c : kRefused) {
    XmlNode root = Parse("<keep/>");
    okapa::platform::Status status = ParseXml(c.text, &root);
    EXPECT_FALSE(status.ok()) << c.text;
    EXPECT_EQ(status.code(), c.code) << c.text;
    EXPECT_EQ(root.Name(), "keep") << c.text;
  }
}

// Attribute values and texts are searched several bytes at a time: a reference or a closing
// quote is found at every position, at the edges of a word and near the end of the text.
TEST(XmlParse, FindsReferencesAndQuotesAtEveryPositionOfAValue) {
  for (size_t at = 0; at < 20; ++at) {
    const std::string before(at, 'v');
    for (const std::string tail : {"", "w", "wwwwwwwwwwwwwwww"}) {
      SCOPED_TRACE("at " + std::to_string(at) + ", tail " + std::to_string(tail.size()));
      XmlNode root;
      const std::string refused_attr = "<r a='" + before + "&e;" + tail + "'/>";
      EXPECT_EQ(ParseXml(refused_attr, &root).code(), okapa::platform::kXmlUnknownEntity);
      const std::string refused_text = "<r>" + before + "&e;" + tail + "</r>";
      EXPECT_EQ(ParseXml(refused_text, &root).code(), okapa::platform::kXmlUnknownEntity);
      // The other quote and a '>' inside a value end nothing.
      root = Parse("<r a='" + before + "&amp;\">" + tail + "' b=\"" + before + "'" + tail +
                   "\">x</r>");
      EXPECT_EQ(Attr(root, "a"), before + "&\">" + tail);
      EXPECT_EQ(Attr(root, "b"), before + "'" + tail);
      EXPECT_EQ(Text(root), "x");
    }
  }
}

// The check before parsing must not refuse what a document may hold where markup is not
// read: declarations quoted in comments, CDATA, processing instructions and attribute values.
TEST(XmlParse, LoadsMarkupLookalikesAndEveryKindOfReference) {
  const std::string name = Utf8ToActive("\xE6\xAD\xA4\xE5\xB8\xB3\xE8\x99\x9F");  // 此帳號
  struct Case {
    std::string text;
    std::string expected;
  };
  const Case kCases[] = {
      {"<r><!-- <!DOCTYPE r> &e; <a> --></r>", ""},
      {"<r><![CDATA[<!DOCTYPE r [<!ENTITY e 'x'>]> &e; <a>]]></r>",
       "<!DOCTYPE r [<!ENTITY e 'x'>]> &e; <a>"},
      {"<?xml version='1.0' encoding='big5'?><?note <!DOCTYPE ?><r>x</r>", "x"},
      {"<r a='&lt;!DOCTYPE' b=\"/>\" c='>'>y</r>", "y"},
      {"<r>&amp;&lt;&gt;&quot;&apos;&#65;&#x42;&#x6a;</r>", "&<>\"'ABj"},
      {"<r><e/><e x='1'/><f></f></r>", ""},
      {"<?xml version='1.0' encoding='big5'?>\n<r n='" + name + "'><![CDATA[" + name + "]]></r>",
       name},
  };
  for (const Case& c : kCases) {
    XmlNode root = Parse(c.text);
    EXPECT_EQ(Text(root), c.expected) << c.text;
  }
}

TEST(XmlText, TextNodesAreNotElements) {
  XmlNode text = Parse("<a x='1'>body</a>").SelectSingle("text()");
  ASSERT_FALSE(text.IsNull());
  EXPECT_FALSE(text.IsElement());
  EXPECT_EQ(Text(text), "body");
  std::string value = "<untouched>";
  EXPECT_FALSE(text.GetAttribute("x", &value));
  EXPECT_EQ(value, "<untouched>");
}

// The backends may differ in how they spell the serialisation (quotes, empty tags); what
// both must give is a text that parses back into the same node, without a declaration.
TEST_F(XmlResultTest, SerialisesANodeWithItsOwnTag) {
  XmlNode records = root_.SelectSingle("Data/Records");
  std::string xml = records.GetXml();
  EXPECT_EQ(xml.rfind("<Records", 0), 0u) << xml;
  EXPECT_EQ(xml.find("<?xml"), std::string::npos) << xml;

  XmlNode again = Parse(xml);
  EXPECT_EQ(again.Name(), "Records");
  XmlNodeList list = again.SelectAll("Record");
  ASSERT_EQ(list.Length(), 2u);
  EXPECT_EQ(Attr(list.Item(0), "ID"), "1");
  EXPECT_EQ(Attr(list.Item(0), "Note"), "");
  EXPECT_EQ(Attr(list.Item(1), "Missing"), "<absent>");
  EXPECT_EQ(Text(list.Item(1).SelectSingle("Name")), "B");
  EXPECT_EQ(again.GetXml(), xml);
}

// Fragments are cut at fixed markers ("</TDate></Info>"), so every backend serialises
// compactly, whatever layout its serialiser prefers.
TEST(XmlSerialise, IsCompactOnEveryBackend) {
  const std::string compact =
      "<Info><TDate>20240102<Group>HK</Group></TDate><Note> a <b>x</b></Note>"
      "<!-- keep  --></Info>";
  XmlNode root = Parse("<Result><Data>\n  " + compact + "\n</Data></Result>");
  EXPECT_EQ(compact, root.SelectSingle("Data/Info").GetXml());
}

TEST(XmlSerialise, EscapesWhatItWrites) {
  XmlNode root = Parse("<a v='&lt;&amp;&quot;'>&lt;&amp;</a>");
  XmlNode again = Parse(root.GetXml());
  EXPECT_EQ(Attr(again, "v"), "<&\"");
  EXPECT_EQ(Text(again), "<&");
}

TEST(XmlSerialise, KeepsCommentsAndProcessingInstructions) {
  XmlNode root = Parse("<a>1<!--note--><?app data?>2</a>");
  EXPECT_EQ(root.SelectAll("node()").Length(), 4u);
  EXPECT_EQ(Text(root), "12");
  std::string xml = root.GetXml();
  EXPECT_NE(xml.find("<!--note-->"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<?app data?>"), std::string::npos) << xml;
}

TEST(XmlNullHandle, ChainsHarmlessly) {
  XmlNode null;
  EXPECT_TRUE(null.IsNull());
  EXPECT_FALSE(null);
  EXPECT_FALSE(null.IsElement());
  EXPECT_EQ(null.Name(), "");
  XmlNode chained = null.SelectSingle("a").SelectSingle("/b");
  EXPECT_TRUE(chained.IsNull());
  XmlNodeList list = null.SelectAll("a");
  EXPECT_EQ(list.Length(), 0u);
  EXPECT_TRUE(list.Item(0).IsNull());
  std::string value = "<untouched>";
  EXPECT_FALSE(null.GetAttribute("a", &value));
  EXPECT_FALSE(null.GetText(&value));
  EXPECT_EQ(value, "<untouched>");
  EXPECT_EQ(null.GetXml(), "");
  EXPECT_EQ(XmlNodeList().Length(), 0u);
}

TEST(XmlLifetime, NodesKeepTheirDocumentAlive) {
  XmlNode record;
  XmlNodeList names;
  {
    XmlNode root = Parse(kResult);
    record = root.SelectSingle("Data/Records/Record[@ID='2']");
    names = root.SelectAll("//Name");
  }
  ASSERT_FALSE(record.IsNull());
  EXPECT_EQ(Attr(record, "ID"), "2");
  EXPECT_EQ(Text(record.SelectSingle("/Result/Data/CA[@Type='2']")), "two");
  ASSERT_EQ(names.Length(), 2u);
  XmlNode first = names.Item(0);
  names = XmlNodeList();
  EXPECT_EQ(Text(first), "A");
}

TEST(XmlThreads, WorksOnAThreadThatDidNothingElseBefore) {
  std::string text, name;
  std::thread worker([&] {
    XmlNode root;
    if (!ParseXml("<T><V>9</V></T>", &root).ok()) return;
    name = root.Name();
    root.SelectSingle("V").GetText(&text);
  });
  worker.join();
  EXPECT_EQ(name, "T");
  EXPECT_EQ(text, "9");
}

}  // namespace
