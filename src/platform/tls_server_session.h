#pragma once
// TLS for a server that carries its own bytes (the simulator's network front): a context made
// from a certificate and key in PEM files, and sessions that move no bytes themselves, the
// server's side of tls_client_session.h. Also the files a test server needs: a CA, and a
// certificate it signed with the key.
//
// OpenSSL; Linux only, as the server that uses it.

#include <memory>
#include <string>
#include <vector>

#include "platform/status.h"

namespace okapa::platform {

class TlsServerSession {
 public:
  virtual ~TlsServerSession() = default;

  // Takes bytes received from the client, any amount. Appends to *out what must be sent back
  // and to *plain the application data decrypted. A failure ends the session for good.
  virtual Status Feed(const char* data, size_t size, std::string* out, std::string* plain) = 0;
  // Whether the handshake is complete.
  virtual bool established() const = 0;
  // Encrypts application data, once established: appends the records to *out.
  virtual Status Seal(const char* data, size_t size, std::string* out) = 0;
  // Appends the close notification to *out; nothing after it.
  virtual void Close(std::string* out) = 0;
};

class TlsServerContext {
 public:
  virtual ~TlsServerContext() = default;

  // Reads the certificate (chain) and its key; null with *error set when either cannot be
  // read or they do not belong together. TLS 1.2 or newer.
  static std::unique_ptr<TlsServerContext> Create(const std::string& cert_file,
                                                  const std::string& key_file, Status* error);

  // A session for one accepted connection. Null with *error set. Thread-safe.
  virtual std::unique_ptr<TlsServerSession> NewSession(Status* error) = 0;
};

// Writes into folder (made when missing) ca.pem, a CA made now; cert.pem, a server
// certificate it signed for hosts (DNS names or IP addresses), valid from an hour ago for 30
// days; and key.pem, that certificate's key, readable by its owner only.
Status WriteTestCertificates(const std::string& folder, const std::vector<std::string>& hosts);

}  // namespace okapa::platform
