#pragma once
// TCP over the loopback interface: a listener on an ephemeral port of 127.0.0.1 and the
// connections it accepts (or that a local client opens). Every wait is bounded by a time-out,
// so that a caller can look at its own stop flag between waits and never hangs on a peer that
// neither talks nor hangs up.
//
// Handles are owned: destroying a listener or a connection closes its socket. One thread may
// use a connection at a time; different connections and listeners are independent.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/status.h"

namespace okapa::platform {

// What one bounded transfer or wait did. kFailed comes with the platform's error in a Status.
enum class IoOutcome { kDone, kTimedOut, kPeerClosed, kFailed };

// A byte stream, plain or secured. Transfers move at least one byte or report why not.
class ByteStream {
 public:
  virtual ~ByteStream() = default;

  // Waits up to timeout_ms for data and reads what is there, at most capacity bytes:
  // kDone with *received > 0; kTimedOut when nothing came; kPeerClosed at the end of the
  // stream; kFailed with *error set.
  virtual IoOutcome Receive(char* buffer, size_t capacity, int timeout_ms, size_t* received,
                            Status* error) = 0;
  // Waits up to timeout_ms for room and writes part of data: kDone with *sent > 0;
  // kTimedOut when nothing could be written; kPeerClosed or kFailed when the peer is gone.
  virtual IoOutcome Send(const char* data, size_t size, int timeout_ms, size_t* sent,
                         Status* error) = 0;
  // Ends the sending direction: the peer reads the end of the stream after what was sent.
  virtual void ShutdownSend() = 0;
};

// One TCP connection. Its socket is non-blocking; the waits happen inside the transfers.
class TcpConnection : public ByteStream {
 public:
  // The platform's socket, as an integer wide enough for every platform.
  using Native = intptr_t;

  explicit TcpConnection(Native socket);
  ~TcpConnection() override;
  TcpConnection(const TcpConnection&) = delete;
  TcpConnection& operator=(const TcpConnection&) = delete;

  // Connects to 127.0.0.1:port, waiting up to timeout_ms. Null with *error set on failure
  // (nothing listening: the platform's "connection refused").
  static std::unique_ptr<TcpConnection> ConnectLoopback(uint16_t port, int timeout_ms,
                                                        Status* error);

  IoOutcome Receive(char* buffer, size_t capacity, int timeout_ms, size_t* received,
                    Status* error) override;
  IoOutcome Send(const char* data, size_t size, int timeout_ms, size_t* sent,
                 Status* error) override;

  // Waits until the socket can be read (or has hung up) / written: kDone, kTimedOut or
  // kFailed. For layers that drive the socket themselves (TLS).
  IoOutcome WaitReadable(int timeout_ms, Status* error);
  IoOutcome WaitWritable(int timeout_ms, Status* error);

  void ShutdownSend() override;

  Native native() const { return socket_; }

 private:
  Native socket_;
};

// A listening socket on 127.0.0.1, port chosen by the system.
class TcpListener {
 public:
  using Native = intptr_t;

  explicit TcpListener(Native socket, uint16_t port);
  ~TcpListener();
  TcpListener(const TcpListener&) = delete;
  TcpListener& operator=(const TcpListener&) = delete;

  // Null with *error set when no socket can be bound and listened on.
  static std::unique_ptr<TcpListener> ListenLoopback(Status* error);

  uint16_t port() const { return port_; }
  // Waits up to timeout_ms for a client: the connection; null with error->ok() when none
  // came in time; null with a failed *error when the listener is broken.
  std::unique_ptr<TcpConnection> Accept(int timeout_ms, Status* error);

 private:
  Native socket_;
  uint16_t port_;
};

// Sends all of data, each wait bounded by timeout_ms: kDone, or what stopped it.
inline IoOutcome SendAll(ByteStream* stream, const char* data, size_t size, int timeout_ms,
                         Status* error) {
  while (size > 0) {
    size_t sent = 0;
    IoOutcome outcome = stream->Send(data, size, timeout_ms, &sent, error);
    if (outcome != IoOutcome::kDone) return outcome;
    data += sent;
    size -= sent;
  }
  return IoOutcome::kDone;
}

}  // namespace okapa::platform
