#pragma once
// The text naming a network channel: tcp://host:port or tls://host:port, its settings as
// query keys (timeout_ms, connect_ms, heartbeat_ms, allow_remote; ca for tls:// only). Anything it does not know
// is refused with the reason, so a misspelt setting never silently falls back to a default.

#include <cstdint>
#include <string>

namespace okapa::quorobj {

struct ChannelAddress {
  bool tls = false;
  std::string host;
  uint16_t port = 0;
  uint32_t timeout_ms = 120000;  // bounds each call
  uint32_t connect_ms = 5000;    // connection and hello answer
  uint32_t heartbeat_ms = 1000;  // three intervals without a frame: the connection is lost
  bool allow_remote = false;     // tcp:// to a host that is not loopback
  std::string ca_file;           // tls://: trust only its CAs; empty: the system's roots
};

// True when host names this machine (localhost, 127.0.0.0/8, ::1).
bool IsLoopbackHost(const std::string& host);

// Reads text into *address. On refusal returns false and *error says why.
bool ParseChannelAddress(const std::string& text, ChannelAddress* address, std::string* error);

}  // namespace okapa::quorobj
