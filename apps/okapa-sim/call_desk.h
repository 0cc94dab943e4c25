#pragma once
// Runs the calls of a connection against the engine: service init, requests (with the
// fixture's drop and delay faults, and logins refused on command), stock quotas, the server time
// and session resumes. A client's simAdvance is refused with an error result: the broker's clock
// is shared by every client and moves on the admin line only. Each call is checked against the
// connection's sessions first; a refused one never reaches the engine. Thread-safe: calls run on
// the server's threads, several at once.

#include <asio/io_context.hpp>
#include <atomic>
#include <functional>
#include <string>

#include "connection_sessions.h"
#include "fault_switches.h"
#include "protocol/frame.h"
#include "sim/engine.h"

namespace okapa::simserver {

// A call as the desk takes it: a request's facts are read once, where it arrived.
struct DeskCall {
  protocol::Call call;
  RequestFacts facts;  // of a request; unparsed otherwise
};

class CallDesk {
 public:
  using Done = std::function<void(const protocol::Completion& completion)>;

  // A turn at running a call on the socket thread that read it. Held by at most one call at a
  // time: a call may wait there for the engine behind a long list a worker is writing, and
  // the connections of the other socket thread keep moving meanwhile.
  class AtOnce {
   public:
    AtOnce() = default;
    explicit AtOnce(std::atomic<bool>* taken) : taken_(taken) {}
    AtOnce(AtOnce&& other) noexcept : taken_(other.taken_) { other.taken_ = nullptr; }
    AtOnce& operator=(AtOnce&&) = delete;
    ~AtOnce() {
      if (taken_ != nullptr) taken_->store(false, std::memory_order_release);
    }
    explicit operator bool() const { return taken_ != nullptr; }

   private:
    std::atomic<bool>* taken_ = nullptr;
  };

  // engine, timers (where delayed answers wait) and faults (whether logins are refused)
  // outlive the desk.
  CallDesk(sim::Engine& engine, asio::io_context& timers, const FaultSwitches& faults);

  static DeskCall Take(protocol::Call call);
  // The turn to run call where it arrived, when it is answered in about the time of one order
  // (a session's call, an order placed, changed or read, the time) and no other call holds the
  // turn; an empty turn otherwise: the call goes to a worker. A list of orders is never run so,
  // as its answer may take a second to write and the connection must answer heartbeats.
  AtOnce TryAtOnce(const DeskCall& call);

  // Runs call for the connection whose sessions are given; loopback: the connection comes
  // from this machine. done runs once with the completion, on this thread or, for a delayed
  // answer, on a timer's; never for a call the fixture drops. peer names the connection in the
  // log.
  void Run(const DeskCall& call, ConnectionSessions& sessions, bool loopback,
           const std::string& peer, Done done);

 private:
  protocol::Completion ServiceInit(const protocol::Call& call, bool loopback);
  void Request(const DeskCall& call, ConnectionSessions& sessions, const std::string& peer,
               Done done);

  sim::Engine& engine_;
  asio::io_context& timers_;
  const FaultSwitches& faults_;
  std::atomic<bool> at_once_taken_{false};
};

// The Desc of the error result (ErrCode 9991) that answers a client's simAdvance.
constexpr char kClientAdvanceRefused[] =
    "okapa-sim moves its clock on its admin line (okapa-sim ctl advance SECONDS)";

// A refused completion with its reason.
protocol::Completion Refused(const std::string& reason);

}  // namespace okapa::simserver
