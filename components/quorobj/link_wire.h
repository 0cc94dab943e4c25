#pragma once
// What the network channel's bytes pass through between its frames and its socket: nothing
// for tcp://, a TLS session for tls://. The channel writes frames to it and feeds it what the
// socket read; it says what to put on the socket. A failure ends the connection for good; a
// new connection takes a new wire. One thread at a time (the channel's io thread).

#include <memory>
#include <string>

#include "channel_address.h"

namespace okapa::quorobj {

class LinkWire {
 public:
  virtual ~LinkWire() = default;

  // Null with *error set when the wire cannot be made (an unreadable CA file).
  static std::unique_ptr<LinkWire> For(const ChannelAddress& address, std::string* error);

  // Appends to *raw the first bytes to send (a TLS handshake's opening); false with *error.
  virtual bool Start(std::string* raw, std::string* error) = 0;
  // Whether frames may go: at once for a plain wire, after the handshake for TLS.
  virtual bool ready() const = 0;
  // Takes bytes the socket read: *raw gets what to send back, *plain the bytes of frames.
  virtual bool Receive(const char* data, size_t size, std::string* raw, std::string* plain,
                       std::string* error) = 0;
  // Frames' bytes to what goes on the socket; only once ready().
  virtual bool Send(const std::string& plain, std::string* raw, std::string* error) = 0;
  // The polite end, if the wire has one; nothing is sent after it.
  virtual void Close(std::string* raw) = 0;
};

}  // namespace okapa::quorobj
