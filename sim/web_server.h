#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for the simulator's web services: GET only, keep-alive,
// every reply framed by Content-Length. One thread accepts; each connection has a thread of
// its own. Plain http everywhere; https where the platform has a TLS server (the certificate
// is made at start and signed by a test CA whose PEM file the server names).
//
// Thread-safety: the handler runs on the connection threads, several at once; it must be
// thread-safe. The server object itself is used by its owner's thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace okapa::platform {
class TcpListener;
}

namespace okapa::sim {

// Raised once, when the server stops. A handler that blocks waits on it, so that a stopping
// server never waits for a handler that would wait forever.
class StopSignal {
 public:
  StopSignal();
  ~StopSignal();
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;

  // Blocks until ready() holds (true) or the signal is raised (false). ready() runs under the
  // signal's lock; whoever makes it true calls Notify() afterwards.
  bool WaitUntil(const std::function<bool()>& ready);
  // Blocks for up to limit; true when the signal is raised.
  bool WaitFor(std::chrono::milliseconds limit);
  // Wakes every waiter to look at its ready() again.
  void Notify();
  void Raise();
  bool raised() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

struct WebRequest {
  std::string method, target, path, query;                   // target = path + "?" + query
  std::vector<std::pair<std::string, std::string>> headers;  // in arrival order
  // The server's stop signal, for handlers that block; never null for a request the server
  // hands over.
  StopSignal* stop = nullptr;

  // The value of the first header of that name, compared ignoring case; "" if none.
  std::string Header(const std::string& name) const;
  // The value of the first query parameter of that name (compared ignoring case, as the
  // broker's servers do), %-decoded with '+' as a blank; "" if none.
  std::string Param(const std::string& name) const;
};

struct WebResponse {
  int status = 200;
  // Sent as given, except Content-Length, Connection and Transfer-Encoding: the server frames
  // every reply itself. Line breaks in names or values are sent as blanks.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool close_without_reply = false;  // fault: drop the connection after reading the request
};

using WebHandler = std::function<WebResponse(const WebRequest&)>;

class WebServer {
 public:
  // Listens on 127.0.0.1 at an ephemeral port; null with *error set on failure (tls on a
  // build without a TLS server is a failure).
  static std::unique_ptr<WebServer> Start(WebHandler handler, bool tls, std::string* error);
  // The same on a listener its owner opened (an address of its choice); host is how clients
  // reach it, for BaseUrl(). A null listener: as above.
  static std::unique_ptr<WebServer> Start(WebHandler handler, bool tls,
                                          std::unique_ptr<platform::TcpListener> listener,
                                          const std::string& host, std::string* error);
  // Stops: closes the listener, raises the stop signal, ends every connection thread (a
  // connection in the middle of a reply is cut).
  ~WebServer();
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;

  uint16_t port() const;
  std::string BaseUrl() const;        // "http://HOST:PORT/" or "https://HOST:PORT/"
  const std::string& host() const;    // 127.0.0.1 unless the owner's listener says otherwise
  const std::string& CaFile() const;  // PEM file of the CA that signed the server (tls only)
  bool tls() const;
  // What blocked handlers wait on; raised by the destructor.
  StopSignal& stop_signal();

  // Limits: the request line and headers together, and a body a GET may carry (read and
  // dropped). Larger requests are answered 431 / 413 and the connection is closed.
  static constexpr size_t kMaxHeadBytes = 64 * 1024;
  static constexpr size_t kMaxBodyBytes = 64 * 1024;

 private:
  class Impl;
  explicit WebServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace okapa::sim
