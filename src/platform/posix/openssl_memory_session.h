#pragma once
// OpenSSL pieces shared by the TLS files of this folder: owners for its handles, its error
// queue as a Status, and a session over two memory BIOs that moves no bytes itself (the
// engine under both the client and the server session).

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstdio>
#include <memory>
#include <string>

#include "platform/status.h"

namespace okapa::platform::openssl {

struct Free {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(X509* p) const { X509_free(p); }
  void operator()(X509_EXTENSION* p) const { X509_EXTENSION_free(p); }
  void operator()(BIGNUM* p) const { BN_free(p); }
  void operator()(SSL_CTX* p) const { SSL_CTX_free(p); }
  void operator()(SSL* p) const { SSL_free(p); }
  void operator()(FILE* p) const { std::fclose(p); }
};
template <class T>
using Owned = std::unique_ptr<T, Free>;

// The failure OpenSSL queued last, named after step; the queue is emptied so that the next
// operation on this thread starts clean.
Status SslFailure(const std::string& step);

// One TLS session whose records go through memory: Feed takes what the peer sent, and every
// call appends to *out what must go to the peer. A failure ends it for good. One thread at a
// time.
class MemorySession {
 public:
  // ssl is in its connect or accept state already.
  explicit MemorySession(Owned<SSL> ssl);

  // Runs the handshake as far as it goes without the peer; *out gets what to send.
  Status Advance(std::string* out);
  Status Feed(const char* data, size_t size, std::string* out, std::string* plain);
  Status Seal(const char* data, size_t size, std::string* out);
  void Close(std::string* out);
  bool established() const { return established_ && failure_.ok(); }

  SSL* ssl() const { return ssl_.get(); }

  // The reason a failed OpenSSL step gives; the client names a refused certificate here.
  using Explain = Status (*)(const MemorySession& session, const std::string& step);
  void set_explain(Explain explain) { explain_ = explain; }
  // The first bytes the peer sent, for telling a peer that does not speak TLS at all.
  bool heard_anything() const { return heard_; }
  unsigned char first_byte() const { return first_byte_; }

 private:
  // Moves what OpenSSL wrote into *out.
  void Drain(std::string* out);
  // The failure of step after result, or Ok when OpenSSL only waits for the peer.
  Status Check(int result, const std::string& step);
  Status ReadPlain(std::string* plain);

  Owned<SSL> ssl_;
  BIO* in_ = nullptr;   // owned by ssl_
  BIO* out_ = nullptr;  // owned by ssl_
  bool established_ = false;
  bool closed_ = false;
  bool heard_ = false;
  unsigned char first_byte_ = 0;
  Status failure_;
  Explain explain_ = nullptr;
};

}  // namespace okapa::platform::openssl
