/*
 * These tests cover CTextCipher and the helpers built on it. Base64Encode is checked on its own;
 * EncryptToBase64 encrypts text together with its terminating NUL through a provider opened by
 * OpenProvider; DeriveKeyText also goes through that provider. Openers that refuse or fail are
 * injected so that each platform code can be seen coming back unchanged. KeyTextWindow is checked
 * as a pure function. EncryptUrlParam takes its key from the Settings singleton, which every test
 * resets before and after it runs.
 */
#include "support/text_cipher.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <string>

#include "support/settings.h"
#include "support/text_util.h"

namespace {

using okapa::platform::CryptoProvider;
using okapa::platform::Status;

const unsigned char* Bytes(const std::string& s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

std::string Base64(const std::string& bytes) {
  std::string out;
  // Base64Encode returns 1 on success and writes the text to out.
  EXPECT_EQ(CTextCipher::Base64Encode(Bytes(bytes), static_cast<int>(bytes.size()), out), 1);
  return out;
}

TEST(Base64Encode, EncodesStandardAlphabetWithPadding) {
  struct Case {
    std::string bytes;
    const char* text;
  };
  const Case kCases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\0\0\0", 3), "AAAA"},
      {"\xFF\xFE\xFD", "//79"},
      {"\xFB\xFF", "+/8="},
      {"\x14\xB7\x84\x87\x04\x58", "FLeEhwRY"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Base64(c.bytes), c.text);
  }
}

TEST(Base64Encode, LongInputHasNoLineBreaks) {
  // Every group of three bytes encodes on its own, so a long text is the concatenation of
  // its groups' texts: any line break or lost group shows up as a difference.
  std::string bytes;
  std::string expected;
  for (int i = 0; i < 400; ++i) {
    // Each group's three bytes depend on i, so groups differ from one another; the char casts wrap
    // values above 127.
    std::string group = {static_cast<char>(i), static_cast<char>(i * 3), static_cast<char>(~i)};
    bytes += group;
    expected += Base64(group);
  }
  bytes += "xy";
  expected += "eHk=";
  const std::string text = Base64(bytes);
  // 400 full groups plus "xy", which is padded into one more four-character group: 401 groups in
  // all.
  EXPECT_EQ(text.size(), 4u * 401);
  EXPECT_EQ(text, expected);
}

TEST(Base64Encode, NullDataGivesNothing) {
  std::string out = "kept";
  // Null data returns 0 and leaves out as it was, even with a nonzero length.
  EXPECT_EQ(CTextCipher::Base64Encode(nullptr, 3, out), 0);
  EXPECT_EQ(out, "kept");
}

// Stands in for the platform's provider where a test needs it to fail.
class FailingProvider : public CryptoProvider {
 public:
  // Every call to Rc4Encrypt fails with the given code, so tests can see that code passed through
  // unchanged.
  explicit FailingProvider(uint32_t code) : code_(code) {}
  Status Rc4Encrypt(const std::string&, const std::string&, std::string*) override {
    return Status::Fail(code_);
  }

 private:
  uint32_t code_;
};

CTextCipher::Opener RefusingOpener(uint32_t code) {
  // Reports the code through error and returns no provider, as when the platform refuses to open
  // one.
  return [code](uint32_t* error) {
    *error = code;
    return std::unique_ptr<CryptoProvider>();
  };
}

CTextCipher::Opener FailingEncryptOpener(uint32_t code) {
  // Opens without error, but every encryption through the returned provider then fails.
  return [code](uint32_t* error) {
    *error = 0;
    return std::unique_ptr<CryptoProvider>(new FailingProvider(code));
  };
}

class TextCipherTest : public ::testing::Test {
 protected:
  // OpenProvider returns 0 on success; a failure here stops the test before its body runs.
  void SetUp() override { ASSERT_EQ(cipher_.OpenProvider(), 0u); }
  CTextCipher cipher_;
};

TEST_F(TextCipherTest, EncryptsTextWithItsTerminatingNul) {
  struct Case {
    const char* password;
    const char* plain;
    const char* base64;
  };
  // Checked against CryptoAPI's output.
  const Case kCases[] = {
      {"abc", "hello", "FLeEhwRY"},
      {"\xA6\xB9\xB1\x62", "A123456789", "tlDnxzfMOPN6U5c="},
      {"key", "\xA6\xB9\xB1\x62\xB8\xB9", "XwiN96o1lA=="},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.plain);
    std::string out;
    EXPECT_EQ(cipher_.EncryptToBase64(c.password, c.plain, out), 0u);
    EXPECT_EQ(out, c.base64);
  }
}

TEST_F(TextCipherTest, CipherTextLengthCountsTheNul) {
  for (size_t n = 1; n <= 40; ++n) {
    SCOPED_TRACE(n);
    const std::string plain(n, 'p');
    std::string out;
    ASSERT_EQ(cipher_.EncryptToBase64("key", plain.c_str(), out), 0u);
    // The cipher text has one byte for each input character plus the NUL, and Base64 turns every
    // three bytes, rounding up, into four characters: "hello" is 6 bytes and gives the 8
    // characters of "FLeEhwRY".
    EXPECT_EQ(out.size(), 4 * ((n + 1 + 2) / 3));
  }
}

TEST_F(TextCipherTest, RejectsNullOrEmptyArguments) {
  struct Case {
    const char* password;
    const char* plain;
  };
  // Any null or empty password or text is rejected with kInvalidArg, and out stays as it was.
  const Case kCases[] = {{nullptr, "x"}, {"", "x"}, {"k", nullptr}, {"k", ""}, {"", ""}};
  for (const Case& c : kCases) {
    std::string out = "kept";
    EXPECT_EQ(cipher_.EncryptToBase64(c.password, c.plain, out), CTextCipher::kInvalidArg);
    EXPECT_EQ(out, "kept");
  }
}

TEST(TextCipher, WithoutProviderEveryCallFails) {
  CTextCipher cipher;  // OpenProvider never called
  std::string out = "kept";
  EXPECT_EQ(cipher.EncryptToBase64("abc", "hello", out), CTextCipher::kFail);
  EXPECT_EQ(cipher.EncryptToBase64(nullptr, nullptr, out), CTextCipher::kFail);  // checked first
  EXPECT_EQ(cipher.DeriveKeyText("abc", out), CTextCipher::kFail);
  EXPECT_EQ(out, "kept");
}

TEST(TextCipher, ReportsThePlatformsCodes) {
  const uint32_t kBadKeyset = 0x80090016u;
  CTextCipher refused(RefusingOpener(kBadKeyset));
  EXPECT_EQ(refused.OpenProvider(), kBadKeyset);
  std::string out;
  EXPECT_EQ(refused.EncryptToBase64("abc", "hello", out), CTextCipher::kFail);
  // An opener that returns no provider with error 0 still makes OpenProvider fail, with kFail.
  CTextCipher silent(RefusingOpener(0));  // a failure without a number is still one
  EXPECT_EQ(silent.OpenProvider(), CTextCipher::kFail);

  // Whatever code the provider's encryption fails with is returned unchanged by both
  // EncryptToBase64 and DeriveKeyText, and out stays as it was.
  for (uint32_t code : {CTextCipher::kOutOfMemory, 0x8009000Fu}) {
    CTextCipher failing(FailingEncryptOpener(code));
    ASSERT_EQ(failing.OpenProvider(), 0u);
    out = "kept";
    EXPECT_EQ(failing.EncryptToBase64("abc", "hello", out), code);
    EXPECT_EQ(failing.DeriveKeyText("abc", out), code);
    EXPECT_EQ(out, "kept");
  }
}

TEST(KeyTextWindow, TakesSixteenFromTheMiddleRoundingDown) {
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  struct Case {
    size_t length;
    size_t start;
    size_t count;
  };
  // A text of up to 16 characters is kept whole; a longer one yields 16 characters starting at
  // (length - 16) / 2 rounded down: 35 gives 9, 36 gives 10 and 17 gives 0.
  const Case kCases[] = {{0, 0, 0},   {8, 0, 8},   {15, 0, 15}, {16, 0, 16},
                         {17, 0, 16}, {18, 1, 16}, {35, 9, 16}, {36, 10, 16}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.length);
    const std::string text = alphabet.substr(0, c.length);
    EXPECT_EQ(okapa::KeyTextWindow(text), text.substr(c.start, c.count));
  }
}

TEST_F(TextCipherTest, DerivesKeyText) {
  struct Case {
    const char* password;
    const char* key_text;
  };
  // Checked against CryptoAPI's output. A one-letter password gives a second
  // round of only 8 characters, all of which are kept.
  const Case kCases[] = {
      {"a", "=IngKB7y"},
      {"abc", "q45pbcS3f+eQ"},
      {"Okapa-URL-parameter-key", "/FQ/YOZbdVNCq1Ss"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.password);
    std::string out;
    EXPECT_EQ(cipher_.DeriveKeyText(c.password, out), 0u);
    EXPECT_EQ(out, c.key_text);
  }
  std::string out = "kept";
  // An empty password is rejected before any encryption, and out stays as it was.
  EXPECT_EQ(cipher_.DeriveKeyText("", out), CTextCipher::kInvalidArg);
  EXPECT_EQ(out, "kept");
}

// Runs a test body with the built-in key, and puts it back whatever the body changed.
class EncryptUrlParamTest : public ::testing::Test {
 protected:
  // The settings are a shared singleton, so a key changed in one test must not carry over into
  // later ones.
  void SetUp() override { okapa::Settings::Instance().ResetUrlCipherKey(); }
  void TearDown() override { okapa::Settings::Instance().ResetUrlCipherKey(); }

  static std::string Param(const std::string& plain, const std::string& prefix, int escape) {
    // Starts out non-empty, so the checks show that EncryptUrlParam replaced the text rather than
    // appending to it.
    std::string out = "stale";
    EXPECT_EQ(EncryptUrlParam(plain, out, prefix, escape), 1);
    return out;
  }
};

TEST_F(EncryptUrlParamTest, BuiltInKeyIsAGuidWithOneLowerCaseLetter) {
  const std::string key = okapa::Settings::Instance().UrlCipherKey();
  ASSERT_EQ(key.size(), 36u);
  int lower = 0;
  for (size_t i = 0; i < key.size(); ++i) {
    SCOPED_TRACE(i);
    // The key is 36 characters long, with dashes at these four positions and a hex digit
    // everywhere else.
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      EXPECT_EQ(key[i], '-');
      continue;
    }
    EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(key[i])));
    if (std::islower(static_cast<unsigned char>(key[i]))) ++lower;
  }
  EXPECT_EQ(lower, 1);
}

TEST_F(EncryptUrlParamTest, GivesKnownParameters) {
  struct Case {
    const char* plain;
    const char* prefix;
    int escape;
    const char* param;
  };
  // Checked against CryptoAPI's output.
  const Case kCases[] = {
      {"A123456789", "", 0, "7v8MV70e4B5xxwQ="},
      {"A123456789", "", 1, "7v8MV70e4B5xxwQ%3D"},
      {"A123456789", "pre", 1, "ntN1WWYDDadEkyU%3D"},
      {"user01", "", 1, "2r1bFrka1g%3D%3D"},
      {"guest", "", 0, "yLtbF/0r"},
      {"H1", "", 1, "5%2F8%2B"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.plain) + "/" + c.prefix + "/" + std::to_string(c.escape));
    EXPECT_EQ(Param(c.plain, c.prefix, c.escape), c.param);
  }
}

TEST_F(EncryptUrlParamTest, SameTextSameParameter) {
  const std::string first = Param("A123456789", "", 0);
  // Ten characters plus the NUL make 11 bytes, so 4 * ((11 + 2) / 3) = 16 characters.
  EXPECT_EQ(first.size(), 4u * ((11 + 2) / 3));
  EXPECT_EQ(Param("A123456789", "", 0), first);
  // An escape of 1 gives the same text as UrlEscape applied to the unescaped parameter; the cases
  // above show '=', '/' and '+' becoming %3D, %2F and %2B.
  EXPECT_EQ(Param("A123456789", "", 1), UrlEscape(first.c_str()));
  EXPECT_NE(Param("A123456788", "", 0), first);
}

TEST_F(EncryptUrlParamTest, KeyComesFromTheSettings) {
  const std::string with_default = Param("A123456789", "", 0);
  okapa::Settings::Instance().SetUrlCipherKey("00000000-0000-0000-0000-00000000000a");
  EXPECT_NE(Param("A123456789", "", 0), with_default);
  // The prefix is put directly before the key text.
  okapa::Settings::Instance().ResetUrlCipherKey();
  const std::string key = okapa::Settings::Instance().UrlCipherKey();
  // Storing "pre" plus the key with no prefix must match the plain key with prefix "pre".
  okapa::Settings::Instance().SetUrlCipherKey("pre" + key);
  const std::string joined = Param("A123456789", "", 1);
  okapa::Settings::Instance().SetUrlCipherKey(key);
  EXPECT_EQ(Param("A123456789", "pre", 1), joined);
}

TEST_F(EncryptUrlParamTest, EmptyPlainGivesEmptyParameter) {
  // Unlike EncryptToBase64, which rejects empty text, this call succeeds and returns an empty
  // parameter.
  EXPECT_EQ(Param("", "", 1), "");
  EXPECT_EQ(Param("", "", 0), "");
}

}  // namespace
