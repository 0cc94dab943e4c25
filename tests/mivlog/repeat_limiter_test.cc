#include "repeat_limiter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using mivlog::RepeatLimiter;
using Clock = RepeatLimiter::Clock;
using namespace std::chrono_literals;

// How many of n lines of text at `at` the limiter admits; summaries go to due.
int AdmitMany(RepeatLimiter& limiter, const std::string& text, int n, Clock::time_point at,
              std::vector<RepeatLimiter::Suppressed>& due) {
  int admitted = 0;
  for (int i = 0; i < n; ++i) admitted += limiter.Admit(text, 8, at, due) ? 1 : 0;
  return admitted;
}

TEST(RepeatLimiterTest, EachTextHasItsOwnAllowanceAndASummaryOnceItsWindowHasPassed) {
  RepeatLimiter limiter;
  std::vector<RepeatLimiter::Suppressed> due;
  const Clock::time_point t0{};
  // A loop alternating between two refused exports: each text is limited on its own.
  for (int i = 0; i < 500; ++i) {
    limiter.Admit("A() refused.", 8, t0 + i * 1ms, due);
    limiter.Admit("B() refused.", 64, t0 + i * 1ms, due);
  }
  EXPECT_TRUE(due.empty());
  std::vector<RepeatLimiter::Suppressed> later;
  EXPECT_EQ(RepeatLimiter::kLinesPerWindow, AdmitMany(limiter, "A() refused.", 20, t0 + 1s, later));
  ASSERT_EQ(2u, later.size());
  for (const auto& s : later) {
    EXPECT_EQ(490u, s.count) << s.text;
    EXPECT_EQ(s.text == "A() refused." ? 8 : 64, s.level) << s.text;
  }
  EXPECT_EQ("490 more lines of this text within a second were not written: A() refused.",
            mivlog::SuppressedLine(later[0].text == "A() refused." ? later[0] : later[1]));
  // What is still held back comes out whole.
  const std::vector<RepeatLimiter::Suppressed> rest = limiter.TakeAll();
  ASSERT_EQ(1u, rest.size());
  EXPECT_EQ(10u, rest[0].count);
  EXPECT_TRUE(limiter.TakeAll().empty());
}

TEST(RepeatLimiterTest, DistinctTextsAreNeverHeldBackAndAreForgotten) {
  RepeatLimiter limiter;
  std::vector<RepeatLimiter::Suppressed> due;
  const Clock::time_point t0{};
  for (int i = 0; i < 1000; ++i) {
    EXPECT_TRUE(limiter.Admit("order " + std::to_string(i), 64, t0, due));
  }
  // Nothing was left out, so forgetting them reports nothing.
  EXPECT_TRUE(limiter.Admit("order 0", 64, t0 + 2s, due));
  EXPECT_TRUE(due.empty());
  EXPECT_TRUE(limiter.TakeAll().empty());
}

}  // namespace
