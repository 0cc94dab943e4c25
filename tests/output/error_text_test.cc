/*
 * Checks the error text layer: GetErrorText maps a numeric code to its message in the process's
 * active code page, and MakeErrorOutput wraps code and message into a "<rc=0|err=N|msg=...>"
 * record. MakeErrorOutputMsg does the same with a caller's message after escaping it, and
 * MakeInternalErrorOutput overwrites the string it is given. Expected texts are written in UTF-8
 * and passed through Utf8ToActive, so one table holds under either code page the tests accept.
 */
#include "output/error_text.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/system.h"
#include "platform/text.h"

namespace {

using okapa::platform::ActiveCodePage;
using okapa::platform::LoadResourceString;
using okapa::platform::Utf8ToActive;

TEST(ErrorTextTest, TargetCodePage) {
  // Windows builds are tested under the traditional Chinese locale of the target systems.
  if (okapa::platform::PathSeparator() == '\\') {
    EXPECT_EQ(950u, ActiveCodePage());
  } else {
    EXPECT_EQ(65001u, ActiveCodePage());
  }
}

TEST(ErrorTextTest, MessageBytesInTheProcessCodePage) {
  std::string message;
  // Only the two code pages accepted by TargetCodePage have an expected byte string; any other
  // code page fails and returns before the comparison below. The bytes are spelled out raw, so
  // this check does not go through Utf8ToActive as CodeTable does.
  switch (ActiveCodePage()) {
    case 65001:
      message =
          "\xE6\xAD\xA4\xE5\xB8\xB3\xE8\x99\x9F\xE7\x84\xA1"
          "\xE4\xBD\xBF\xE7\x94\xA8\xE6\xAC\x8A\xE9\x99\x90";
      break;
    case 950:
      message = "\xA6\xB9\xB1\x62\xB8\xB9\xB5\x4C\xA8\xCF\xA5\xCE\xC5\x76\xAD\xAD";
      break;
    default:
      FAIL() << "unexpected code page " << ActiveCodePage();
  }
  EXPECT_EQ("<rc=0|err=9500|msg=" + message + ">", MakeErrorOutput(9500));
}

TEST(ErrorTextTest, CodeTable) {
  const struct {
    int code;
    const char* utf8;
  } cases[] = {
      {1, "處理逾時"},
      {8500, "交易API筆數限制初始化失敗"},
      {8501, "超過交易API下單筆數限制"},
      {9000, "未定義的錯誤"},
      {9001, "系統內部錯誤"},
      {9002, "不合法的參數"},
      {9003, "未支援的功能"},
      {9100, "網路錯誤"},
      {9200, "伺服器結果錯誤"},
      {9500, "此帳號無使用權限"},
      // Codes without a message.
      {0, ""},
      {-1, ""},
      {2, ""},
      {8999, ""},
      {9004, ""},
      {12345, ""},
  };
  // Each code is checked twice: once as bare text, then as the full record. A code with no message
  // still yields an empty msg= field rather than losing the field.
  for (const auto& c : cases) {
    const std::string text = Utf8ToActive(c.utf8);
    EXPECT_EQ(text, GetErrorText(c.code)) << c.code;
    EXPECT_EQ("<rc=0|err=" + std::to_string(c.code) + "|msg=" + text + ">", MakeErrorOutput(c.code))
        << c.code;
  }
  // Repeats the last table row literally, so the record layout is fixed without being built from
  // the same pieces the loop uses.
  EXPECT_EQ("<rc=0|err=12345|msg=>", MakeErrorOutput(12345));
}

TEST(ErrorTextTest, EveryStringIdHasText) {
  const unsigned ids[] = {
      okapa::kIdsCertErrorFrame,      okapa::kIdsCertNoInfo,
      okapa::kIdsCertNoModuleName,    okapa::kIdsCertModuleStart,
      okapa::kIdsCertModuleInit,      okapa::kIdsCertSign,
      okapa::kIdsCertProcess,         okapa::kIdsUndefinedError,
      okapa::kIdsInternalError,       okapa::kIdsInvalidParameter,
      okapa::kIdsUnsupported,         okapa::kIdsNetworkError,
      okapa::kIdsServerResultError,   okapa::kIdsTimeout,
      okapa::kIdsLoginDenied,         okapa::kIdsNoPermission,
      okapa::kIdsPermitQueryFailed,   okapa::kIdsNoTradeApi,
      okapa::kIdsOrderLimitInit,      okapa::kIdsOrderLimitExceeded,
      okapa::kIdsOrderLimitExceededN,
  };
  // Every listed ID must load non-empty text. The two exact checks below fix the format strings
  // with their %s and %d left unexpanded.
  for (unsigned id : ids) EXPECT_FALSE(LoadResourceString(id).empty()) << id;
  EXPECT_EQ(Utf8ToActive("憑證錯誤 (%s)"), LoadResourceString(okapa::kIdsCertErrorFrame));
  EXPECT_EQ(Utf8ToActive("超過交易API下單筆數限制,限制為%d筆"),
            LoadResourceString(okapa::kIdsOrderLimitExceededN));
}

TEST(ErrorTextTest, ReadyMadeOutputs) {
  // The caller's message is escaped, so "=5|" becomes &equ;5&bar; and cannot split the record.
  EXPECT_EQ("<rc=0|err=8501|msg=limit&equ;5&bar;x>", MakeErrorOutputMsg(8501, "limit=5|x"));
  EXPECT_EQ("<rc=0|err=9001|msg=>", MakeErrorOutputMsg(9001, ""));

  // Old content shows that the string is replaced rather than appended to.
  std::string out = "previous content";
  MakeInternalErrorOutput(out);
  EXPECT_EQ("<rc=0|err=9001|msg=Internal Error>", out);
}

}  // namespace
