// One conformance suite for every backend of the cipher: the bytes must be the same on all
// platforms, because the broker's server decrypts what any of them produces.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/crypto.h"

namespace {

using okapa::platform::CryptoProvider;

std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  for (unsigned char c : bytes) {
    hex.push_back(kDigits[c >> 4]);
    hex.push_back(kDigits[c & 0xF]);
  }
  return hex;
}

class CryptoProviderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    uint32_t error = 0xFFFFFFFFu;
    provider_ = CryptoProvider::Open(&error);
    ASSERT_NE(provider_, nullptr) << "error " << error;
    EXPECT_EQ(error, 0u);
  }

  std::string Encrypt(const std::string& password, const std::string& data) {
    std::string cipher = "stale";
    okapa::platform::Status status = provider_->Rc4Encrypt(password, data, &cipher);
    EXPECT_TRUE(status.ok()) << status.what() << " " << status.code();
    return cipher;
  }

  std::unique_ptr<CryptoProvider> provider_;
};

struct Vector {
  const char* name;
  std::string password;
  std::string data;
  const char* cipher_hex;
};

// Checked against CryptoAPI's output; the data of each includes what the callers
// send (a text and its terminating NUL), a password of double-byte characters and a zero run
// that shows the raw key stream.
TEST_F(CryptoProviderTest, MatchesKnownVectors) {
  const Vector kVectors[] = {
      {"abc/hello", "abc", std::string("hello\0", 6), "14B784870458"},
      {"big5 password", "\xA6\xB9\xB1\x62", std::string("AID\0", 4), "B62891F4"},
      {"zero run", "Okapa zero run", std::string(20, '\0'),
       "576CAF741C0BD03B2280FE978DC502EE80307031"},
  };
  for (const Vector& v : kVectors) {
    SCOPED_TRACE(v.name);
    EXPECT_EQ(Hex(Encrypt(v.password, v.data)), v.cipher_hex);
  }
}

TEST_F(CryptoProviderTest, EmptyDataGivesEmptyCipher) {
  EXPECT_EQ(Encrypt("abc", std::string()), "");
}

TEST_F(CryptoProviderTest, LongInputKeepsLengthAndDecryptsBack) {
  std::string data(70000, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 256);
  const std::string cipher = Encrypt("long", data);
  ASSERT_EQ(cipher.size(), data.size());
  EXPECT_NE(cipher, data);
  // The key stream far past the first block must agree across backends too.
  EXPECT_EQ(Hex(cipher.substr(65536, 8)), "B87B5ACB4239870C");
  EXPECT_EQ(Encrypt("long", cipher), data);  // RC4 is its own inverse
}

TEST_F(CryptoProviderTest, SameInputGivesSameCipherAndPasswordMatters) {
  const std::string data("same text\0", 10);
  const std::string first = Encrypt("pw", data);
  EXPECT_EQ(Encrypt("pw", data), first);
  EXPECT_NE(Encrypt("pw2", data), first);
  EXPECT_NE(Encrypt("PW", data), first);
}

TEST_F(CryptoProviderTest, ProvidersAreIndependent) {
  uint32_t error = 0;
  std::unique_ptr<CryptoProvider> second = CryptoProvider::Open(&error);
  ASSERT_NE(second, nullptr);
  std::string from_second;
  ASSERT_TRUE(second->Rc4Encrypt("abc", std::string("hello\0", 6), &from_second).ok());
  second.reset();
  EXPECT_EQ(Hex(from_second), "14B784870458");
  EXPECT_EQ(Hex(Encrypt("abc", std::string("hello\0", 6))), "14B784870458");
}

}  // namespace
