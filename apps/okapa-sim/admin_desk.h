#pragma once
// The admin line: text commands that arm faults on the server and move the broker's fixed
// clock, sent on the clients' port by a connection that opens with "ADMIN ". Each line is
// "ADMIN TOKEN COMMAND ARGS...", answered by one line, "ok ..." or "error ...". Only a peer on
// this machine with the server's token is heard; any other line is refused, and the connection
// that sent it is closed. Thread-safe.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "fault_switches.h"

namespace okapa::sim {
class Engine;
}

namespace okapa::simserver {

class Gateway;

// A fresh token: 64 hexadecimal digits from OpenSSL's generator; empty if it cannot give
// any (then no admin line is ever accepted).
std::string NewAdminToken();
// Whether given is token, in a time that does not depend on where they differ.
bool SameToken(const std::string& given, const std::string& token);

// The answer to one admin line; refused: the connection closes after it.
struct AdminAnswer {
  std::string line;  // without its line feed; empty when later gives it
  bool refused = false;
  // A command that may take longer than a socket thread may be held (a move of the clock
  // through a walk's every step): run on a worker, it gives the answer line and logs it. The
  // connection reads no further line meanwhile, so that answers keep their order.
  std::function<std::string()> later;
};

class AdminDesk {
 public:
  // What every connection opening with this begins an admin line with.
  static constexpr char kPrefix[] = "ADMIN ";
  // The longest admin line taken; a longer one is refused.
  static constexpr size_t kMaxLine = 1024;

  // faults, gateway and engine outlive the desk and every answer it leaves for later.
  AdminDesk(FaultSwitches& faults, Gateway& gateway, sim::Engine& engine, std::string token);

  // Runs line (without its line feed) sent by a connection from peer; loopback: the peer is on
  // this machine. Refusals are logged, never with the token given.
  AdminAnswer Handle(const std::string& line, bool loopback, const std::string& peer);

 private:
  std::string Run(const std::vector<std::string>& command);
  std::string ClosePeers(const std::vector<std::string>& command);
  // The answer of "advance SECONDS": the clock moved, or the engine's reason why not.
  std::string Advance(uint32_t seconds);

  FaultSwitches& faults_;
  Gateway& gateway_;
  sim::Engine& engine_;
  const std::string token_;
};

}  // namespace okapa::simserver
