#pragma once
// A TLS client session that moves no bytes itself: its owner carries what it produces to the
// peer and feeds it what the peer sent, so that any socket and any event loop (the network
// channel's io thread) can carry it. One thread at a time.
//
// The server's certificate is checked: its chain must end at a trusted CA (only the CAs of
// ca_file when one is given, else the system's roots), it must be valid now, and it must be
// issued for host (a DNS name, or an IP address matched against the certificate's IP
// addresses). A failed check names its reason in error().
//
// OpenSSL on Linux; Schannel through SSPI on Windows.

#include <cstddef>
#include <memory>
#include <string>

#include "platform/status.h"

namespace okapa::platform {

class TlsClientSession {
 public:
  virtual ~TlsClientSession() = default;

  // Null with *error set when the session cannot be made (no TLS library, an unreadable
  // ca_file).
  static std::unique_ptr<TlsClientSession> Create(const std::string& host,
                                                  const std::string& ca_file, Status* error);

  // Begins the handshake: appends the first bytes to send to *out.
  virtual Status Start(std::string* out) = 0;

  // Takes bytes received from the peer, any amount. Appends to *out what must be sent back
  // (handshake records, alerts) and to *plain the application data decrypted. A failure
  // (a bad certificate, a broken record, the peer's alert) ends the session for good.
  virtual Status Feed(const char* data, size_t size, std::string* out, std::string* plain) = 0;

  // Whether the handshake is complete and the certificate accepted.
  virtual bool established() const = 0;

  // Encrypts application data, once established: appends the records to *out.
  virtual Status Seal(const char* data, size_t size, std::string* out) = 0;

  // Appends the close notification to *out, for a polite end; nothing after it.
  virtual void Close(std::string* out) = 0;
};

}  // namespace okapa::platform
