// The inflate routine of compressed replies: every framing a server sends, corrupt and
// truncated input, and the bound on what one reply may inflate to.

#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdint>
#include <memory>
#include <string>

#include "refdata/deflate_helper.h"
#include "refdata/http_client.h"

namespace {

using okapa::test::Deflate;
using okapa::test::Gzip;

// A gzip stream of megabytes MiB of zero bytes: one member per MiB, each about 1 KiB.
std::string GzipZeroMegabytes(int megabytes) {
  const std::string member = Gzip(std::string(1 << 20, '\0'));
  std::string out;
  for (int i = 0; i < megabytes; ++i) out += member;
  return out;
}

// Calls the routine as the client does; true with the inflated text on success. The
// output buffer is released with delete[], which the sanitizers check.
bool Inflate(const std::string& source, std::string* text) {
  char* out = nullptr;
  uint32_t length = 0;
  if (!Gzip2A(static_cast<uint32_t>(source.size()), source.data(), &out, &length)) {
    EXPECT_EQ(out, nullptr);
    return false;
  }
  std::unique_ptr<char[]> owned(out);
  EXPECT_NE(out, nullptr);
  if (out == nullptr) return false;
  EXPECT_EQ(out[length], '\0') << "text callers find its end";
  text->assign(out, length);
  return true;
}

// Text with NULs, high bytes and repetition, longer than one output step.
std::string Sample() {
  std::string text;
  for (int i = 0; i < 40000; ++i) {
    text += "<Item ID='" + std::to_string(i) + "' Name='\xA5\x78' LT='1000'/>";
    text.push_back(static_cast<char>(i % 7 == 0 ? '\0' : 'x'));
  }
  return text;
}

TEST(Gzip2ATest, InflatesEveryFramingAServerSends) {
  const std::string text = Sample();
  struct Case {
    const char* name;
    std::string source;
    std::string expected;
  };
  const Case kCases[] = {
      {"gzip", Gzip(text), text},
      {"zlib", Deflate(text, 15), text},
      {"bare deflate", Deflate(text, -15), text},
      {"two gzip members", Gzip("first,") + Gzip("second"), "first,second"},
      {"short text", Gzip("<Result Code='0'/>"), "<Result Code='0'/>"},
      {"empty content", Gzip(""), ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string inflated = "stale";
    ASSERT_TRUE(Inflate(c.source, &inflated));
    EXPECT_EQ(inflated.size(), c.expected.size());
    EXPECT_TRUE(inflated == c.expected);
  }
}

TEST(Gzip2ATest, RefusesCorruptOrTruncatedInput) {
  const std::string good = Gzip(Sample());
  std::string bad_crc = good;
  bad_crc[bad_crc.size() - 6] ^= 0x55;  // inside the CRC of the trailer
  std::string bad_data = good;
  bad_data[good.size() / 2] ^= 0x5A;
  struct Case {
    const char* name;
    std::string source;
  };
  const Case kCases[] = {
      {"plain text", "<Result Code='0'/> not compressed at all"},
      {"cut in half", good.substr(0, good.size() / 2)},
      {"trailer missing", good.substr(0, good.size() - 8)},
      {"wrong checksum", bad_crc},
      {"damaged data", bad_data},
      {"garbage after the stream", Deflate("abc", 15) + "trailing"},
      {"gzip magic only", std::string("\x1F\x8B", 2)},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string inflated;
    EXPECT_FALSE(Inflate(c.source, &inflated));
  }
}

TEST(Gzip2ATest, RefusesMissingArguments) {
  const std::string source = Gzip("abc");
  char* out = nullptr;
  uint32_t length = 0;
  EXPECT_EQ(Gzip2A(0, source.data(), &out, &length), 0);
  EXPECT_EQ(Gzip2A(static_cast<uint32_t>(source.size()), nullptr, &out, &length), 0);
  EXPECT_EQ(Gzip2A(static_cast<uint32_t>(source.size()), source.data(), nullptr, &length), 0);
  EXPECT_EQ(Gzip2A(static_cast<uint32_t>(source.size()), source.data(), &out, nullptr), 0);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(length, 0u);
}

// A small reply may not expand past the bound (a compression bomb): it fails instead of
// taking the memory, also when the stream ends on the first byte too many.
TEST(Gzip2ATest, RefusesOutputPastTheBound) {
  constexpr int kBoundMegabytes = static_cast<int>(kHttpMaxBodyBytes >> 20);
  static_assert((uint64_t{kBoundMegabytes} << 20) == kHttpMaxBodyBytes, "a whole number of MiB");
  const std::string one_byte_over = GzipZeroMegabytes(kBoundMegabytes) + Gzip("!");
  const std::string far_over = GzipZeroMegabytes(kBoundMegabytes + 4);
  for (const std::string* source : {&one_byte_over, &far_over}) {
    ASSERT_LT(source->size(), 1u << 20);
    char* out = nullptr;
    uint32_t length = 0;
    EXPECT_EQ(Gzip2A(static_cast<uint32_t>(source->size()), source->data(), &out, &length), 0);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(length, 0u);
  }
}

}  // namespace
