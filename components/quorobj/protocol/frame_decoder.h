#pragma once
// Turns the bytes of one connection, in whatever pieces they arrive, into whole frames. The
// first refused frame (over the size limit, of an unknown kind or one its sender never sends,
// or with a payload that does not match its kind) fails the decoder for good: the connection
// it reads must be closed, since nothing after a broken frame can be trusted to start a frame.
// A frame's length is judged as soon as its header is in, so a peer announcing 4 GiB is
// refused without the decoder waiting for, or holding, its payload.
// REQUIRES: external synchronization (one connection's reader owns it).

#include <cstddef>
#include <string>

#include "protocol/frame.h"

namespace okapa::protocol {

class FrameDecoder {
 public:
  enum class Result { kFrame, kNeedMore, kFailed };

  // sender: the side whose frames this decoder reads.
  explicit FrameDecoder(Peer sender) : sender_(sender) {}

  // Takes the next bytes of the stream; ignored once failed.
  void Feed(const char* data, size_t size);
  // The next whole frame into *frame (kFrame); kNeedMore until more bytes are fed; kFailed
  // from the first refusal on, with error() and error_text() saying why.
  Result Next(Frame* frame);

  bool failed() const { return error_ != FrameError::kNone; }
  FrameError error() const { return error_; }
  const std::string& error_text() const { return error_text_; }
  // Bytes fed and not yet given out as frames.
  size_t buffered() const { return buffer_.size() - start_; }

 private:
  Result Fail(FrameError error, std::string text);

  Peer sender_;
  std::string buffer_;
  size_t start_ = 0;  // where the next frame begins in buffer_
  FrameError error_ = FrameError::kNone;
  std::string error_text_;
};

}  // namespace okapa::protocol
