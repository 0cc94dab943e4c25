#pragma once
// The listening side of the server: accepts connections on its address and keeps track of
// them until they end. Stop sends close 1 (shut-down) to every connection and waits, bounded,
// for them to end. Thread-safe.

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "connection.h"
#include "server_options.h"
#include "socket_threads.h"

namespace okapa::simserver {

class Gateway {
 public:
  // io runs the listener; each connection runs on one of threads. threads and services
  // outlive the gateway.
  Gateway(asio::io_context& io, SocketThreads& threads, ConnectionServices& services);

  // Listens on address. False with *error set when it cannot.
  bool Listen(const HostPort& address, std::string* error);
  // "HOST:PORT" as listened on, the port the system chose included.
  std::string address() const { return address_; }
  // Stops accepting; closes every connection with close 1 and waits up to bound for them to
  // end. True when all ended in time.
  bool Stop(std::chrono::milliseconds bound);
  size_t connection_count() const;
  // The connections of protocol clients (not of the admin line) still open.
  size_t client_count() const;
  // Ends the client connection id (every one when 0) as a lost network would: no close frame.
  // How many it ended.
  size_t DropClients(uint64_t id);
  // Lets every client connection read and write again after a pause.
  void WakeClients();

  // The pause before accepting again after an accept failed.
  static constexpr std::chrono::milliseconds kAcceptRetry{100};

 private:
  void Accept();
  // Starts a connection on socket; false once the gateway stops (the socket is then closed).
  bool Adopt(asio::ip::tcp::socket socket);
  // The client connections not yet ended (not of the admin line), id 0 meaning every one.
  std::vector<std::shared_ptr<Connection>> Clients(uint64_t id) const;

  asio::io_context& io_;
  SocketThreads& threads_;
  ConnectionServices& services_;
  asio::ip::tcp::acceptor acceptor_;  // on a strand: its handlers and Stop's close take turns
  asio::steady_timer retry_;          // the pause after a failed accept, on the same strand
  std::string address_;

  mutable std::mutex mutex_;
  std::condition_variable ended_;
  bool stopping_ = false;
  uint64_t next_id_ = 1;
  std::map<uint64_t, std::weak_ptr<Connection>> connections_;
};

// The address host names (a literal address, or a name resolved now); false with *error set.
bool ResolveEndpoint(asio::io_context& io, const HostPort& address,
                     asio::ip::tcp::endpoint* endpoint, std::string* error);
// Opens, binds and listens acceptor on endpoint; false with *error set.
bool OpenAcceptor(asio::ip::tcp::acceptor* acceptor, const asio::ip::tcp::endpoint& endpoint,
                  std::string* error);
// "HOST:PORT" of a local endpoint (an IPv6 host in brackets).
std::string EndpointText(const asio::ip::tcp::endpoint& endpoint);

}  // namespace okapa::simserver
