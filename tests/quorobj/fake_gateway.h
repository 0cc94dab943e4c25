#pragma once
// A broker's gateway for tests, in the test's own process (so it runs under Wine too): it
// listens on 127.0.0.1, answers hellos and heartbeats, and leaves every other frame to the
// test, which answers, stays silent, closes, or sends what it likes. One connection at a
// time: a new one replaces the last.

#include <asio.hpp>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "protocol/frame.h"
#include "protocol/frame_decoder.h"

namespace okapa_test {

class FakeGateway {
 public:
  // A frame the client sent, with the number of the connection it came on (1, 2, ...).
  struct Received {
    int connection = 0;
    okapa::protocol::Frame frame;
  };
  // Runs on the gateway's thread for every client frame other than hello and heartbeat.
  using Handler = std::function<void(FakeGateway& gateway, const Received& received)>;

  FakeGateway() : acceptor_(io_, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    port_ = acceptor_.local_endpoint().port();
    Accept();
    thread_ = std::thread([this] { io_.run(); });
  }
  ~FakeGateway() {
    asio::post(io_, [this] {
      asio::error_code ignored;
      acceptor_.close(ignored);
      if (socket_) socket_->close(ignored);
    });
    io_.stop();
    thread_.join();
  }

  uint16_t port() const { return port_; }
  std::string Address(const std::string& settings = "") const {
    return "tcp://127.0.0.1:" + std::to_string(port_) + (settings.empty() ? "" : "?" + settings);
  }

  void SetHandler(Handler handler) {
    std::lock_guard<std::mutex> lock(mutex_);
    handler_ = std::move(handler);
  }
  void AnswerHello(bool on) { answer_hello_ = on; }
  void AnswerHeartbeats(bool on) { answer_heartbeats_ = on; }

  // Sends frame on the present connection (from any thread).
  void Send(okapa::protocol::Frame frame) {
    std::string bytes;
    std::string error;
    if (!okapa::protocol::EncodeFrame(frame, &bytes, &error)) throw std::runtime_error(error);
    SendBytes(std::move(bytes));
  }
  void SendBytes(std::string bytes) {
    asio::post(io_, [this, bytes = std::make_shared<std::string>(std::move(bytes))] {
      if (!socket_) return;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        last_sent_ = std::chrono::steady_clock::now();
      }
      asio::async_write(*socket_, asio::buffer(*bytes), [bytes](auto, auto) {});
    });
  }
  // When the gateway last sent anything: the client cannot have heard from it since.
  std::chrono::steady_clock::time_point LastSent() {
    std::lock_guard<std::mutex> lock(mutex_);
    return last_sent_;
  }
  void Complete(uint32_t cookie, std::vector<std::string> values,
                okapa::protocol::CallStatus status = okapa::protocol::CallStatus::kAnswered) {
    Send({cookie, okapa::protocol::Completion{status, std::move(values)}});
  }
  // Closes the present connection without a word.
  void Drop() {
    asio::post(io_, [this] {
      asio::error_code ignored;
      if (socket_) socket_->close(ignored);
      socket_.reset();
    });
  }
  // No connection is accepted any more (the port stays taken): reconnections fail.
  void StopListening() {
    asio::post(io_, [this] {
      asio::error_code ignored;
      acceptor_.close(ignored);
    });
  }

  // The first frame received, from the frame at index from on, that matches; false when none
  // came within the bound.
  bool WaitFor(const std::function<bool(const Received&)>& match, Received* found = nullptr,
               size_t from = 0, std::chrono::milliseconds bound = std::chrono::seconds(10)) {
    std::unique_lock<std::mutex> lock(mutex_);
    size_t next = from;
    return changed_.wait_for(lock, bound, [&] {
      for (; next < received_.size(); ++next) {
        if (match(received_[next])) {
          if (found) *found = received_[next];
          return true;
        }
      }
      return false;
    });
  }
  size_t ReceivedCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_.size();
  }
  int connections() {
    std::lock_guard<std::mutex> lock(mutex_);
    return connections_;
  }

 private:
  void Accept() {
    acceptor_.async_accept([this](const asio::error_code& ec, asio::ip::tcp::socket socket) {
      if (ec) return;
      asio::error_code ignored;
      if (socket_) socket_->close(ignored);
      socket_ = std::make_shared<asio::ip::tcp::socket>(std::move(socket));
      int number;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        number = ++connections_;
      }
      auto decoder =
          std::make_shared<okapa::protocol::FrameDecoder>(okapa::protocol::Peer::kClient);
      Read(socket_, decoder, number);
      Accept();
    });
  }

  void Read(std::shared_ptr<asio::ip::tcp::socket> socket,
            std::shared_ptr<okapa::protocol::FrameDecoder> decoder, int number) {
    auto buffer = std::make_shared<std::array<char, 8192>>();
    socket->async_read_some(asio::buffer(*buffer), [=](const asio::error_code& ec, size_t size) {
      if (ec) return;
      decoder->Feed(buffer->data(), size);
      okapa::protocol::Frame frame;
      while (decoder->Next(&frame) == okapa::protocol::FrameDecoder::Result::kFrame) {
        if (socket != socket_) return;  // replaced meanwhile
        OnFrame(Received{number, frame});
      }
      if (!decoder->failed()) Read(socket, decoder, number);
    });
  }

  void OnFrame(const Received& received) {
    namespace pr = okapa::protocol;
    Handler handler;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      received_.push_back(received);
      handler = handler_;
    }
    changed_.notify_all();
    if (auto* hello = std::get_if<pr::Hello>(&received.frame.body)) {
      if (answer_hello_) Send({0, pr::HelloAnswer{true, 1, hello->heartbeat_ms, "fake"}});
      return;
    }
    if (std::holds_alternative<pr::Heartbeat>(received.frame.body)) {
      if (answer_heartbeats_) Send({received.frame.cookie, pr::HeartbeatAnswer{}});
      return;
    }
    if (handler) handler(*this, received);
  }

  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  uint16_t port_ = 0;
  std::shared_ptr<asio::ip::tcp::socket> socket_;  // the gateway thread's only
  std::atomic<bool> answer_hello_{true};
  std::atomic<bool> answer_heartbeats_{true};
  std::mutex mutex_;
  std::condition_variable changed_;
  Handler handler_;
  std::vector<Received> received_;
  int connections_ = 0;
  std::chrono::steady_clock::time_point last_sent_;
  std::thread thread_;
};

}  // namespace okapa_test
