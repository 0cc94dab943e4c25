#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "request/ts_request.h"

namespace {

TEST(ParamSetTest, SettersRefuseIndexesOutsideTheCountAndNullTexts) {
  CTSParamSet set;
  set.SetCount(2);
  set.SetExCount(1);
  EXPECT_EQ(set.SetParam(0, "a"), 1);
  EXPECT_EQ(set.SetParamChar(1, 'Y'), 1);
  EXPECT_EQ(set.SetEx(0, "x"), 1);

  EXPECT_EQ(set.SetParam(-1, "z"), 0);
  EXPECT_EQ(set.SetParam(2, "z"), 0);
  EXPECT_EQ(set.SetParam(0, nullptr), 0);
  EXPECT_EQ(set.SetParamInt(2, 5), 0);
  EXPECT_EQ(set.SetEx(1, "z"), 0);
  EXPECT_EQ(set.SetEx(0, nullptr), 0);
  EXPECT_EQ(set.GetParam(2), nullptr);
  EXPECT_EQ(set.GetParam(-1), nullptr);
  EXPECT_EQ(set.GetEx(1), nullptr);

  EXPECT_STREQ(set.GetParam(0), "a");
  EXPECT_STREQ(set.GetParam(1), "Y");
  EXPECT_STREQ(set.GetEx(0), "x");
  EXPECT_EQ(set.GetCount(), 2);
  EXPECT_EQ(set.GetExCount(), 1);
}

TEST(ParamSetTest, IntegersArePrintedInDecimalAndCountsResizeEachListAlone) {
  CTSParamSet set;
  set.SetCount(3);
  ASSERT_EQ(set.SetParamInt(0, -2147483647 - 1), 1);
  ASSERT_EQ(set.SetParamInt(1, 20101231), 1);
  EXPECT_STREQ(set.GetParam(0), "-2147483648");
  EXPECT_STREQ(set.GetParam(1), "20101231");
  EXPECT_STREQ(set.GetParam(2), "");

  set.SetCount(1);  // shrinking drops the tail, growing adds empty values
  set.SetCount(2);
  EXPECT_STREQ(set.GetParam(0), "-2147483648");
  EXPECT_STREQ(set.GetParam(1), "");
  EXPECT_EQ(set.GetExCount(), 0);

  set.SetCount(-1);  // refused
  EXPECT_EQ(set.GetCount(), 2);
  set.SetExCount(-3);
  EXPECT_EQ(set.GetExCount(), 0);
}

struct QueryCase {
  const char* text;
  int answer;
  std::vector<std::string> params;  // every P value afterwards
};

TEST(ParamSetTest, SetParamsFromQuery) {
  const QueryCase cases[] = {
      {"p0=a&p1=&p2=c", 1, {"a", "", "c"}},
      // No piece holds "p1": the answer is 0 and P0 keeps what was found.
      {"p0=a&x", 0, {"a", ""}},
      // Pieces are found by key, not by position; empty pieces do not count.
      {"&&p1=b&&p0=a&", 1, {"a", "b"}},
      // Only the first '=' separates the key.
      {"p0=a=b", 1, {"a=b"}},
      // A piece without '=' ends the reading.
      {"p0", 0, {""}},
      // The key is looked for anywhere in the piece.
      {"xp0=1&my_p1=2", 1, {"1", "2"}},
      // The first piece holding the key wins, even when it is another index's.
      {"p10=k&p0=a&p1=b&p2=c&p3=d&p4=e&p5=f&p6=g&p7=h&p8=i&p9=j",
       1,
       {"a", "k", "c", "d", "e", "f", "g", "h", "i", "j", "k"}},
      {"", 1, {}},
  };
  for (const QueryCase& c : cases) {
    SCOPED_TRACE(c.text);
    CTSParamSet set;
    EXPECT_EQ(set.SetParamsFromQuery(c.text), c.answer);
    ASSERT_EQ(set.GetCount(), static_cast<int>(c.params.size()));
    for (size_t i = 0; i < c.params.size(); ++i) {
      EXPECT_EQ(set.GetParam(static_cast<int>(i)), c.params[i]) << "P" << i;
    }
  }
}

TEST(ParamSetTest, SetParamsFromQueryOfNullChangesNothing) {
  CTSParamSet set;
  set.SetCount(1);
  set.SetParam(0, "kept");
  EXPECT_EQ(set.SetParamsFromQuery(nullptr), 0);
  EXPECT_EQ(set.GetCount(), 1);
  EXPECT_STREQ(set.GetParam(0), "kept");
}

TEST(ParamSetArrayTest, SetCountReplacesTheListWithEmptySets) {
  CTSParamSetArray sets;
  sets.SetCount(2);
  CTSParamSet* first = nullptr;
  ASSERT_EQ(sets.GetAt(0, &first), 1);
  first->SetCount(1);
  first->SetParam(0, "old");

  sets.SetCount(3);
  EXPECT_EQ(sets.GetCount(), 3);
  CTSParamSet* set = nullptr;
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(sets.GetAt(i, &set), 1);
    EXPECT_EQ(set->GetCount(), 0);
  }

  set = nullptr;
  EXPECT_EQ(sets.GetAt(3, &set), 0);
  EXPECT_EQ(sets.GetAt(-1, &set), 0);
  EXPECT_EQ(set, nullptr);
  EXPECT_EQ(sets.GetAt(0, nullptr), 0);

  sets.SetCount(-1);
  EXPECT_EQ(sets.GetCount(), 3);
  sets.SetCount(0);
  EXPECT_EQ(sets.GetCount(), 0);
}

}  // namespace
