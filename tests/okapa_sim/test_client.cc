#include "test_client.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <asio/buffers_iterator.hpp>
#include <asio/connect.hpp>
#include <asio/read_until.hpp>
#include <asio/write.hpp>

#include "server_options.h"

namespace okapa::simserver::testing {

std::string LoginRequest(const std::string& uid, const std::string& password) {
  return "<Request Cmd='1' SubCmd='3'><Parameters Count='3'><P0>0</P0><P1>" + uid + "</P1><P2>" +
         password + "</P2></Parameters></Request>";
}

std::string LogoutRequest(const std::string& uid) {
  return "<Request Cmd='1' SubCmd='4'><Parameters Count='2'><P0>0</P0><P1>" + uid +
         "</P1></Parameters></Request>";
}

std::string OrderRequest(const std::string& aid) {
  return "<Request Cmd='2' SubCmd='1' UseCache='0' ExecDelayTime='0'><AccountsArray Count='1'>"
         "<Account><TradeID>" +
         aid +
         "</TradeID><Type>1</Type></Account></AccountsArray>"
         "<Parameters Count='8' ExCount='0'><P0>20240102</P0><P1>0</P1><P2>0</P2><P3>1</P3>"
         "<P4>2330</P4><P5>1000</P5><P6>0</P6><P7>210</P7></Parameters></Request>";
}

TestClient::TestClient(const std::string& address) : socket_(io_) {
  HostPort where;
  if (!ParseHostPort(address, &where)) return;
  std::error_code error;
  socket_.connect(asio::ip::tcp::endpoint(asio::ip::make_address(where.host), where.port), error);
  if (error) socket_.close();
}

void TestClient::SendBytes(const std::string& bytes) {
  std::error_code error;
  asio::write(socket_, asio::buffer(bytes), error);
}

void TestClient::Send(const protocol::Frame& frame) {
  std::string bytes, error;
  ASSERT_TRUE(protocol::EncodeFrame(frame, &bytes, &error)) << error;
  SendBytes(bytes);
}

bool TestClient::ReadFrame(std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    protocol::Frame frame;
    const auto result = decoder_.Next(&frame);
    if (result == protocol::FrameDecoder::Result::kFrame) {
      kept_.push_back(std::move(frame));
      return true;
    }
    EXPECT_NE(result, protocol::FrameDecoder::Result::kFailed) << decoder_.error_text();
    if (result == protocol::FrameDecoder::Result::kFailed || ended_) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd wait{socket_.native_handle(), POLLIN, 0};
    if (poll(&wait, 1, static_cast<int>(left.count())) <= 0) return false;
    char buffer[64 * 1024];
    std::error_code error;
    const size_t size = socket_.read_some(asio::buffer(buffer), error);
    if (error) {
      ended_ = true;
      return false;
    }
    decoder_.Feed(buffer, size);
  }
}

std::optional<protocol::Frame> TestClient::Next(std::chrono::milliseconds bound) {
  if (kept_.empty() && !ReadFrame(std::chrono::steady_clock::now() + bound)) return std::nullopt;
  protocol::Frame frame = std::move(kept_.front());
  kept_.pop_front();
  return frame;
}

std::optional<protocol::Close> TestClient::WaitClosed(std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  std::optional<protocol::Close> close;
  while (!ended_) {
    std::optional<protocol::Frame> frame =
        Next(std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now()));
    if (!frame) {
      if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      continue;
    }
    EXPECT_FALSE(close) << "a frame after the close";
    if (auto* body = std::get_if<protocol::Close>(&frame->body)) close = *body;
  }
  // Hanging up as a client does once the server's stream has ended.
  std::error_code ignored;
  socket_.close(ignored);
  return close;
}

bool TestClient::Hello(uint32_t heartbeat_ms) {
  protocol::Hello hello;
  hello.heartbeat_ms = heartbeat_ms;
  hello.client = "okapa-sim-test/1";
  Send(protocol::Frame{0, hello});
  std::optional<protocol::HelloAnswer> answer = NextOf<protocol::HelloAnswer>();
  return answer && answer->accepted;
}

std::optional<protocol::Completion> TestClient::Call(protocol::CallOp op,
                                                     std::vector<std::string> args) {
  const uint32_t cookie = next_cookie_++;
  Send(protocol::Frame{cookie, protocol::Call{op, "OKAPA", std::move(args)}});
  return NextOf<protocol::Completion>(cookie);
}

bool TestClient::Login(const std::string& uid) {
  std::optional<protocol::Completion> answer = Request(LoginRequest(uid, kPassword));
  return answer && answer->status == protocol::CallStatus::kAnswered &&
         answer->values[0].find("<SessionKey>") != std::string::npos;
}

std::optional<protocol::Joined> TestClient::Join(const std::string& msg_id,
                                                 const std::string& group, bool replay,
                                                 uint64_t after) {
  const uint32_t cookie = next_cookie_++;
  Send(protocol::Frame{cookie, protocol::Join{msg_id, group, replay, after}});
  return NextOf<protocol::Joined>(cookie);
}

AdminClient::AdminClient(const std::string& address) : socket_(io_) {
  const size_t colon = address.rfind(':');
  const asio::ip::tcp::endpoint server(
      asio::ip::make_address(address.substr(0, colon)),
      static_cast<unsigned short>(std::stoi(address.substr(colon + 1))));
  std::error_code error;
  socket_.open(server.protocol(), error);
  if (!error) socket_.connect(server, error);
  if (error) socket_.close();
}

void AdminClient::Send(const std::string& text) {
  std::error_code ignored;
  asio::write(socket_, asio::buffer(text), ignored);
}

std::optional<std::string> AdminClient::Line() {
  std::optional<std::string> line;
  io_.restart();
  asio::async_read_until(socket_, in_, '\n', [&](const std::error_code& error, size_t size) {
    ended_ = error == asio::error::eof;
    if (error) return;
    line.emplace(asio::buffers_begin(in_.data()),
                 asio::buffers_begin(in_.data()) + static_cast<long>(size) - 1);
    in_.consume(size);
  });
  io_.run_for(kBound);
  if (!io_.stopped()) {
    socket_.cancel();
    io_.run();
  }
  return line;
}

}  // namespace okapa::simserver::testing
