/*
 * Runs OpenSSL TLS sessions over memory buffers instead of sockets. The caller feeds in bytes
 * received from the network. The session appends bytes to send and decrypted plaintext to strings
 * the caller owns. MemorySession pairs an SSL object with an input and an output memory BIO,
 * drives the handshake in Advance, and keeps the first failure in failure_. After that, Feed, Seal
 * and Advance return the failure unchanged and Close does nothing. The client session adds a
 * failure explainer and is built by Create, which verifies the peer against CAs, names the host
 * for verification and SNI, and puts the SSL object in connect state.
 */
#include <arpa/inet.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <climits>

#include "platform/posix/openssl_memory_session.h"
#include "platform/tls_client_session.h"

namespace okapa::platform {

namespace openssl {

// Takes the code and text of the most recent queued error, then empties the queue so the next step
// does not see stale errors.
Status SslFailure(const std::string& step) {
  const unsigned long code = ERR_peek_last_error();
  char text[256] = {};
  ERR_error_string_n(code, text, sizeof(text));
  ERR_clear_error();
  return Status::Fail(static_cast<uint32_t>(code), step + " failed: " + text);
}

// If either BIO cannot be made, both are freed and the session starts out failed. Otherwise
// SSL_set_bio hands both BIOs to ssl_, which frees them with itself.
MemorySession::MemorySession(Owned<SSL> ssl) : ssl_(std::move(ssl)) {
  in_ = BIO_new(BIO_s_mem());
  out_ = BIO_new(BIO_s_mem());
  if (in_ == nullptr || out_ == nullptr) {
    BIO_free(in_);
    BIO_free(out_);
    in_ = out_ = nullptr;
    failure_ = SslFailure("BIO_new");
    return;
  }
  // An empty input is "wait for more", not the end of the stream.
  BIO_set_mem_eof_return(in_, -1);
  SSL_set_bio(ssl_.get(), in_, out_);
}

// Empties the output BIO after copying it, so the same bytes are never handed out twice.
void MemorySession::Drain(std::string* out) {
  if (out_ == nullptr) return;
  char* data = nullptr;
  const long size = BIO_get_mem_data(out_, &data);
  if (size > 0) out->append(data, static_cast<size_t>(size));
  (void)BIO_reset(out_);
}

// Wanting more input or output is not a failure here, because the caller supplies bytes later. A
// closing alert becomes ECONNRESET. Anything else goes to the explainer when one is set. Failing
// that, it becomes a plain EPROTO when OpenSSL queued no error, or the queued error.
Status MemorySession::Check(int result, const std::string& step) {
  switch (SSL_get_error(ssl_.get(), result)) {
    case SSL_ERROR_WANT_READ:
    case SSL_ERROR_WANT_WRITE:
      ERR_clear_error();
      return Status::Ok();
    case SSL_ERROR_ZERO_RETURN:
      ERR_clear_error();
      return Status::Fail(ECONNRESET, "the peer closed the TLS session");
    default:
      if (explain_ != nullptr) return explain_(*this, step);
      if (ERR_peek_last_error() == 0) return Status::Fail(EPROTO, step + " failed");
      return SslFailure(step);
  }
}

// Only calls SSL_do_handshake until it has succeeded once. Draining runs even after a failure, so
// an alert the failure produced still reaches out.
Status MemorySession::Advance(std::string* out) {
  if (!failure_.ok()) return failure_;
  if (!established_) {
    ERR_clear_error();
    const int result = SSL_do_handshake(ssl_.get());
    if (result == 1) {
      established_ = true;
    } else {
      failure_ = Check(result, "the TLS handshake");
    }
  }
  Drain(out);
  return failure_;
}

// Repeats until SSL_read stops giving bytes. The usual stop is a want-read once the buffered
// records are used up, which Check turns into Ok.
Status MemorySession::ReadPlain(std::string* plain) {
  char buffer[16 * 1024];
  for (;;) {
    ERR_clear_error();
    const int got = SSL_read(ssl_.get(), buffer, sizeof(buffer));
    if (got > 0) {
      plain->append(buffer, static_cast<size_t>(got));
      continue;
    }
    return Check(got, "reading a TLS record");
  }
}

Status MemorySession::Feed(const char* data, size_t size, std::string* out,
                           std::string* plain) {
  if (!failure_.ok()) return failure_;
  // Only the first byte ever received is kept, for ExplainClientFailure to recognise a peer that
  // does not speak TLS.
  if (size > 0 && !heard_) {
    heard_ = true;
    first_byte_ = static_cast<unsigned char>(data[0]);
  }
  while (size > 0) {
    // BIO_write takes an int, so larger inputs go in INT_MAX-sized pieces.
    const int chunk = size > INT_MAX ? INT_MAX : static_cast<int>(size);
    if (BIO_write(in_, data, chunk) != chunk) {
      failure_ = SslFailure("BIO_write");
      return failure_;
    }
    data += chunk;
    size -= static_cast<size_t>(chunk);
  }
  // The records after the last handshake message may carry data already.
  if (!established_ && !Advance(out).ok()) return failure_;
  // Runs right after Advance completes the handshake too, so plaintext that arrived in the same
  // input is not left waiting.
  if (established_) failure_ = ReadPlain(plain);
  Drain(out);
  return failure_;
}

Status MemorySession::Seal(const char* data, size_t size, std::string* out) {
  if (!failure_.ok()) return failure_;
  if (!established_ || closed_) return Status::Fail(ENOTCONN, "the TLS session is not open");
  while (size > 0) {
    const int chunk = size > INT_MAX ? INT_MAX : static_cast<int>(size);
    ERR_clear_error();
    const int written = SSL_write(ssl_.get(), data, chunk);
    // A memory BIO cannot be waited on here, so even a want-read or want-write from Check ends the
    // session as stalled.
    if (written <= 0) {
      failure_ = Check(written, "writing a TLS record");
      if (failure_.ok()) failure_ = Status::Fail(EPROTO, "writing a TLS record stalled");
      return failure_;
    }
    data += written;
    size -= static_cast<size_t>(written);
  }
  Drain(out);
  return Status::Ok();
}

// Runs at most once and only on an open, healthy session. The SSL_shutdown result is ignored; only
// the close_notify bytes it produced are drained to out.
void MemorySession::Close(std::string* out) {
  if (closed_ || !failure_.ok() || !established_) return;
  closed_ = true;
  SSL_shutdown(ssl_.get());
  ERR_clear_error();
  Drain(out);
}

}  // namespace openssl

namespace {

using openssl::MemorySession;
using openssl::Owned;
using openssl::SslFailure;

// The 16-byte buffer holds either address family. The result picks how Create names the host.
bool IsIpLiteral(const std::string& host) {
  unsigned char address[16];
  return inet_pton(AF_INET, host.c_str(), address) == 1 ||
         inet_pton(AF_INET6, host.c_str(), address) == 1;
}

// A failed handshake says why in the terms the operator can act on: the certificate's fault,
// or a peer that does not speak TLS at all.
Status ExplainClientFailure(const MemorySession& session, const std::string& step) {
  // A refused certificate is reported first, ahead of any queued OpenSSL error.
  const long verdict = SSL_get_verify_result(session.ssl());
  if (verdict != X509_V_OK) {
    ERR_clear_error();
    return Status::Fail(static_cast<uint32_t>(verdict),
                        std::string("the server's certificate was refused: ") +
                            X509_verify_cert_error_string(verdict));
  }
  // Every TLS record begins with its content type, 20 to 24.
  if (session.heard_anything() && (session.first_byte() < 20 || session.first_byte() > 24)) {
    ERR_clear_error();
    return Status::Fail(EPROTO,
                        "the server's answer is not TLS: it may serve plain tcp:// only");
  }
  return SslFailure(step);
}

// Every call forwards to the MemorySession. Start produces the first handshake bytes through
// Advance, before any input is fed.
class OpenSslClientSession : public TlsClientSession {
 public:
  explicit OpenSslClientSession(Owned<SSL> ssl) : session_(std::move(ssl)) {
    session_.set_explain(ExplainClientFailure);
  }

  Status Start(std::string* out) override { return session_.Advance(out); }
  Status Feed(const char* data, size_t size, std::string* out, std::string* plain) override {
    return session_.Feed(data, size, out, plain);
  }
  bool established() const override { return session_.established(); }
  Status Seal(const char* data, size_t size, std::string* out) override {
    return session_.Seal(data, size, out);
  }
  void Close(std::string* out) override { session_.Close(out); }

 private:
  MemorySession session_;
};

// The context of one session: the trusted CAs and the oldest version spoken.
Owned<SSL_CTX> ClientContext(const std::string& ca_file, Status* error) {
  // Peer verification is required. An empty ca_file means the system's default CA locations.
  Owned<SSL_CTX> context(SSL_CTX_new(TLS_client_method()));
  if (!context) {
    *error = SslFailure("SSL_CTX_new");
    return nullptr;
  }
  SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION);
  SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
  const bool loaded = ca_file.empty()
                          ? SSL_CTX_set_default_verify_paths(context.get()) == 1
                          : SSL_CTX_load_verify_locations(context.get(), ca_file.c_str(),
                                                          nullptr) == 1;
  if (!loaded) {
    *error = SslFailure(ca_file.empty() ? std::string("loading the system's CAs")
                                        : "reading the CA file " + ca_file);
    return nullptr;
  }
  return context;
}

}  // namespace

std::unique_ptr<TlsClientSession> TlsClientSession::Create(const std::string& host,
                                                           const std::string& ca_file,
                                                           Status* error) {
  Owned<SSL_CTX> context = ClientContext(ca_file, error);
  if (!context) return nullptr;
  Owned<SSL> ssl(SSL_new(context.get()));
  if (!ssl) {
    *error = SslFailure("SSL_new");
    return nullptr;
  }
  bool named;
  // An address literal is matched against the certificate's IP entries and is not sent as SNI. A
  // name is matched against DNS entries, allowing a wildcard only as a whole label, and is also
  // sent as SNI.
  if (IsIpLiteral(host)) {
    named = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl.get()), host.c_str()) == 1;
  } else {
    SSL_set_hostflags(ssl.get(), X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    named = SSL_set1_host(ssl.get(), host.c_str()) == 1 &&
            SSL_set_tlsext_host_name(ssl.get(), host.c_str()) == 1;
  }
  if (!named) {
    *error = SslFailure("naming the host " + host);
    return nullptr;
  }
  SSL_set_connect_state(ssl.get());
  *error = Status::Ok();
  // error is set to Ok only here; every failure path above sets its own status.
  return std::make_unique<OpenSslClientSession>(std::move(ssl));
}

}  // namespace okapa::platform
