// The socket headers come before the system header, which would otherwise pull in the old
// socket interface.
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
// clang-format on

#include <string>

#include "platform/socket.h"

namespace okapa::platform {
namespace {

constexpr intptr_t kNoSocket = static_cast<intptr_t>(INVALID_SOCKET);

// The socket library is started once for the process and left running: sockets may be in use
// until the very end, and the system releases it with the process.
bool StartSockets(Status* error) {
  // The result of WSAStartup is stored in a function-local static, so the lambda runs only on the
  // first call. A failed start is remembered too: every later call reports the same code without
  // trying again.
  static const int started = [] {
    WSADATA data{};
    return WSAStartup(MAKEWORD(2, 2), &data);
  }();
  if (started == 0) return true;
  *error =
      Status::Fail(static_cast<uint32_t>(started), "WSAStartup failed: " + std::to_string(started));
  return false;
}

// WSAGetLastError is read here, so Failure must be called straight after the failing socket call,
// before another call can overwrite the code. The text reads like "select failed: WSA error
// <code>", and the same code becomes the Status number.
Status Failure(const char* step) {
  const int code = WSAGetLastError();
  return Status::Fail(static_cast<uint32_t>(code),
                      std::string(step) + " failed: WSA error " + std::to_string(code));
}

SOCKET Raw(intptr_t socket) { return static_cast<SOCKET>(socket); }

// Non-blocking (every wait is a select with a bound), not inherited by child processes, and
// without Nagle's delay where it matters.
bool Prepare(SOCKET socket) {
  u_long on = 1;
  if (ioctlsocket(socket, FIONBIO, &on) != 0) return false;
  // The result is not checked, so Prepare succeeds whenever the switch to non-blocking mode
  // succeeds.
  SetHandleInformation(reinterpret_cast<HANDLE>(socket), HANDLE_FLAG_INHERIT, 0);
  return true;
}

void NoDelay(SOCKET socket) {
  BOOL on = TRUE;
  setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof(on));
}

// kDone when the socket is ready for reading / writing, or has failed (a failed connect shows
// in the exception set).
IoOutcome Wait(SOCKET socket, bool write, int timeout_ms, Status* error) {
  fd_set ready;
  fd_set failed;
  FD_ZERO(&ready);
  FD_ZERO(&failed);
  FD_SET(socket, &ready);
  FD_SET(socket, &failed);
  // A negative timeout becomes a poll that does not wait. For example, 2500 ms becomes {2 s,
  // 500000 us}.
  if (timeout_ms < 0) timeout_ms = 0;
  timeval limit{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
  // Winsock ignores the first argument of select. The socket goes in the read set or the write
  // set, and always in the exception set.
  const int count = select(0, write ? nullptr : &ready, write ? &ready : nullptr, &failed, &limit);
  // A positive count also covers the exception set, so kDone can mean the socket failed. Callers
  // learn the truth from the next call: SO_ERROR after a connect, or the error from recv or send.
  if (count > 0) return IoOutcome::kDone;
  if (count == 0) return IoOutcome::kTimedOut;
  *error = Failure("select");
  return IoOutcome::kFailed;
}

// These codes mean the other end reset or closed the link, so callers see kPeerClosed instead of
// kFailed.
bool IsPeerGone(int code) {
  return code == WSAECONNRESET || code == WSAECONNABORTED || code == WSAESHUTDOWN ||
         code == WSAENETRESET;
}

sockaddr_in Loopback(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

}  // namespace

TcpConnection::TcpConnection(Native socket) : socket_(socket) {}

TcpConnection::~TcpConnection() {
  if (socket_ != kNoSocket) closesocket(Raw(socket_));
}

std::unique_ptr<TcpConnection> TcpConnection::ConnectLoopback(uint16_t port, int timeout_ms,
                                                              Status* error) {
  if (!StartSockets(error)) return nullptr;
  const SOCKET raw = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (raw == INVALID_SOCKET) {
    *error = Failure("socket");
    return nullptr;
  }
  // The raw socket is wrapped before any step that can fail, so each early return below closes it
  // through the destructor.
  auto connection = std::make_unique<TcpConnection>(static_cast<Native>(raw));
  if (!Prepare(raw)) {
    *error = Failure("ioctlsocket");
    return nullptr;
  }
  NoDelay(raw);
  const sockaddr_in address = Loopback(port);
  // A non-blocking connect normally fails with WSAEWOULDBLOCK while it is still in progress. An
  // immediate success skips the wait altogether.
  if (connect(raw, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    if (WSAGetLastError() != WSAEWOULDBLOCK) {
      *error = Failure("connect");
      return nullptr;
    }
    // The socket becomes writable once the connect completes. A refused connect also returns
    // kDone, through the exception set, which is why SO_ERROR is read next.
    IoOutcome waited = connection->WaitWritable(timeout_ms, error);
    if (waited == IoOutcome::kTimedOut) {
      *error = Status::Fail(WSAETIMEDOUT, "connect timed out");
      return nullptr;
    }
    // This is kFailed, and *error was already filled in by Wait.
    if (waited != IoOutcome::kDone) return nullptr;
    int code = 0;
    int size = sizeof(code);
    if (getsockopt(raw, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&code), &size) != 0 ||
        code != 0) {
      // The socket's own connect error is put back as the last error, so Failure reports it. If
      // getsockopt itself failed, code is still 0 and getsockopt's error is reported instead.
      if (code != 0) WSASetLastError(code);
      *error = Failure("connect");
      return nullptr;
    }
  }
  *error = Status::Ok();
  return connection;
}

IoOutcome TcpConnection::WaitReadable(int timeout_ms, Status* error) {
  return Wait(Raw(socket_), false, timeout_ms, error);
}

IoOutcome TcpConnection::WaitWritable(int timeout_ms, Status* error) {
  return Wait(Raw(socket_), true, timeout_ms, error);
}

IoOutcome TcpConnection::Receive(char* buffer, size_t capacity, int timeout_ms, size_t* received,
                                 Status* error) {
  *received = 0;
  IoOutcome waited = WaitReadable(timeout_ms, error);
  if (waited != IoOutcome::kDone) return waited;
  // recv takes an int length, so the capacity is clamped to INT_MAX rather than wrapping to a
  // negative number. A caller with a larger buffer receives the rest on later calls.
  const int want = capacity > 0x7fffffff ? 0x7fffffff : static_cast<int>(capacity);
  const int got = recv(Raw(socket_), buffer, want, 0);
  if (got > 0) {
    *received = static_cast<size_t>(got);
    return IoOutcome::kDone;
  }
  // recv returns 0 when the peer has shut down its sending side in an orderly way.
  if (got == 0) return IoOutcome::kPeerClosed;
  const int code = WSAGetLastError();
  // A would-block after a successful wait is reported as a timeout, so the caller simply tries
  // again.
  if (code == WSAEWOULDBLOCK || code == WSAEINTR) return IoOutcome::kTimedOut;
  if (IsPeerGone(code)) return IoOutcome::kPeerClosed;
  *error = Failure("recv");
  return IoOutcome::kFailed;
}

IoOutcome TcpConnection::Send(const char* data, size_t size, int timeout_ms, size_t* sent,
                              Status* error) {
  *sent = 0;
  IoOutcome waited = WaitWritable(timeout_ms, error);
  if (waited != IoOutcome::kDone) return waited;
  // The same INT_MAX clamp as in Receive applies here. A partial count in *sent tells the caller
  // to send the remainder.
  const int want = size > 0x7fffffff ? 0x7fffffff : static_cast<int>(size);
  const int put = send(Raw(socket_), data, want, 0);
  if (put > 0) {
    *sent = static_cast<size_t>(put);
    return IoOutcome::kDone;
  }
  const int code = WSAGetLastError();
  if (put < 0 && (code == WSAEWOULDBLOCK || code == WSAEINTR)) return IoOutcome::kTimedOut;
  if (put < 0 && IsPeerGone(code)) return IoOutcome::kPeerClosed;
  *error = Failure("send");
  return IoOutcome::kFailed;
}

// This closes only our sending side. After the buffered data drains, the peer's recv returns 0,
// and this side can still receive.
void TcpConnection::ShutdownSend() { shutdown(Raw(socket_), SD_SEND); }

TcpListener::TcpListener(Native socket, uint16_t port) : socket_(socket), port_(port) {}

TcpListener::~TcpListener() {
  if (socket_ != kNoSocket) closesocket(Raw(socket_));
}

std::unique_ptr<TcpListener> TcpListener::ListenLoopback(Status* error) {
  if (!StartSockets(error)) return nullptr;
  const SOCKET raw = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (raw == INVALID_SOCKET) {
    *error = Failure("socket");
    return nullptr;
  }
  // The port is 0 until getsockname, below, reports the one that bind picked.
  auto listener = std::make_unique<TcpListener>(static_cast<Native>(raw), 0);
  if (!Prepare(raw)) {
    *error = Failure("ioctlsocket");
    return nullptr;
  }
  // No other program may bind the same port over ours.
  BOOL exclusive = TRUE;
  setsockopt(raw, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
             sizeof(exclusive));
  // Port 0 lets the system choose a free loopback port, which is then read back and stored in
  // port_.
  sockaddr_in address = Loopback(0);
  if (bind(raw, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    *error = Failure("bind");
    return nullptr;
  }
  // SOMAXCONN lets the system choose the largest backlog it allows.
  if (listen(raw, SOMAXCONN) != 0) {
    *error = Failure("listen");
    return nullptr;
  }
  int size = sizeof(address);
  if (getsockname(raw, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    *error = Failure("getsockname");
    return nullptr;
  }
  listener->port_ = ntohs(address.sin_port);
  *error = Status::Ok();
  return listener;
}

std::unique_ptr<TcpConnection> TcpListener::Accept(int timeout_ms, Status* error) {
  *error = Status::Ok();
  // On a timeout this returns null with *error still Ok. Only a select failure sets an error, so
  // callers tell a timeout from a failure by the status.
  if (Wait(Raw(socket_), false, timeout_ms, error) != IoOutcome::kDone) return nullptr;
  const SOCKET raw = accept(Raw(socket_), nullptr, nullptr);
  if (raw == INVALID_SOCKET) {
    // A client that gave up between the wait and the accept is no fault of the listener.
    const int code = WSAGetLastError();
    // These cases also return null with an Ok status, the same as a timeout.
    if (code == WSAEWOULDBLOCK || code == WSAECONNRESET || code == WSAEINTR) return nullptr;
    *error = Failure("accept");
    return nullptr;
  }
  auto connection = std::make_unique<TcpConnection>(static_cast<Native>(raw));
  // An accepted socket gets the same non-blocking, non-inherited and no-delay setup as a
  // connecting one.
  if (!Prepare(raw)) {
    *error = Failure("ioctlsocket");
    return nullptr;
  }
  NoDelay(raw);
  return connection;
}

}  // namespace okapa::platform
