#pragma once
// Certificates for the loopback TLS server and the trust check of its clients, on CryptoAPI.
// Internal to the Windows platform layer.
//
// The server's key pair and its CA's live in ephemeral providers (nothing is written to the
// key store); the CA certificate is written as a PEM file into a temporary folder of its own,
// removed with the object. Clients that are told that file accept a server certificate only
// when that CA signed it (or it is the CA's own) and it names the host they asked for.

#include <windows.h>
// The lean build leaves wincrypt.h out of windows.h; it needs windows.h first.
#include <wincrypt.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/status.h"

namespace okapa::platform::win32 {

// Owns one CryptoAPI provider handle.
class UniqueCryptProvider {
 public:
  UniqueCryptProvider() = default;
  ~UniqueCryptProvider() {
    if (handle_ != 0) CryptReleaseContext(handle_, 0);
  }
  UniqueCryptProvider(const UniqueCryptProvider&) = delete;
  UniqueCryptProvider& operator=(const UniqueCryptProvider&) = delete;

  HCRYPTPROV get() const { return handle_; }
  // For a call to fill; only on an empty holder.
  HCRYPTPROV* Receive() { return &handle_; }

 private:
  HCRYPTPROV handle_ = 0;
};

struct CertificateFree {
  void operator()(const CERT_CONTEXT* certificate) const {
    CertFreeCertificateContext(certificate);
  }
};
using UniqueCertificate = std::unique_ptr<const CERT_CONTEXT, CertificateFree>;

// A test CA (self-signed) and a server certificate for IP 127.0.0.1 and DNS name localhost
// signed by it, valid from an hour ago for 30 days. The server key is an RSA key for key
// exchange (the server decrypts with it).
class LoopbackCertificates {
 public:
  LoopbackCertificates() = default;
  ~LoopbackCertificates();
  LoopbackCertificates(const LoopbackCertificates&) = delete;
  LoopbackCertificates& operator=(const LoopbackCertificates&) = delete;

  // Makes the keys, both certificates and the CA file.
  Status Make();

  const std::string& ca_file() const { return ca_file_; }
  // DER of the server certificate and of the CA certificate, in the order a server sends them.
  const std::vector<std::string>& chain() const { return chain_; }
  // The server's key pair (AT_KEYEXCHANGE); valid while this object lives.
  HCRYPTKEY server_key() const { return server_key_; }

 private:
  Status WriteCaFile(const std::string& ca_der);

  UniqueCryptProvider ca_provider_;
  UniqueCryptProvider server_provider_;
  HCRYPTKEY server_key_ = 0;
  std::vector<std::string> chain_;
  std::wstring folder_;
  std::string ca_file_;
};

// The CA certificates of a PEM file, in file order. Fails when the file cannot be read or holds
// no certificate.
Status LoadCaFile(const std::string& ca_file, std::vector<UniqueCertificate>* cas);

// Whether certificate may be trusted for host (a DNS name or a dotted IPv4 address): signed by
// one of cas (or one of them itself), both valid now, issued for server authentication and for
// that host. A failure names its reason; ca_file names the CAs' origin in it.
Status VerifyAgainstCas(const CERT_CONTEXT* certificate, const std::vector<UniqueCertificate>& cas,
                        const std::string& ca_file, const std::string& host);

// The same check against the CAs of the PEM file ca_file, read at each call.
Status VerifyAgainstCaFile(const CERT_CONTEXT* certificate, const std::string& ca_file,
                           const std::string& host);

// Whether certificate may be trusted for host by the system's roots: a chain to a trusted root
// (built with the certificates in the certificate's own store, where a TLS session keeps what
// the server sent), valid now, for server authentication and issued for host. A failure names
// its reason, with the platform's number.
Status VerifyAgainstSystemRoots(const CERT_CONTEXT* certificate, const std::string& host);

// A UTF-8 text (a host name) as the wide text the system's calls take.
std::wstring Widen(const std::string& text);

}  // namespace okapa::platform::win32
