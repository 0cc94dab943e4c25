// A connection's bytes as the frame decoder reads them. The input's first byte picks the side
// that sent them (its low bit) and how the stream is cut into pieces (the rest of it); the
// other bytes are the stream. Checked on every input:
// - each decoded frame encodes back to exactly the bytes it was read from;
// - the decoder ends in the same state, with the same frames, however the stream was cut;
// - once failed it stays failed, holding nothing.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "protocol/frame.h"
#include "protocol/frame_decoder.h"

namespace {

using okapa::protocol::EncodeFrame;
using okapa::protocol::Frame;
using okapa::protocol::FrameDecoder;
using okapa::protocol::FrameError;
using okapa::protocol::Peer;

struct Outcome {
  std::vector<size_t> frame_sizes;
  FrameDecoder::Result last = FrameDecoder::Result::kNeedMore;
  FrameError error = FrameError::kNone;
};

void Check(bool holds) {
  if (!holds) __builtin_trap();
}

// Feeds stream in pieces of piece bytes (growing by step each time), re-encoding each frame.
Outcome Decode(Peer sender, const std::string& stream, size_t piece, size_t step) {
  FrameDecoder decoder(sender);
  Outcome outcome;
  size_t fed = 0, consumed = 0;
  while (fed < stream.size() && outcome.last != FrameDecoder::Result::kFailed) {
    const size_t size = std::min(piece, stream.size() - fed);
    decoder.Feed(stream.data() + fed, size);
    fed += size;
    piece += step;
    Frame frame;
    while ((outcome.last = decoder.Next(&frame)) == FrameDecoder::Result::kFrame) {
      const size_t end = fed - decoder.buffered();
      std::string bytes, error;
      Check(EncodeFrame(frame, &bytes, &error));
      Check(bytes == stream.substr(consumed, end - consumed));
      outcome.frame_sizes.push_back(end - consumed);
      consumed = end;
    }
  }
  if (outcome.last == FrameDecoder::Result::kFailed) {
    outcome.error = decoder.error();
    Check(!decoder.error_text().empty() && decoder.buffered() == 0);
    decoder.Feed(stream.data(), stream.size());
    Frame frame;
    Check(decoder.Next(&frame) == FrameDecoder::Result::kFailed);
  }
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const Peer sender = (data[0] & 1) ? Peer::kServer : Peer::kClient;
  const size_t piece = ((data[0] >> 1) & 0x0F) + 1;
  const size_t step = data[0] >> 5;
  const std::string stream = okapa::fuzz::Bytes(data + 1, size - 1);

  const Outcome cut = Decode(sender, stream, piece, step);
  const Outcome whole = Decode(sender, stream, stream.size() + 1, 0);
  Check(cut.frame_sizes == whole.frame_sizes);
  Check(cut.last == whole.last && cut.error == whole.error);
  return 0;
}
