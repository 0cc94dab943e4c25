// Conformance of the system and text services: one source, run against each platform.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/local_time.h"
#include "platform/system.h"
#include "platform/text.h"

namespace okapa::platform {
namespace {

TEST(SystemPlatform, ModuleAndExecutableFolders) {
  const std::string file = ModuleFileName();
  const std::string folder = ModuleFolder();
  // ModuleFolder must end in the separator and be a prefix of ModuleFileName. No separator after
  // that prefix means the file sits directly in the folder.
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(PathSeparator(), folder.back());
  ASSERT_GT(file.size(), folder.size());
  EXPECT_EQ(folder, file.substr(0, folder.size()));
  EXPECT_EQ(std::string::npos, file.find(PathSeparator(), folder.size()));
  // The core is linked into this test program, so the module is the program itself.
  EXPECT_EQ(folder, ExecutableFolder());
}

TEST(SystemPlatform, WindowsDefaultFoldersAreBesideTheModuleAndTheProgram) {
  // Linux has its own test of the user's folders.
  if (PathSeparator() != '\\') GTEST_SKIP();
  EXPECT_EQ(ModuleFolder() + "\\LogAPI", DefaultLogFolder());
  EXPECT_EQ(ExecutableFolder() + "ConfigAPI", DefaultCacheFolder());
}

TEST(TextPlatform, CodePageAndConversion) {
  const unsigned cp = ActiveCodePage();
  const std::string converted = Utf8ToActive("此帳號 OK");
  // Under 950, the non-ASCII characters become the expected bytes while " OK" passes unchanged.
  // Any other code page must be 65001, where the text stays as given.
  if (cp == 950) {
    EXPECT_EQ("\xA6\xB9\xB1\x62\xB8\xB9 OK", converted);
  } else {
    EXPECT_EQ(65001u, cp);
    EXPECT_EQ("此帳號 OK", converted);
  }
  // An unknown resource ID yields an empty string rather than an error.
  EXPECT_EQ("", LoadResourceString(12345));
}

TEST(TextPlatform, AutomationIntegerConversion) {
  struct Case {
    const char* text;
    bool ok;
    int32_t value;
  };
  // Halves round to even, so 4.5 gives 4, 5.5 gives 6 and -2.5 gives -2. Spaces around the number
  // are accepted, but inner spaces or trailing letters are not. 2147483648 is one past INT32_MAX
  // and fails.
  const Case cases[] = {
      {"42", true, 42},          {" 42 ", true, 42},       {"-7", true, -7},
      {"+5", true, 5},           {"4.4", true, 4},         {"4.6", true, 5},
      {"4.5", true, 4},          {"5.5", true, 6},         {"-2.5", true, -2},
      {"2147483647", true, INT32_MAX}, {"-2147483648", true, INT32_MIN},
      {"2147483648", false, 0},  {"", false, 0},           {"   ", false, 0},
      {"abc", false, 0},         {"12a", false, 0},        {"1 2", false, 0},
  };
  for (const Case& c : cases) {
    // The -999 sentinel shows that the output is written only on success.
    int32_t value = -999;
    EXPECT_EQ(c.ok, AutomationTextToInt32(c.text, &value)) << "'" << c.text << "'";
    EXPECT_EQ(c.ok ? c.value : -999, value) << "'" << c.text << "'";
  }
}

TEST(LocalTimePlatform, CalendarAndSecondsConvertBothWaysAlsoBeyond2038) {
  // The 2099 case lies past the point where signed 32-bit seconds overflow in 2038, so its round
  // trip checks seconds held in int64_t.
  const int cases[][6] = {{2024, 1, 31, 23, 59, 59}, {2099, 12, 31, 23, 59, 59}};
  int64_t seconds[2] = {};
  for (int i = 0; i < 2; ++i) {
    const int* c = cases[i];
    SCOPED_TRACE(c[0]);
    std::tm calendar{};
    calendar.tm_year = c[0] - 1900;
    calendar.tm_mon = c[1] - 1;
    calendar.tm_mday = c[2];
    calendar.tm_hour = c[3];
    calendar.tm_min = c[4];
    calendar.tm_sec = c[5];
    // -1 lets the conversion decide daylight saving for that local date itself.
    calendar.tm_isdst = -1;
    ASSERT_TRUE(LocalSeconds(calendar, &seconds[i]));
    std::tm back{};
    ASSERT_TRUE(LocalCalendarTime(seconds[i], &back));
    EXPECT_EQ(calendar.tm_year, back.tm_year);
    EXPECT_EQ(calendar.tm_mon, back.tm_mon);
    EXPECT_EQ(calendar.tm_mday, back.tm_mday);
    EXPECT_EQ(calendar.tm_hour, back.tm_hour);
    EXPECT_EQ(calendar.tm_min, back.tm_min);
    EXPECT_EQ(calendar.tm_sec, back.tm_sec);
  }
  // 2024-01-31 to 2099-12-31: 27,728 days, give or take a zone's change of offset.
  EXPECT_NEAR(27728.0 * 86400, static_cast<double>(seconds[1] - seconds[0]), 2 * 3600);
}

}  // namespace
}  // namespace okapa::platform
