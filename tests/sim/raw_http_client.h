#pragma once
// A raw HTTP/1.1 client for the simulator's web server tests: writes request bytes as given and
// reads replies framed by Content-Length, over the platform's loopback sockets (plain) or its
// loopback TLS client. Every wait is bounded.

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "platform/socket.h"
#include "platform/tls_server.h"

namespace okapa::sim::testing {

constexpr int kClientBoundMs = 10000;

struct RawReply {
  bool complete = false;  // a whole reply with a Content-Length arrived
  int status = 0;
  std::string status_line;
  std::multimap<std::string, std::string> headers;  // names lower-cased
  std::string body;

  std::string Header(const std::string& lower_name) const {
    auto it = headers.find(lower_name);
    return it == headers.end() ? std::string() : it->second;
  }
};

class RawHttpClient {
 public:
  // Plain connection to 127.0.0.1:port; connected() tells whether it worked.
  explicit RawHttpClient(uint16_t port) {
    platform::Status error;
    stream_ = platform::TcpConnection::ConnectLoopback(port, kClientBoundMs, &error);
    error_ = error.what();
  }
  // TLS connection trusting only the CA in ca_file.
  RawHttpClient(uint16_t port, const std::string& ca_file) {
    platform::Status error;
    stream_ = platform::ConnectTlsLoopback(port, ca_file, kClientBoundMs, &error);
    error_ = error.what();
  }

  bool connected() const { return stream_ != nullptr; }
  const std::string& error() const { return error_; }

  bool Send(const std::string& bytes) {
    platform::Status error;
    return platform::SendAll(stream_.get(), bytes.data(), bytes.size(), kClientBoundMs, &error) ==
           platform::IoOutcome::kDone;
  }

  // Sends "GET target HTTP/1.1" with a Host header and the extra header lines given
  // ("Name: value\r\n" each).
  bool Get(const std::string& target, const std::string& extra_headers = "") {
    return Send("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra_headers + "\r\n");
  }

  // Reads one reply. An incomplete reply (the server closed, or the bound ran out) has
  // complete == false.
  RawReply Read() {
    RawReply reply;
    size_t head_end;
    while ((head_end = buffer_.find("\r\n\r\n")) == std::string::npos) {
      if (!Fill()) return reply;
    }
    const std::string head = buffer_.substr(0, head_end);
    buffer_.erase(0, head_end + 4);
    size_t line_end = head.find("\r\n");
    reply.status_line = head.substr(0, line_end);
    if (reply.status_line.compare(0, 9, "HTTP/1.1 ") != 0) return reply;
    reply.status = std::atoi(reply.status_line.c_str() + 9);
    while (line_end != std::string::npos) {
      const size_t start = line_end + 2;
      line_end = head.find("\r\n", start);
      const std::string line =
          head.substr(start, line_end == std::string::npos ? std::string::npos : line_end - start);
      const size_t colon = line.find(": ");
      if (colon == std::string::npos) return reply;
      std::string name = line.substr(0, colon);
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      reply.headers.emplace(name, line.substr(colon + 2));
    }
    if (reply.headers.count("content-length") != 1) return reply;
    const size_t length = std::strtoul(reply.Header("content-length").c_str(), nullptr, 10);
    while (buffer_.size() < length) {
      if (!Fill()) return reply;
    }
    reply.body = buffer_.substr(0, length);
    buffer_.erase(0, length);
    reply.complete = true;
    return reply;
  }

  // True when the server ends the stream (after any bytes still unread) within the bound.
  bool WaitForClose() {
    while (true) {
      char chunk[4096];
      size_t received = 0;
      platform::Status error;
      platform::IoOutcome outcome =
          stream_->Receive(chunk, sizeof(chunk), kClientBoundMs, &received, &error);
      if (outcome == platform::IoOutcome::kPeerClosed) return true;
      if (outcome != platform::IoOutcome::kDone) return false;
      buffer_.append(chunk, received);
    }
  }

  // Bytes that arrived but were not part of a reply read so far.
  const std::string& unread() const { return buffer_; }

  void Disconnect() { stream_.reset(); }

 private:
  bool Fill() {
    char chunk[64 * 1024];
    size_t received = 0;
    platform::Status error;
    if (stream_->Receive(chunk, sizeof(chunk), kClientBoundMs, &received, &error) !=
        platform::IoOutcome::kDone) {
      return false;
    }
    buffer_.append(chunk, received);
    return true;
  }

  std::unique_ptr<platform::ByteStream> stream_;
  std::string error_;
  std::string buffer_;
};

}  // namespace okapa::sim::testing
