/*
 * Turns a byte stream that arrives in pieces into whole frames. Feed appends to one buffer, and
 * Next cuts frames from it. Next reads the header (32-bit length, 8-bit kind and 32-bit cookie,
 * big-endian through PayloadReader) and checks length, kind and sender before waiting for the
 * payload. It then hands the payload to DecodePayload. start_ marks the first byte not yet given
 * out: Next advances it and Feed compacts it away. Every refusal goes through Fail, after which
 * Feed ignores input and Next keeps answering kFailed.
 */
#include "protocol/frame_decoder.h"

#include <string_view>
#include <utility>

#include "protocol/payload_io.h"

namespace okapa::protocol {

void FrameDecoder::Feed(const char* data, size_t size) {
  // An empty feed returns before compacting, so it leaves the buffer as it was.
  if (failed() || size == 0) return;
  // The bytes already given out are dropped before the buffer grows, so it holds at most one
  // frame and what came after it.
  if (start_ > 0) {
    buffer_.erase(0, start_);
    start_ = 0;
  }
  buffer_.append(data, size);
}

FrameDecoder::Result FrameDecoder::Next(Frame* frame) {
  if (failed()) return Result::kFailed;
  const std::string_view pending = std::string_view(buffer_).substr(start_);
  if (pending.size() < kHeaderSize) return Result::kNeedMore;

  PayloadReader header(pending.substr(0, kHeaderSize));
  uint32_t length = 0;
  uint8_t kind = 0;
  uint32_t cookie = 0;
  header.U32("length", &length);
  header.U8("kind", &kind);
  header.U32("cookie", &cookie);

  // The length is judged from the header bytes alone: a header announcing 0xFFFFFFFF is refused
  // before any payload byte is held. Because this check comes first, an oversized frame of an
  // unknown kind reports kTooLarge.
  if (length > kMaxPayload) {
    return Fail(FrameError::kTooLarge,
                std::string(KindName(kind)) + " frame of " + std::to_string(length) +
                    " payload bytes, over the limit of " + std::to_string(kMaxPayload));
  }
  if (!IsKnownKind(kind)) {
    return Fail(FrameError::kUnknownKind, "unknown frame kind " + std::to_string(kind));
  }
  if (!IsSentBy(kind, sender_)) {
    return Fail(FrameError::kUnexpectedKind, std::string(KindName(kind)) + " frame from the " +
                                                 (sender_ == Peer::kClient ? "client" : "server") +
                                                 ", which never sends one");
  }
  // pending.size() is at least kHeaderSize here, so the subtraction cannot wrap.
  if (pending.size() - kHeaderSize < length) return Result::kNeedMore;

  std::string text;
  const FrameError error =
      DecodePayload(kind, cookie, pending.substr(kHeaderSize, length), frame, &text);
  if (error != FrameError::kNone) return Fail(error, std::move(text));
  // start_ moves only after a successful decode. For example, with 30 bytes buffered and a 20-byte
  // frame, start_ becomes 20 and the next call sees the remaining 10 bytes.
  start_ += kHeaderSize + length;
  // Once every byte has been given out, the buffer is reset, so the next Feed has nothing to
  // erase.
  if (start_ == buffer_.size()) {
    buffer_.clear();
    start_ = 0;
  }
  return Result::kFrame;
}

FrameDecoder::Result FrameDecoder::Fail(FrameError error, std::string text) {
  error_ = error;
  error_text_ = std::move(text);
  // A failed decoder keeps nothing of the stream it no longer reads.
  buffer_.clear();
  // shrink_to_fit also gives back the buffer's capacity, not only its contents.
  buffer_.shrink_to_fit();
  start_ = 0;
  return Result::kFailed;
}

}  // namespace okapa::protocol
