/*
 * Implements the gateway's accept loop and its registry of connections. Listen resolves the
 * address, opens the acceptor and starts one accept at a time on the acceptor's strand. Each
 * accepted socket goes to Adopt, which registers a Connection under a fresh id behind mutex_ and
 * starts it. The connection's end callback erases it and signals ended_. Stop sets stopping_ so
 * Adopt refuses new sockets, closes the acceptor on its strand, closes every live connection and
 * waits on ended_ for the map to empty. Clients takes a snapshot of live client connections, and
 * the drop and wake calls act on it outside the lock.
 */
#include "gateway.h"

#include <asio/strand.hpp>
#include <utility>
#include <vector>

#include "server_log.h"

namespace okapa::simserver {

bool ResolveEndpoint(asio::io_context& io, const HostPort& address,
                     asio::ip::tcp::endpoint* endpoint, std::string* error) {
  std::error_code code;
  const asio::ip::address literal = asio::ip::make_address(address.host, code);
  if (!code) {
    *endpoint = asio::ip::tcp::endpoint(literal, address.port);
    return true;
  }
  asio::ip::tcp::resolver resolver(io);
  // Only the first resolved endpoint is used; the port is passed as its decimal text, e.g. 8080 as
  // "8080".
  const auto results = resolver.resolve(address.host, std::to_string(address.port), code);
  if (code || results.empty()) {
    *error = "cannot resolve " + address.host + ": " + (code ? code.message() : "no address");
    return false;
  }
  *endpoint = results.begin()->endpoint();
  return true;
}

bool OpenAcceptor(asio::ip::tcp::acceptor* acceptor, const asio::ip::tcp::endpoint& endpoint,
                  std::string* error) {
  std::error_code code;
  // step names the call that failed, so the error reads e.g. "cannot bind HOST:PORT: ..."; each
  // later call runs only while code is still clear.
  const char* step = "open";
  acceptor->open(endpoint.protocol(), code);
  if (!code) {
    // SO_REUSEADDR lets a restarted server bind a port that still has connections in TIME_WAIT
    // from its previous run.
    step = "set SO_REUSEADDR on";
    acceptor->set_option(asio::socket_base::reuse_address(true), code);
  }
  if (!code) {
    step = "bind";
    acceptor->bind(endpoint, code);
  }
  if (!code) {
    step = "listen on";
    acceptor->listen(asio::socket_base::max_listen_connections, code);
  }
  if (code) {
    *error = std::string("cannot ") + step + " " + EndpointText(endpoint) + ": " + code.message();
    // On any failure the acceptor is closed again, so the caller never keeps a half-opened
    // acceptor.
    std::error_code ignored;
    acceptor->close(ignored);
    return false;
  }
  return true;
}

std::string EndpointText(const asio::ip::tcp::endpoint& endpoint) {
  const std::string host = endpoint.address().to_string();
  const std::string port = std::to_string(endpoint.port());
  // Brackets keep the port's colon unambiguous: ::1 on port 80 gives "[::1]:80".
  return endpoint.address().is_v6() ? "[" + host + "]:" + port : host + ":" + port;
}

// retry_ is built on acceptor_'s executor, so it shares the acceptor's strand.
Gateway::Gateway(asio::io_context& io, SocketThreads& threads, ConnectionServices& services)
    : io_(io),
      threads_(threads),
      services_(services),
      acceptor_(asio::make_strand(io)),
      retry_(acceptor_.get_executor()) {}

bool Gateway::Listen(const HostPort& address, std::string* error) {
  asio::ip::tcp::endpoint endpoint;
  if (!ResolveEndpoint(io_, address, &endpoint, error)) return false;
  if (!OpenAcceptor(&acceptor_, endpoint, error)) return false;
  std::error_code code;
  // The bound local endpoint is read rather than the requested one, so port 0 is reported as the
  // port the system chose; an error from local_endpoint is ignored.
  address_ = EndpointText(acceptor_.local_endpoint(code));
  Accept();
  return true;
}

void Gateway::Accept() {
  // Each accepted socket gets a new strand on the next of threads' contexts. Only one accept is
  // outstanding at a time, and its handler starts the next.
  acceptor_.async_accept(asio::make_strand(threads_.Next()),
                         [this](const std::error_code& error, asio::ip::tcp::socket socket) {
                           // operation_aborted comes from Stop closing the acceptor; the loop ends
                           // without starting another accept.
                           if (error == asio::error::operation_aborted) return;
                           if (error) {
                             // Out of descriptors, say: the next accept may succeed once
                             // connections end, and trying again at once would only spin.
                             LogLine("accept failed: " + error.message());
                             retry_.expires_after(kAcceptRetry);
                             retry_.async_wait([this](const std::error_code& waited) {
                               // A wait cancelled by Stop arrives with waited set, so no accept
                               // restarts after stopping.
                               if (!waited) Accept();
                             });
                             return;
                           }
                           // Adopt returns false once stopping, and that ends the loop.
                           if (Adopt(std::move(socket))) Accept();
                         });
}

bool Gateway::Adopt(asio::ip::tcp::socket socket) {
  // An answer goes out at once, not held back until the peer acknowledges what went before.
  std::error_code ignored;
  socket.set_option(asio::ip::tcp::no_delay(true), ignored);
  std::lock_guard<std::mutex> lock(mutex_);
  // Refused sockets are destroyed when Adopt returns, which closes them.
  if (stopping_) return false;
  // Ids start at 1 and only rise, so 0 stays free to mean every client in Clients and DropClients.
  const uint64_t id = next_id_++;
  auto connection =
      std::make_shared<Connection>(std::move(socket), id, services_, [this](uint64_t ended) {
        std::lock_guard<std::mutex> lock(mutex_);
        connections_.erase(ended);
        ended_.notify_all();
      });
  connections_[id] = connection;
  connection->Start();
  return true;
}

bool Gateway::Stop(std::chrono::milliseconds bound) {
  std::vector<std::shared_ptr<Connection>> open;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // stopping_ is set under the same lock Adopt takes, so no connection is registered after this
    // snapshot.
    stopping_ = true;
    // Strong references are taken under the lock, and the connections are closed only after it is
    // released, so mutex_ is not held while calling into them.
    for (auto& [id, weak] : connections_) {
      if (auto connection = weak.lock()) open.push_back(std::move(connection));
    }
  }
  // On the acceptor's strand: its accept handler may be starting the next accept meanwhile.
  asio::post(acceptor_.get_executor(), [this] {
    std::error_code ignored;
    acceptor_.close(ignored);
    retry_.cancel();
  });
  for (auto& connection : open) {
    connection->Close(protocol::CloseCode::kShutdown, "the server is stopping");
  }
  // Dropping the strong references before waiting leaves the registry's weak_ptrs as the only
  // references this gateway holds.
  open.clear();
  std::unique_lock<std::mutex> lock(mutex_);
  // With a predicate, wait_for returns false when connections_ is still non-empty once bound has
  // elapsed.
  return ended_.wait_for(lock, bound, [this] { return connections_.empty(); });
}

size_t Gateway::connection_count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return connections_.size();
}

std::vector<std::shared_ptr<Connection>> Gateway::Clients(uint64_t id) const {
  std::vector<std::shared_ptr<Connection>> clients;
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& [key, weak] : connections_) {
    // An id of 0 matches every key; otherwise only the entry with that key is considered.
    if (id != 0 && key != id) continue;
    std::shared_ptr<Connection> connection = weak.lock();
    // Connections that have expired, that belong to the admin line, or that are already over are
    // skipped.
    if (connection && !connection->is_admin() && !connection->over())
      clients.push_back(std::move(connection));
  }
  return clients;
}

size_t Gateway::client_count() const { return Clients(0).size(); }

size_t Gateway::DropClients(uint64_t id) {
  std::vector<std::shared_ptr<Connection>> clients = Clients(id);
  // The count is of the connections that were live when the snapshot was taken.
  for (const auto& connection : clients) connection->Drop();
  return clients.size();
}

void Gateway::WakeClients() {
  for (const auto& connection : Clients(0)) connection->Wake();
}

}  // namespace okapa::simserver
