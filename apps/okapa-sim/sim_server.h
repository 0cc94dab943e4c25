#pragma once
// The simulated broker as a server: one engine for every client that connects, its calls run
// on worker threads, its pushes journaled per message group and fanned out to the connections
// that joined, and its web services on an address of the operator's choice.
// Start and Stop are called by one thread; everything else runs on the server's threads.

#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "admin_desk.h"
#include "apps/okapa-sim/state/server_state.h"
#include "call_desk.h"
#include "connection.h"
#include "gateway.h"
#include "platform/tls_server_session.h"
#include "push_fanout.h"
#include "push_journal.h"
#include "server_options.h"
#include "socket_threads.h"
#include "sim/engine.h"

namespace okapa::simserver {

class SimServer {
 public:
  // The engine serves fixture. With state, the engine takes back the book, the session keys
  // and the fixed clock the state holds (at Start), and pushes are journaled in it; without,
  // everything lives in memory and a restarted server is a new broker.
  explicit SimServer(sim::Fixture fixture,
                     std::unique_ptr<sim::state::ServerState> state = nullptr);
  ~SimServer();  // Stop()
  SimServer(const SimServer&) = delete;
  SimServer& operator=(const SimServer&) = delete;

  // Starts the web services on options.web and listens on options.listen, in TLS with
  // options.tls_cert and tls_key when given. False with *error set when any cannot start.
  bool Start(const ServerOptions& options, std::string* error);
  // Sends close 1 to every connection, waits for them (bounded) and stops every thread.
  // Harmless when not started or stopped already.
  void Stop();

  // How long a connection waits for its hello (5 s unless changed before Start).
  void set_hello_bound(std::chrono::milliseconds bound) { services_.hello_bound = bound; }

  // "HOST:PORT" of the clients' listener and of the web services.
  std::string listen_address() const { return gateway_.address(); }
  std::string web_address() const { return engine_.WebHost(); }
  sim::Engine& engine() { return engine_; }
  size_t connection_count() const { return gateway_.connection_count(); }
  // What an admin line must carry (admin_desk.h); made anew by each server.
  const std::string& admin_token() const { return admin_token_; }
  // The admin line's desk, for tests that hand it lines as a connection would.
  AdminDesk& admin() { return admin_; }

  // How long Stop waits for the connections to take their close.
  static constexpr std::chrono::milliseconds kStopBound{3000};
  // Threads: a pair runs the connections (each connection on one of them), one the
  // listener and timers, a pair the engine's slower calls.
  static constexpr int kSocketThreads = 2;
  static constexpr int kWorkerThreads = 2;

 private:
  bool StartWebServices(const HostPort& address, std::string* error);
  // The engine pushes only to groups a client joined: every group of the fixture is joined
  // for the server's life, so that each group's journal holds every push.
  void JoinEveryGroup();

  sim::Engine engine_;
  std::unique_ptr<sim::state::ServerState> state_;  // after the engine: detached first
  std::unique_ptr<PushJournal> journal_;
  PushFanout fanout_;
  // Before io_: a timer of io_ may hold a connection, which must go while its thread's
  // io_context still exists.
  SocketThreads socket_threads_;
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  asio::thread_pool workers_;
  FaultSwitches faults_;
  const std::string admin_token_;
  CallDesk desk_;
  ConnectionServices services_;
  Gateway gateway_;
  AdminDesk admin_;
  std::unique_ptr<platform::TlsServerContext> tls_;
  std::thread io_thread_;
  bool started_ = false;
};

// Reads the fixture file (empty path: the built-in fixture); false with *error set.
bool LoadServerFixture(const std::string& path, sim::Fixture* fixture, std::string* error);

}  // namespace okapa::simserver
