#pragma once
// A small blocking client of the network protocol for the server's tests: it connects, sends
// frames, and reads the server's frames with every wait bounded. Frames that arrive while it
// waits for another one (pushes during a call) are kept for later reads, in order. And one of
// the admin line, which speaks lines.

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/streambuf.hpp>
#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "protocol/frame.h"
#include "protocol/frame_decoder.h"

namespace okapa::simserver::testing {

// Every wait of a test: long enough for a loaded machine, short enough to fail fast.
constexpr std::chrono::milliseconds kBound{5000};

constexpr char kUserA[] = "A123456789";
constexpr char kUserB[] = "B223456789";
constexpr char kPassword[] = "okapa1234";
constexpr char kAccountA[] = "9801-1234567";  // A's stock account, group GRP-S-A123456789
constexpr char kAccountB[] = "9801-2222222";  // B's stock account, group GRP-S-B223456789
constexpr char kServerS[] = "MSG-S1";
constexpr char kGroupA[] = "GRP-S-A123456789";
constexpr char kGroupB[] = "GRP-S-B223456789";

std::string LoginRequest(const std::string& uid, const std::string& password);
std::string LogoutRequest(const std::string& uid);
// A resting buy of one lot (1000 shares) of 2330 at 210, below its reference price of 229 and
// within the day's limits, for aid: accepted, never filled.
std::string OrderRequest(const std::string& aid);

class TestClient {
 public:
  // Connects to "HOST:PORT"; connected() says whether it could.
  explicit TestClient(const std::string& address);

  bool connected() const { return socket_.is_open(); }
  void SendBytes(const std::string& bytes);
  void Send(const protocol::Frame& frame);

  // The next frame within bound (kept ones first); nullopt on time-out or end of stream.
  std::optional<protocol::Frame> Next(std::chrono::milliseconds bound = kBound);
  // The next frame of the kind of T with cookie (any cookie when 0), keeping the others.
  template <typename T>
  std::optional<T> NextOf(uint32_t cookie = 0, std::chrono::milliseconds bound = kBound);
  // Reads until the server ends the stream, then hangs up: the close frame the server sent
  // before (nullopt if none, or if the stream did not end within bound; ended() tells).
  std::optional<protocol::Close> WaitClosed(std::chrono::milliseconds bound = kBound);
  bool ended() const { return ended_; }

  // An accepted hello, asking for heartbeat_ms.
  bool Hello(uint32_t heartbeat_ms = 1000);
  // A call and its completion (nullopt when none came within kBound).
  std::optional<protocol::Completion> Call(protocol::CallOp op, std::vector<std::string> args);
  std::optional<protocol::Completion> Request(const std::string& document) {
    return Call(protocol::CallOp::kRequest, {document});
  }
  // Logs uid in; true when the answer grants it.
  bool Login(const std::string& uid);
  std::optional<protocol::Joined> Join(const std::string& msg_id, const std::string& group,
                                       bool replay = false, uint64_t after = 0);

 private:
  // Reads one frame from the socket into kept_; false on time-out or end of stream.
  bool ReadFrame(std::chrono::steady_clock::time_point deadline);

  asio::io_context io_;
  asio::ip::tcp::socket socket_;
  protocol::FrameDecoder decoder_{protocol::Peer::kServer};
  std::deque<protocol::Frame> kept_;
  bool ended_ = false;
  uint32_t next_cookie_ = 1;
};

// A connection speaking the admin line: lines out, lines in, every wait bounded.
class AdminClient {
 public:
  // Connects to "HOST:PORT"; connected() says whether it could.
  explicit AdminClient(const std::string& address);
  bool connected() const { return socket_.is_open(); }
  void Send(const std::string& text);
  // The next line without its line feed; nullopt at the end of the stream or after kBound.
  std::optional<std::string> Line();
  // Whether the server ended the stream, nothing more coming before it, within kBound.
  bool WaitEnded() { return !Line() && ended_; }

 private:
  asio::io_context io_;
  asio::ip::tcp::socket socket_;
  asio::streambuf in_;
  bool ended_ = false;
};

template <typename T>
std::optional<T> TestClient::NextOf(uint32_t cookie, std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  size_t seen = 0;
  for (;;) {
    for (; seen < kept_.size(); ++seen) {
      if (const T* body = std::get_if<T>(&kept_[seen].body)) {
        if (cookie != 0 && kept_[seen].cookie != cookie) continue;
        T found = *body;
        kept_.erase(kept_.begin() + static_cast<long>(seen));
        return found;
      }
    }
    if (!ReadFrame(deadline)) return std::nullopt;
  }
}

}  // namespace okapa::simserver::testing
