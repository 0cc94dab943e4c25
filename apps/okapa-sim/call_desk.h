#pragma once
// Runs the calls of a connection against the engine: service init, requests (with the
// fixture's drop and delay faults, and logins refused on command), stock quotas, the server time
// and session resumes. Each call is checked against the connection's sessions first; a refused one
// never reaches the engine. Thread-safe: calls run on the server's worker threads, several at once.

#include <asio/io_context.hpp>
#include <functional>
#include <string>

#include "connection_sessions.h"
#include "fault_switches.h"
#include "protocol/frame.h"
#include "sim/engine.h"

namespace okapa::simserver {

class CallDesk {
 public:
  using Done = std::function<void(const protocol::Completion& completion)>;

  // engine, timers (where delayed answers wait) and faults (whether logins are refused)
  // outlive the desk.
  CallDesk(sim::Engine& engine, asio::io_context& timers, const FaultSwitches& faults);

  // Runs call for the connection whose sessions are given; loopback: the connection comes
  // from this machine. done runs once with the completion, on this thread or, for a delayed
  // answer, on a timer's; never for a call the fixture drops. peer names the connection in the
  // log.
  void Run(const protocol::Call& call, ConnectionSessions& sessions, bool loopback,
           const std::string& peer, Done done);

 private:
  protocol::Completion ServiceInit(const protocol::Call& call, bool loopback);
  void Request(const std::string& document, ConnectionSessions& sessions, const std::string& peer,
               Done done);

  sim::Engine& engine_;
  asio::io_context& timers_;
  const FaultSwitches& faults_;
};

// A refused completion with its reason.
protocol::Completion Refused(const std::string& reason);

}  // namespace okapa::simserver
