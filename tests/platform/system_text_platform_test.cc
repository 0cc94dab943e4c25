// Conformance of the system and text services: one source, run against each platform.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/system.h"
#include "platform/text.h"

namespace okapa::platform {
namespace {

TEST(SystemPlatform, ModuleAndExecutableFolders) {
  const std::string file = ModuleFileName();
  const std::string folder = ModuleFolder();
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(PathSeparator(), folder.back());
  ASSERT_GT(file.size(), folder.size());
  EXPECT_EQ(folder, file.substr(0, folder.size()));
  EXPECT_EQ(std::string::npos, file.find(PathSeparator(), folder.size()));
  // The core is linked into this test program, so the module is the program itself.
  EXPECT_EQ(folder, ExecutableFolder());
}

TEST(TextPlatform, CodePageAndConversion) {
  const unsigned cp = ActiveCodePage();
  const std::string converted = Utf8ToActive("此帳號 OK");
  if (cp == 950) {
    EXPECT_EQ("\xA6\xB9\xB1\x62\xB8\xB9 OK", converted);
  } else {
    EXPECT_EQ(65001u, cp);
    EXPECT_EQ("此帳號 OK", converted);
  }
  EXPECT_EQ("", LoadResourceString(12345));
}

TEST(TextPlatform, AutomationIntegerConversion) {
  struct Case {
    const char* text;
    bool ok;
    int32_t value;
  };
  const Case cases[] = {
      {"42", true, 42},          {" 42 ", true, 42},       {"-7", true, -7},
      {"+5", true, 5},           {"4.4", true, 4},         {"4.6", true, 5},
      {"4.5", true, 4},          {"5.5", true, 6},         {"-2.5", true, -2},
      {"2147483647", true, INT32_MAX}, {"-2147483648", true, INT32_MIN},
      {"2147483648", false, 0},  {"", false, 0},           {"   ", false, 0},
      {"abc", false, 0},         {"12a", false, 0},        {"1 2", false, 0},
  };
  for (const Case& c : cases) {
    int32_t value = -999;
    EXPECT_EQ(c.ok, AutomationTextToInt32(c.text, &value)) << "'" << c.text << "'";
    EXPECT_EQ(c.ok ? c.value : -999, value) << "'" << c.text << "'";
  }
}

}  // namespace
}  // namespace okapa::platform
