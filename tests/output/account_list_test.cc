/*
 * Checks that the account list formatter turns AccInfo records into one angle-bracketed group
 * each, and that null entries are skipped. The output replaces what the string held, text is not
 * escaped, and a field with no terminating NUL stops at the field's end.
 */
#include "output/account_list.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// memset zeroes every byte, so each char field that strcpy does not fill stays NUL-terminated. Key
// is filled so the expected output proves Key is left out.
AccInfo Account(const char* id, const char* name, const char* uid, int type, int credit,
                const char* sfid, int can_hedge) {
  AccInfo a;
  std::memset(&a, 0, sizeof a);
  std::strcpy(a.ID, id);
  std::strcpy(a.DispID, name);
  std::strcpy(a.UID, uid);
  a.Type = type;
  a.Credit = credit;
  std::strcpy(a.SFID, sfid);
  a.CanHedge = can_hedge;
  std::strcpy(a.Key, "not listed");
  return a;
}

TEST(FormatAccountListTest, OneGroupPerAccountUnescaped) {
  const AccInfo stock = Account("9801-123456", "Lin|Ta=1&", "A123", 1, 0, "98", 1);
  const AccInfo futures = Account("F0001", "", "A123", 2, -1, "", 0);
  std::string out = "previous content";
  // The null entry produces no group, and the name's | = & characters pass through unescaped.
  FormatAccountList({&stock, nullptr, &futures}, out);
  EXPECT_EQ(
      "<ID=9801-123456|Name=Lin|Ta=1&|UID=A123|Type=1|Credit=0|SFID=98|CanHedge=1>"
      "<ID=F0001|Name=|UID=A123|Type=2|Credit=-1|SFID=|CanHedge=0>",
      out);

  // An empty list empties out, confirming the formatter overwrites rather than appends.
  FormatAccountList({}, out);
  EXPECT_EQ("", out);
}

TEST(FormatAccountListTest, FullFieldIsReadToItsEnd) {
  AccInfo a = Account("", "n", "u", 1, 0, "s", 2);
  // The expected 32 I's hold only if ID is 32 bytes and the formatter stops at its end instead of
  // running into the next field.
  std::memset(a.ID, 'I', sizeof a.ID);  // no terminating NUL inside the field
  std::string out;
  FormatAccountList({&a}, out);
  EXPECT_EQ("<ID=" + std::string(32, 'I') + "|Name=n|UID=u|Type=1|Credit=0|SFID=s|CanHedge=2>",
            out);
}

}  // namespace
