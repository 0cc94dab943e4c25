/*
 * Wraps loopback TCP sockets. ConnectLoopback, ListenLoopback and Accept create descriptors that
 * Prepare makes non-blocking and close-on-exec. Receive, Send and Accept first poll with a bound
 * through Wait, then make one system call. Outcomes tell apart done, timed out, peer closed and
 * failed; in Receive and Send only kFailed fills *error from errno. Each object owns its
 * descriptor and closes it when destroyed, so the early returns after make_unique close the
 * socket.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/socket.h"

namespace okapa::platform {
namespace {

// The value the destructors skip; every descriptor stored here comes from a successful socket or
// accept.
constexpr intptr_t kNoSocket = -1;

// errno is read at once, before strerror or string building can change it; the code becomes the
// Status number.
Status Failure(const char* step) {
  const int code = errno;
  return Status::Fail(static_cast<uint32_t>(code), std::string(step) + ": " + std::strerror(code));
}

// Non-blocking (every wait is a poll with a bound), not inherited by child programs, and
// without Nagle's delay: requests and replies are written whole.
bool Prepare(int fd) {
  // Flags are read first so O_NONBLOCK is added to the existing status flags instead of replacing
  // them.
  const int flags = fcntl(fd, F_GETFL, 0);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return false;
  if (fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) return false;
  return true;
}

void NoDelay(int fd) {
  int on = 1;
  // The result is ignored: without the option small writes are only delayed, not lost.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
}

// kDone when one of events (or a hang-up or error) is pending.
IoOutcome Wait(int fd, short events, int timeout_ms, Status* error) {
  pollfd entry{};
  entry.fd = fd;
  entry.events = events;
  // A negative timeout becomes 0, a single check, not poll's endless wait; e.g. timeout_ms -5
  // polls once and gives kTimedOut when nothing is pending.
  const int ready = poll(&entry, 1, timeout_ms < 0 ? 0 : timeout_ms);
  if (ready > 0) return IoOutcome::kDone;
  // An interrupted poll is reported as a timeout, not a failure.
  if (ready == 0 || errno == EINTR) return IoOutcome::kTimedOut;
  *error = Failure("poll");
  return IoOutcome::kFailed;
}

// Teardowns by the other side; Receive and Send report them as kPeerClosed, not kFailed.
bool IsPeerGone(int code) { return code == ECONNRESET || code == EPIPE || code == ECONNABORTED; }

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
  if (socket_ != kNoSocket) close(static_cast<int>(socket_));
}

std::unique_ptr<TcpConnection> TcpConnection::ConnectLoopback(uint16_t port, int timeout_ms,
                                                              Status* error) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) {
    *error = Failure("socket");
    return nullptr;
  }
  // Created before the checks so every early return below closes fd through the destructor.
  auto connection = std::make_unique<TcpConnection>(fd);
  if (!Prepare(fd)) {
    *error = Failure("fcntl");
    return nullptr;
  }
  NoDelay(fd);
  const sockaddr_in address = Loopback(port);
  // A non-blocking connect usually answers EINPROGRESS; its result is known once the socket turns
  // writable.
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    if (errno != EINPROGRESS) {
      *error = Failure("connect");
      return nullptr;
    }
    IoOutcome waited = connection->WaitWritable(timeout_ms, error);
    if (waited == IoOutcome::kTimedOut) {
      *error = Status::Fail(ETIMEDOUT, "connect: timed out");
      return nullptr;
    }
    // kFailed: Wait has already filled *error from poll.
    if (waited != IoOutcome::kDone) return nullptr;
    int code = 0;
    socklen_t size = sizeof(code);
    // SO_ERROR holds the pending connect's result, e.g. ECONNREFUSED when nothing listens on port;
    // it is copied into errno so Failure reports it.
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &code, &size) != 0 || code != 0) {
      if (code != 0) errno = code;
      *error = Failure("connect");
      return nullptr;
    }
  }
  *error = Status::Ok();
  return connection;
}

IoOutcome TcpConnection::WaitReadable(int timeout_ms, Status* error) {
  return Wait(static_cast<int>(socket_), POLLIN, timeout_ms, error);
}

IoOutcome TcpConnection::WaitWritable(int timeout_ms, Status* error) {
  return Wait(static_cast<int>(socket_), POLLOUT, timeout_ms, error);
}

IoOutcome TcpConnection::Receive(char* buffer, size_t capacity, int timeout_ms, size_t* received,
                                 Status* error) {
  *received = 0;
  IoOutcome waited = WaitReadable(timeout_ms, error);
  if (waited != IoOutcome::kDone) return waited;
  // One recv of at most capacity bytes; fewer than capacity is a normal result.
  const ssize_t got = recv(static_cast<int>(socket_), buffer, capacity, 0);
  if (got > 0) {
    *received = static_cast<size_t>(got);
    return IoOutcome::kDone;
  }
  // Zero bytes from recv is an orderly close by the peer.
  if (got == 0) return IoOutcome::kPeerClosed;
  // The readiness poll reported may not hold by the time of the read; no data yet counts as a
  // timeout, not an error.
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return IoOutcome::kTimedOut;
  if (IsPeerGone(errno)) return IoOutcome::kPeerClosed;
  *error = Failure("recv");
  return IoOutcome::kFailed;
}

IoOutcome TcpConnection::Send(const char* data, size_t size, int timeout_ms, size_t* sent,
                              Status* error) {
  *sent = 0;
  IoOutcome waited = WaitWritable(timeout_ms, error);
  if (waited != IoOutcome::kDone) return waited;
  // MSG_NOSIGNAL: a peer that hung up is an error to report, not a signal that ends the
  // process.
  const ssize_t put = send(static_cast<int>(socket_), data, size, MSG_NOSIGNAL);
  // send may take only part of size; *sent tells how much went.
  if (put > 0) {
    *sent = static_cast<size_t>(put);
    return IoOutcome::kDone;
  }
  if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
    return IoOutcome::kTimedOut;
  }
  if (put < 0 && IsPeerGone(errno)) return IoOutcome::kPeerClosed;
  *error = Failure("send");
  return IoOutcome::kFailed;
}

// Half-close: the peer reads end-of-stream while this side can still receive.
void TcpConnection::ShutdownSend() { shutdown(static_cast<int>(socket_), SHUT_WR); }

TcpListener::TcpListener(Native socket, uint16_t port) : socket_(socket), port_(port) {}

TcpListener::~TcpListener() {
  if (socket_ != kNoSocket) close(static_cast<int>(socket_));
}

std::unique_ptr<TcpListener> TcpListener::ListenLoopback(Status* error) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) {
    *error = Failure("socket");
    return nullptr;
  }
  auto listener = std::make_unique<TcpListener>(fd, 0);
  if (!Prepare(fd)) {
    *error = Failure("fcntl");
    return nullptr;
  }
  // Port 0 asks the system for any free port.
  sockaddr_in address = Loopback(0);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    *error = Failure("bind");
    return nullptr;
  }
  if (listen(fd, SOMAXCONN) != 0) {
    *error = Failure("listen");
    return nullptr;
  }
  socklen_t size = sizeof(address);
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    *error = Failure("getsockname");
    return nullptr;
  }
  // The port the system picked, in host order, is what a client passes to ConnectLoopback.
  listener->port_ = ntohs(address.sin_port);
  *error = Status::Ok();
  return listener;
}

std::unique_ptr<TcpConnection> TcpListener::Accept(int timeout_ms, Status* error) {
  *error = Status::Ok();
  // Ok was stored first, so a timeout returns null with an Ok status, telling it apart from a poll
  // failure.
  if (Wait(static_cast<int>(socket_), POLLIN, timeout_ms, error) != IoOutcome::kDone) {
    return nullptr;
  }
  const int fd = accept(static_cast<int>(socket_), nullptr, nullptr);
  if (fd < 0) {
    // A client that gave up between the poll and the accept is no fault of the listener.
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED) {
      return nullptr;
    }
    *error = Failure("accept");
    return nullptr;
  }
  // The accepted descriptor is prepared the same way as a connected one, with its own flags and
  // no-delay.
  auto connection = std::make_unique<TcpConnection>(fd);
  if (!Prepare(fd)) {
    *error = Failure("fcntl");
    return nullptr;
  }
  NoDelay(fd);
  return connection;
}

}  // namespace okapa::platform
