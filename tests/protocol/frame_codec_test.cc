// Frames to bytes and back: every kind survives the trip, the bytes are those the protocol
// page gives, and the encoder refuses what a decoder would refuse.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "frame_samples.h"
#include "protocol/frame.h"

namespace okapa::protocol {
namespace {

// Encodes a frame the test expects to be valid; a refusal fails the current test and shows the
// encoder's message, so a case that breaks the layout shows up here rather than as a byte mismatch
// later.
std::string Encoded(const Frame& frame) {
  std::string bytes, error;
  EXPECT_TRUE(EncodeFrame(frame, &bytes, &error)) << error;
  return bytes;
}

// Turns each byte into two lower-case hex digits, high nibble first, with no separators (0x4f
// gives "4f"), so the result compares directly with a case string once its spaces are gone.
std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (const char c : bytes) {
    // The cast to uint8_t matters where char is signed: shifting a negative char would index
    // outside kDigits.
    const auto byte = static_cast<uint8_t>(c);
    hex.push_back(kDigits[byte >> 4]);
    hex.push_back(kDigits[byte & 0xF]);
  }
  return hex;
}

// Encodes each kind, decodes only the payload by hand, then encodes the decoded frame again;
// matching bytes show that equal frames always encode the same way.
TEST(FrameCodec, EveryKindSurvivesTheRoundTrip) {
  for (const Frame& frame : test::OneOfEachKind()) {
    SCOPED_TRACE(KindName(KindOf(frame)));
    const std::string bytes = Encoded(frame);
    ASSERT_GE(bytes.size(), kHeaderSize);
    Frame back;
    std::string error;
    // The kind byte sits at offset 4, after the 4-byte payload length and before the 4-byte
    // cookie, as the layouts in the next test show.
    ASSERT_EQ(DecodePayload(static_cast<uint8_t>(bytes[4]), frame.cookie,
                            std::string_view(bytes).substr(kHeaderSize), &back, &error),
              FrameError::kNone)
        << error;
    EXPECT_EQ(KindOf(back), KindOf(frame));
    EXPECT_TRUE(back == frame);
    EXPECT_EQ(Encoded(back), bytes);
  }
}

// The layouts another implementation is written from, byte for byte.
TEST(FrameCodec, BytesAreTheDocumentedLayout) {
  struct Case {
    Frame frame;
    const char* hex;
  };
  // Spaces split the fields for reading: payload length, kind, cookie, then the payload. The
  // length counts only the payload. In the Call case, 03 + 0001 53 + 0002 + 00000002 4131 +
  // 00000000 is 1+3+2+6+4 = 16 bytes, hence 00000010; texts carry a 2-byte length, list items a
  // 4-byte one.
  const Case cases[] = {
      {{7, Heartbeat{}}, "00000000 09 00000007"},
      {{0, Hello{1, 2, 1000, "c"}}, "0000000f 01 00000000 4f4b5041 0001 0002 000003e8 0001 63"},
      {{0x0102, Call{CallOp::kStockQuota, "S", {"A1", ""}}},
       "00000010 03 00000102 03 0001 53 0002 00000002 4131 00000000"},
      {{9, Completion{CallStatus::kRefused, {"no"}}}, "00000009 04 00000009 01 0001 00000002 6e6f"},
      {{5, Join{"M", "G", true, 0x0102030405060708ull}},
       "0000000f 05 00000005 0001 4d 0001 47 01 0102030405060708"},
      {{0, PushFrame{"M", "G", 3, PushKind::kInstantData, {"d"}}},
       "00000016 08 00000000 0001 4d 0001 47 0000000000000003 02 0001 00000001 64"},
      {{0, Close{CloseCode::kHeartbeatMissed, ""}}, "00000003 0b 00000000 03 0000"},
      // The example of docs/protocol.md.
      {{258, Call{CallOp::kStockQuota, "OKAPA", {"A1", "2330"}}},
       "00000018 03 00000102 03 0005 4f4b415041 0002 00000002 4131 00000004 32333330"},
      {{258, Completion{CallStatus::kAnswered, {"5000"}}},
       "0000000b 04 00000102 00 0001 00000004 35303030"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(KindName(KindOf(c.frame)));
    std::string hex = c.hex;
    hex.erase(std::remove(hex.begin(), hex.end(), ' '), hex.end());
    EXPECT_EQ(Hex(Encoded(c.frame)), hex);
  }
}

TEST(FrameCodec, EncoderRefusesWhatBreaksTheLayout) {
  struct Case {
    const char* name;
    Frame frame;
    const char* error_part;
  };
  // One past the largest 16-bit value: a text of 65536 bytes and a list of 65536 empty strings
  // both overflow their 2-byte length or count.
  const std::string long16(65536, 'x');
  const std::vector<std::string> too_many(65536);
  const Case cases[] = {
      {"text over 16 bits", {1, Call{CallOp::kServiceInit, long16, {}}}, "65535"},
      {"count over 16 bits", {1, Completion{CallStatus::kAnswered, too_many}}, "65535"},
      {"payload over the limit",
       {1, Call{CallOp::kRequest, "S", {std::string(kMaxPayload, 'x')}}},
       "limit"},
      {"call without cookie", {0, Call{CallOp::kServerTime, "S", {}}}, "cookie 0"},
      {"push with a cookie",
       {3, PushFrame{"M", "G", 1, PushKind::kMessageData, {"d"}}},
       "cookie 3"},
      {"unknown operation", {1, Call{static_cast<CallOp>(9), "S", {}}}, "operation 9"},
      {"arguments of another operation", {1, Call{CallOp::kRequest, "S", {}}}, "0 arguments"},
      {"refusal without reason", {1, Completion{CallStatus::kRefused, {}}}, "refusal"},
      {"unknown status", {1, Completion{static_cast<CallStatus>(2), {}}}, "status 2"},
      {"sequence 0", {0, PushFrame{"M", "G", 0, PushKind::kInstantData, {"d"}}}, "sequence 0"},
      {"unknown push kind",
       {0, PushFrame{"M", "G", 1, static_cast<PushKind>(0), {}}},
       "push kind 0"},
      {"fields of another push kind",
       {0, PushFrame{"M", "G", 1, PushKind::kAccountChange, {"S", "1"}}},
       "2 fields"},
      {"sequence without replay", {1, Join{"M", "G", false, 5}}, "replay"},
      {"versions backwards", {0, Hello{2, 1, 1000, ""}}, "versions"},
      {"version 0", {0, Hello{0, 1, 1000, ""}}, "versions"},
      {"unknown close code", {0, Close{static_cast<CloseCode>(0), ""}}, "close code 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Preset so the test can show a refused encode leaves the output as it was.
    std::string bytes = "kept";
    std::string error;
    EXPECT_FALSE(EncodeFrame(c.frame, &bytes, &error));
    EXPECT_EQ(bytes, "kept");
    // Only a fragment of the message is pinned, so its wording can change around that fragment.
    EXPECT_NE(error.find(c.error_part), std::string::npos) << error;
  }
}

TEST(FrameCodec, PayloadOfExactlyTheLimitIsSent) {
  // The argument leaves 10 bytes: operation 1, service 2 + 1, count 2, its length 4.
  const Frame frame{1, Call{CallOp::kRequest, "S", {std::string(kMaxPayload - 10, 'x')}}};
  std::string bytes, error;
  ASSERT_TRUE(EncodeFrame(frame, &bytes, &error)) << error;
  EXPECT_EQ(bytes.size(), kHeaderSize + kMaxPayload);
}

TEST(FrameCodec, EachSideSendsItsOwnKinds) {
  EXPECT_EQ(test::SentBy(Peer::kClient).size(), 6u);  // hello call join leave heartbeat close
  EXPECT_EQ(test::SentBy(Peer::kServer).size(), 6u);  // answers, push, close
  // Kind 11 is Close (0b in the layouts), the one kind both peers send.
  EXPECT_TRUE(IsSentBy(11, Peer::kClient) && IsSentBy(11, Peer::kServer));
  // 0, 12 and 255 lie outside the known kinds: neither side sends them and their name is
  // "unknown".
  for (const uint8_t kind : {0, 12, 255}) {
    EXPECT_FALSE(IsKnownKind(kind));
    EXPECT_FALSE(IsSentBy(kind, Peer::kClient) || IsSentBy(kind, Peer::kServer));
    EXPECT_STREQ(KindName(kind), "unknown");
  }
}

}  // namespace
}  // namespace okapa::protocol
