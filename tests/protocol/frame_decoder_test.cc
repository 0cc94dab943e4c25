// The decoder of a connection's bytes: whole frames out of any split of the stream, and the
// first refused frame failing it for good.

#include "protocol/frame_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "frame_samples.h"

namespace okapa::protocol {
namespace {

// Encodes each frame in turn into one byte string, the stream a peer would write. An encoding
// failure fails the test with the encoder's own error text, and the bytes gathered so far are
// still returned.
std::string StreamOf(const std::vector<Frame>& frames) {
  std::string bytes, error;
  for (const Frame& frame : frames) EXPECT_TRUE(EncodeFrame(frame, &bytes, &error)) << error;
  return bytes;
}

// Feeds bytes in pieces of the given sizes (the last one repeated to the end), taking every
// frame as soon as it is whole.
std::vector<Frame> DecodeInPieces(FrameDecoder& decoder, const std::string& bytes,
                                  const std::vector<size_t>& pieces) {
  std::vector<Frame> frames;
  size_t offset = 0, piece = 0;
  while (offset < bytes.size()) {
    // The piece index stops at the last entry, so {3, 11, 1, 40, 2, 500} feeds 3, 11, 1, 40 and 2
    // bytes, then 500 at a time. The outer min keeps the final piece inside the stream: 20 bytes
    // in pieces of {7} are fed as 7, 7 and 6.
    const size_t size =
        std::min(pieces[std::min(piece++, pieces.size() - 1)], bytes.size() - offset);
    decoder.Feed(bytes.data() + offset, size);
    offset += size;
    Frame frame;
    FrameDecoder::Result result;
    while ((result = decoder.Next(&frame)) == FrameDecoder::Result::kFrame) frames.push_back(frame);
    EXPECT_EQ(result, FrameDecoder::Result::kNeedMore) << decoder.error_text();
  }
  return frames;
}

TEST(FrameDecoder, StreamDecodesWhateverItsPieces) {
  struct Case {
    const char* name;
    std::vector<size_t> pieces;
  };
  // The three cases sized around kHeaderSize cut the stream just before, exactly at and just after
  // a header's end. A decoder that takes the length too early or too late would misplace the
  // payload at these cuts.
  const Case cases[] = {
      {"one byte at a time", {1}},
      {"two bytes", {2}},
      {"seven bytes", {7}},
      {"a header's worth", {kHeaderSize}},
      {"one short of a header", {kHeaderSize - 1}},
      {"one over a header", {kHeaderSize + 1}},
      {"uneven", {3, 11, 1, 40, 2, 500}},
      {"all at once", {1u << 20}},
  };
  // Each side's frames go to a decoder built for that sender, since a decoder refuses kinds that
  // only the other side sends.
  for (const Peer sender : {Peer::kClient, Peer::kServer}) {
    const std::vector<Frame> sent = test::SentBy(sender);
    const std::string bytes = StreamOf(sent);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (sender == Peer::kClient ? ", client" : ", server"));
      FrameDecoder decoder(sender);
      const std::vector<Frame> got = DecodeInPieces(decoder, bytes, c.pieces);
      // ASSERT stops this case on a count mismatch before got[i] could be read past its end.
      ASSERT_EQ(got.size(), sent.size());
      for (size_t i = 0; i < sent.size(); ++i) EXPECT_TRUE(got[i] == sent[i]) << "frame " << i;
      // Nothing left buffered after the last piece shows that every byte of the stream went into a
      // frame.
      EXPECT_EQ(decoder.buffered(), 0u);
      EXPECT_FALSE(decoder.failed());
    }
  }
}

TEST(FrameDecoder, StreamDecodesWhereverItIsCutInTwo) {
  const std::vector<Frame> sent = test::SentBy(Peer::kServer);
  const std::string bytes = StreamOf(sent);
  // The cut runs from 0 up to the whole size, inclusive. A cut of 0 becomes a first piece of 1 so
  // no empty Feed is made. The second piece, the whole stream's size, is clipped to what is left,
  // so the rest arrives at once.
  for (size_t cut = 0; cut <= bytes.size(); ++cut) {
    SCOPED_TRACE(cut);
    FrameDecoder decoder(Peer::kServer);
    const std::vector<Frame> got =
        DecodeInPieces(decoder, bytes, {std::max<size_t>(cut, 1), bytes.size()});
    ASSERT_EQ(got.size(), sent.size());
    EXPECT_TRUE(got == sent);
  }
}

TEST(FrameDecoder, IncompleteFrameWaitsAndHoldsItsBytes) {
  const std::string bytes = StreamOf({{1, Heartbeat{}}, {0, Leave{"M", "G"}}});
  FrameDecoder decoder(Peer::kClient);
  // All but the last byte is fed, so the heartbeat is whole and the leave lacks one byte.
  decoder.Feed(bytes.data(), bytes.size() - 1);
  Frame frame;
  EXPECT_EQ(decoder.Next(&frame), FrameDecoder::Result::kFrame);
  EXPECT_EQ(decoder.Next(&frame), FrameDecoder::Result::kNeedMore);
  // Asking a second time shows that a kNeedMore answer consumes nothing and changes nothing.
  EXPECT_EQ(decoder.Next(&frame), FrameDecoder::Result::kNeedMore);
  // A heartbeat carries no payload (a heartbeat with one is refused below), so the first frame is
  // exactly kHeaderSize bytes. buffered() therefore counts only the incomplete leave's bytes still
  // held.
  EXPECT_EQ(decoder.buffered(), bytes.size() - 1 - kHeaderSize);
  decoder.Feed(bytes.data() + bytes.size() - 1, 1);
  ASSERT_EQ(decoder.Next(&frame), FrameDecoder::Result::kFrame);
  EXPECT_TRUE(frame == (Frame{0, Leave{"M", "G"}}));
}

// A header announcing the largest payload allowed is waited for, not refused.
TEST(FrameDecoder, LengthOfExactlyTheLimitIsWaitedFor) {
  // A header alone, announcing exactly kMaxPayload bytes. Kind 4 is a completion, which a server
  // may send (a client's is refused below), so only the length is on trial.
  const std::string header = test::Header(kMaxPayload, 4, 1);
  FrameDecoder decoder(Peer::kServer);
  decoder.Feed(header.data(), header.size());
  Frame frame;
  EXPECT_EQ(decoder.Next(&frame), FrameDecoder::Result::kNeedMore);
  // Together with the kMaxPayload + 1 refusal below, this places the limit: equal passes, one more
  // fails.
  EXPECT_FALSE(decoder.failed());
}

// One input that must be refused: the side whose decoder reads it, its bytes, the FrameError
// expected, and a piece of text that error_text() must contain.
struct Refusal {
  const char* name;
  Peer sender;
  std::string bytes;
  FrameError error;
  const char* error_part;
};

std::vector<Refusal> Refusals() {
  using test::Bytes;
  using test::Header;
  using test::RawFrame;
  // A request "x" to service "S"; a hello for version 1 from a nameless client.
  const std::string call_payload = Bytes({2, 0, 1, 'S', 0, 1, 0, 0, 0, 1, 'x'});
  const std::string hello_payload = "OKPA" + Bytes({0, 1, 0, 1, 0, 0, 0x03, 0xe8, 0, 0});
  // The text request is refused as too large: its first four bytes, read as a header's length, are
  // over the limit, so the decoder never waits for a payload.
  return {
      // Judged on the header alone: the payload never comes.
      {"length over the limit", Peer::kClient, Header(kMaxPayload + 1, 3, 1), FrameError::kTooLarge,
       "16777217"},
      {"length of 4 GiB", Peer::kServer, Header(0xFFFFFFFFu, 8, 0), FrameError::kTooLarge, "limit"},
      {"another protocol's request", Peer::kClient, "GET / HTTP/1.1\r\n\r\n", FrameError::kTooLarge,
       "limit"},
      {"kind 0", Peer::kClient, Header(0, 0, 0), FrameError::kUnknownKind, "kind 0"},
      {"kind 12", Peer::kServer, Header(0, 12, 0), FrameError::kUnknownKind, "kind 12"},
      {"kind 255", Peer::kClient, Header(4, 255, 0), FrameError::kUnknownKind, "kind 255"},
      {"completion from a client", Peer::kClient, Header(3, 4, 1), FrameError::kUnexpectedKind,
       "completion"},
      {"call from a server", Peer::kServer, Header(3, 3, 1), FrameError::kUnexpectedKind, "call"},
      // The payload against its kind's layout.
      {"call payload cut short", Peer::kClient, RawFrame(3, 1, call_payload.substr(0, 10)),
       FrameError::kBadLayout, "1 bytes needed, 0 left"},
      {"call payload with a byte after it", Peer::kClient, RawFrame(3, 1, call_payload + "z"),
       FrameError::kBadLayout, "1 bytes after"},
      {"heartbeat with a payload", Peer::kClient, RawFrame(9, 1, "x"), FrameError::kBadLayout,
       "bytes after"},
      {"text length past the payload", Peer::kClient, RawFrame(7, 0, Bytes({0xff, 0xff, 'a', 'b'})),
       FrameError::kBadLayout, "65535 bytes"},
      {"empty hello", Peer::kClient, RawFrame(1, 0, ""), FrameError::kBadLayout, "magic"},
      {"hello of another protocol", Peer::kClient, RawFrame(1, 0, "OKPB" + hello_payload.substr(4)),
       FrameError::kBadLayout, "not this protocol"},
      {"flag of 2", Peer::kServer, RawFrame(6, 1, Bytes({2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})),
       FrameError::kBadLayout, "not 0 or 1"},
      {"call without cookie", Peer::kClient, RawFrame(3, 0, call_payload), FrameError::kBadLayout,
       "cookie 0"},
      {"hello with a cookie", Peer::kClient, RawFrame(1, 9, hello_payload), FrameError::kBadLayout,
       "cookie 9"},
      {"unknown operation", Peer::kClient, RawFrame(3, 1, "\x09" + call_payload.substr(1)),
       FrameError::kBadLayout, "operation 9"},
      {"push of sequence 0", Peer::kServer,
       RawFrame(8, 0, Bytes({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 1, 0, 0, 0, 0})),
       FrameError::kBadLayout, "sequence 0"},
  };
}

TEST(FrameDecoder, RefusedFrameFailsTheDecoderForGood) {
  const std::string good = StreamOf({{1, Heartbeat{}}});
  const std::string good_from_server = StreamOf({{1, HeartbeatAnswer{}}});
  for (const Refusal& r : Refusals()) {
    SCOPED_TRACE(r.name);
    // The good frame must be one the refusal's sender may send: a heartbeat from a client, a
    // heartbeat answer from a server.
    const std::string& before = r.sender == Peer::kClient ? good : good_from_server;
    FrameDecoder decoder(r.sender);
    // The good frame and the refused bytes arrive in one Feed, so the decoder must split them
    // itself.
    const std::string bytes = before + r.bytes;
    decoder.Feed(bytes.data(), bytes.size());
    Frame frame;
    EXPECT_EQ(decoder.Next(&frame), FrameDecoder::Result::kFrame);  // what came before stands
    EXPECT_EQ(decoder.Next(&frame), FrameDecoder::Result::kFailed);
    EXPECT_EQ(decoder.error(), r.error);
    // Only a piece of the message is matched, so the rest of its wording may change.
    EXPECT_NE(decoder.error_text().find(r.error_part), std::string::npos) << decoder.error_text();
    // Nothing read afterwards is believed, however good.
    decoder.Feed(before.data(), before.size());
    EXPECT_EQ(decoder.Next(&frame), FrameDecoder::Result::kFailed);
    EXPECT_EQ(decoder.error(), r.error);
    // After the failure the decoder holds none of the bytes fed to it, not even the good frame fed
    // just above.
    EXPECT_EQ(decoder.buffered(), 0u);
  }
}

// The same refusals arriving a byte at a time: each is found once its bytes are in, never
// by reading beyond them.
TEST(FrameDecoder, RefusalIsFoundWhenItsBytesArriveOneByOne) {
  for (const Refusal& r : Refusals()) {
    SCOPED_TRACE(r.name);
    FrameDecoder decoder(r.sender);
    Frame frame;
    FrameDecoder::Result result = FrameDecoder::Result::kNeedMore;
    // The loop stops at the first answer that is not kNeedMore, so the refusal must come by the
    // refused input's last byte. Refusals judged on the header fail once the header is in, even
    // though their payload never arrives. A kFrame would also end the loop and then fail the check
    // below.
    for (size_t i = 0; i < r.bytes.size() && result == FrameDecoder::Result::kNeedMore; ++i) {
      decoder.Feed(&r.bytes[i], 1);
      result = decoder.Next(&frame);
    }
    EXPECT_EQ(result, FrameDecoder::Result::kFailed);
    EXPECT_EQ(decoder.error(), r.error);
  }
}

}  // namespace
}  // namespace okapa::protocol
