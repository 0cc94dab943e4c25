#pragma once
// TLS for servers on the loopback interface, for the simulator's web services. At creation it
// makes, in memory, a test CA (self-signed) and a server certificate for IP 127.0.0.1 and DNS
// name localhost signed by it (valid from an hour ago for 30 days), and writes the CA
// certificate as a PEM file into a temporary folder of its own (removed with the object), so
// that clients can be told to trust exactly that CA.
//
// OpenSSL on Linux. On Windows the server speaks TLS 1.2 itself over CryptoAPI and CNG (the
// Schannel of some systems has no server side) and the client is Schannel's; both builds
// answer true to Supported().

#include <memory>
#include <string>

#include "platform/socket.h"
#include "platform/status.h"

namespace okapa::platform {

class TlsServer {
 public:
  virtual ~TlsServer() = default;

  // Whether this build has a TLS server.
  static bool Supported();
  // Null with *error set when the platform has no TLS server or the keys, certificates or
  // the CA file cannot be made.
  static std::unique_ptr<TlsServer> Create(Status* error);

  // The PEM file of the CA that signed the server certificate.
  virtual const std::string& CaFile() const = 0;
  // Wraps an accepted connection. The handshake runs within the first transfers, bounded by
  // their time-outs like any other wait. Null with *error set when no session can be made.
  // Thread-safe: connections may be wrapped from several threads.
  virtual std::unique_ptr<ByteStream> Wrap(std::unique_ptr<TcpConnection> connection,
                                           Status* error) = 0;
};

// A TLS client for our own loopback servers: connects to 127.0.0.1:port and completes the
// handshake within timeout_ms, trusting only the CA in ca_file and requiring the server
// certificate to be issued for IP 127.0.0.1. Null with *error set (a failed verification names
// its reason). Used by tests and tools to reach the simulator's https services, and by the
// Windows http client to ask a loopback server for its certificate.
std::unique_ptr<ByteStream> ConnectTlsLoopback(uint16_t port, const std::string& ca_file,
                                               int timeout_ms, Status* error);

}  // namespace okapa::platform
