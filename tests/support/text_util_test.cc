/*
 * Table-driven tests of the text helpers: each case runs a helper on its input and compares the
 * result, and the input is streamed into the failure message so a failing row can be told apart.
 */
#include "support/text_util.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Strings = std::vector<std::string>;

TEST(XmlEscape, ReplacesTheFiveCharactersAmpersandFirst) {
  struct Case {
    const char* in;
    const char* out;
  };
  // A single pass handles the ampersand first, so "&<" becomes "&amp;&lt;" and never
  // "&amp;amp;lt;".
  const Case kCases[] = {
      {"a<b & 'c'", "a&lt;b &amp; &apos;c&apos;"},
      {"&<>\"'", "&amp;&lt;&gt;&quot;&apos;"},
      {"&amp;", "&amp;amp;"},  // text that looks escaped is escaped again
      {"plain text", "plain text"},
      {"", ""},
  };
  for (const Case& c : kCases) {
    std::string s = c.in;
    XmlEscape(s);
    EXPECT_EQ(s, c.out) << c.in;
  }
}

TEST(UrlEscape, KeepsOnlyAsciiLettersAndDigits) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Every byte other than an ASCII letter or digit becomes %XX in upper-case hex, and a space
  // becomes "+". A letter or digit is kept wherever it stands, even right after a lead byte.
  const Case kCases[] = {
      {"A b-1", "A+b%2D1"},     {"-._~/", "%2D%2E%5F%7E%2F"},
      {"az AZ 09", "az+AZ+09"}, {"=&?%+", "%3D%26%3F%25%2B"},
      {"\xA6\xB9", "%A6%B9"},    // a double-byte character
      {"\xB1\x62x", "%B1%62x"},  // its trail byte is no letter, the next byte is
      {"k\xA6", "k%A6"},         // a lead byte standing last
      {"\x7F\x01", "%7F%01"},   {"", ""},
  };
  for (const Case& c : kCases) EXPECT_EQ(UrlEscape(c.in), c.out) << c.in;
  EXPECT_EQ(UrlEscape(nullptr), "");
}

TEST(SplitString, KeepsInnerEmptyPiecesOnlyWhenAskedAndNeverTheLastOne) {
  struct Case {
    const char* text;
    int keep_empty;
    Strings pieces;
  };
  const Case kCases[] = {
      {"a,,b,", 0, {"a", "b"}},
      {"a,,b,", 1, {"a", "", "b"}},
      {",a", 1, {"", "a"}},
      {",a", 0, {"a"}},
      {",,", 1, {"", ""}},
      {"a", 0, {"a"}},
      {"", 1, {}},
  };
  for (const Case& c : kCases) {
    // It is seeded with a stale entry, so each row also shows that SplitString empties the output
    // before filling it.
    Strings out = {"stale"};
    SplitString(c.text, out, ',', c.keep_empty);
    EXPECT_EQ(out, c.pieces) << c.text << " keep " << c.keep_empty;
  }
}

TEST(SplitIntList, ReadsEachNonEmptyPieceAsAtoiDoes) {
  struct Case {
    const char* text;
    char sep;
    std::vector<unsigned> values;
  };
  const Case kCases[] = {
      {"5;;x;7", ';', {5, 0, 7}},
      {"20240102-093015", '-', {20240102u, 93015u}},
      {" 12;3x;-1;", ';', {12, 3, 4294967295u}},
      {"", ';', {}},
  };
  for (const Case& c : kCases) {
    // The third row shows a negative atoi result wrapping: -1 stored as unsigned is 4294967295,
    // "3x" reads as 3 and "x" reads as 0.
    std::vector<unsigned> out = {99};
    SplitIntList(c.text, out, c.sep);
    EXPECT_EQ(out, c.values) << c.text;
  }
}

}  // namespace
