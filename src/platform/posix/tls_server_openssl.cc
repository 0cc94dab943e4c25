#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/tls_server.h"

namespace okapa::platform {
namespace {

using Clock = std::chrono::steady_clock;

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

constexpr int kHour = 60 * 60;
constexpr long kValidSeconds = 30L * 24 * kHour;

// The failure OpenSSL queued last, with its own number and text; the queue is emptied so
// that the next operation on this thread starts clean.
Status SslFailure(const std::string& step) {
  const unsigned long code = ERR_peek_last_error();
  char text[256] = {};
  ERR_error_string_n(code, text, sizeof(text));
  ERR_clear_error();
  return Status::Fail(static_cast<uint32_t>(code), step + " failed: " + text);
}

// A certificate with the given subject, key and extensions, signed by issuer (itself when
// issuer is null).
Owned<X509> MakeCertificate(const char* common_name, EVP_PKEY* key, X509* issuer,
                            EVP_PKEY* issuer_key,
                            const std::vector<std::pair<int, const char*>>& extensions) {
  Owned<X509> cert(X509_new());
  Owned<BIGNUM> serial(BN_new());
  if (!cert || !serial || X509_set_version(cert.get(), 2) != 1 ||
      BN_rand(serial.get(), 63, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) != 1 ||
      BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get())) == nullptr ||
      X509_gmtime_adj(X509_getm_notBefore(cert.get()), -kHour) == nullptr ||
      X509_gmtime_adj(X509_getm_notAfter(cert.get()), kValidSeconds) == nullptr ||
      X509_set_pubkey(cert.get(), key) != 1) {
    return nullptr;
  }
  X509_NAME* subject = X509_get_subject_name(cert.get());
  if (X509_NAME_add_entry_by_txt(subject, "O", MBSTRING_ASC,
                                 reinterpret_cast<const unsigned char*>("Okapa simulator"), -1, -1,
                                 0) != 1 ||
      X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                                 reinterpret_cast<const unsigned char*>(common_name), -1, -1,
                                 0) != 1) {
    return nullptr;
  }
  X509* signer = issuer != nullptr ? issuer : cert.get();
  if (X509_set_issuer_name(cert.get(), X509_get_subject_name(signer)) != 1) return nullptr;
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, signer, cert.get(), nullptr, nullptr, 0);
  for (const auto& [nid, value] : extensions) {
    Owned<X509_EXTENSION> extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value));
    if (!extension || X509_add_ext(cert.get(), extension.get(), -1) != 1) return nullptr;
  }
  if (X509_sign(cert.get(), issuer_key != nullptr ? issuer_key : key, EVP_sha256()) <= 0) {
    return nullptr;
  }
  return cert;
}

// A folder of its own under the system's temporary folder, holding the CA's PEM file; both go
// with the object.
class CaFolder {
 public:
  ~CaFolder() {
    if (!file_.empty()) unlink(file_.c_str());
    if (!folder_.empty()) rmdir(folder_.c_str());
  }

  Status Write(X509* ca) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/okapa-sim-ca-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr) {
      return Status::Fail(static_cast<uint32_t>(errno), "cannot make a folder for the CA file");
    }
    folder_ = buffer.data();
    const std::string file = folder_ + "/ca.pem";
    Owned<FILE> out(std::fopen(file.c_str(), "w"));
    if (!out) return Status::Fail(static_cast<uint32_t>(errno), "cannot write " + file);
    file_ = file;
    if (PEM_write_X509(out.get(), ca) != 1) return SslFailure("PEM_write_X509");
    if (std::fclose(out.release()) != 0) {
      return Status::Fail(static_cast<uint32_t>(errno), "cannot write " + file);
    }
    return Status::Ok();
  }

  const std::string& file() const { return file_; }

 private:
  std::string folder_;
  std::string file_;
};

int RemainingMs(Clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// A TLS session over one connection, server or client side. Non-blocking underneath: when
// OpenSSL wants the socket, the transfer waits for it within its own time-out.
class TlsStream : public ByteStream {
 public:
  TlsStream(Owned<SSL> ssl, std::unique_ptr<TcpConnection> connection)
      : ssl_(std::move(ssl)), connection_(std::move(connection)) {}

  IoOutcome Receive(char* buffer, size_t capacity, int timeout_ms, size_t* received,
                    Status* error) override {
    *received = 0;
    const int want = capacity > INT_MAX ? INT_MAX : static_cast<int>(capacity);
    int done = 0;
    IoOutcome outcome = Drive([&] { return done = SSL_read(ssl_.get(), buffer, want); }, timeout_ms,
                              "SSL_read", error);
    if (outcome == IoOutcome::kDone) *received = static_cast<size_t>(done);
    return outcome;
  }

  IoOutcome Send(const char* data, size_t size, int timeout_ms, size_t* sent,
                 Status* error) override {
    *sent = 0;
    const int want = size > INT_MAX ? INT_MAX : static_cast<int>(size);
    int done = 0;
    IoOutcome outcome = Drive([&] { return done = SSL_write(ssl_.get(), data, want); }, timeout_ms,
                              "SSL_write", error);
    if (outcome == IoOutcome::kDone) *sent = static_cast<size_t>(done);
    return outcome;
  }

  void ShutdownSend() override {
    // Announces the end (close_notify) if the socket takes it at once; the peer reads the end
    // of the stream either way.
    SSL_shutdown(ssl_.get());
    ERR_clear_error();
    connection_->ShutdownSend();
  }

  // Completes the handshake within timeout_ms (the client side does it before any transfer,
  // so that a failed verification is reported at once).
  IoOutcome Handshake(int timeout_ms, Status* error) {
    return Drive([&] { return SSL_do_handshake(ssl_.get()); }, timeout_ms, "handshake", error);
  }

  SSL* ssl() { return ssl_.get(); }

 private:
  // Repeats step (an OpenSSL call that answers > 0 on success) while OpenSSL waits for the
  // socket and time is left.
  template <class Step>
  IoOutcome Drive(Step step, int timeout_ms, const char* name, Status* error) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (true) {
      ERR_clear_error();
      const int result = step();
      if (result > 0) return IoOutcome::kDone;
      IoOutcome waited;
      switch (SSL_get_error(ssl_.get(), result)) {
        case SSL_ERROR_WANT_READ:
          waited = connection_->WaitReadable(RemainingMs(deadline), error);
          break;
        case SSL_ERROR_WANT_WRITE:
          waited = connection_->WaitWritable(RemainingMs(deadline), error);
          break;
        case SSL_ERROR_ZERO_RETURN:
          return IoOutcome::kPeerClosed;
        case SSL_ERROR_SYSCALL:
          // The socket failed under the session, or the peer left without a word.
          ERR_clear_error();
          return IoOutcome::kPeerClosed;
        default:
          *error = SslFailure(name);
          return IoOutcome::kFailed;
      }
      if (waited != IoOutcome::kDone) return waited;
    }
  }

  Owned<SSL> ssl_;
  std::unique_ptr<TcpConnection> connection_;
};

class OpenSslServer : public TlsServer {
 public:
  Status Init() {
    Owned<EVP_PKEY> ca_key(EVP_EC_gen("P-256"));
    Owned<EVP_PKEY> server_key(EVP_EC_gen("P-256"));
    if (!ca_key || !server_key) return SslFailure("EC key generation");
    Owned<X509> ca = MakeCertificate("Okapa simulator test CA", ca_key.get(), nullptr, nullptr,
                                     {{NID_basic_constraints, "critical,CA:TRUE"},
                                      {NID_key_usage, "critical,keyCertSign,cRLSign"},
                                      {NID_subject_key_identifier, "hash"}});
    if (!ca) return SslFailure("CA certificate");
    Owned<X509> server = MakeCertificate("localhost", server_key.get(), ca.get(), ca_key.get(),
                                         {{NID_basic_constraints, "critical,CA:FALSE"},
                                          {NID_key_usage, "critical,digitalSignature"},
                                          {NID_ext_key_usage, "serverAuth"},
                                          {NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost"},
                                          {NID_authority_key_identifier, "keyid:always"}});
    if (!server) return SslFailure("server certificate");

    context_.reset(SSL_CTX_new(TLS_server_method()));
    if (!context_) return SslFailure("SSL_CTX_new");
    SSL_CTX_set_min_proto_version(context_.get(), TLS1_2_VERSION);
    // Clients that hang up without a closing alert end the stream like any other.
    SSL_CTX_set_options(context_.get(), SSL_OP_IGNORE_UNEXPECTED_EOF);
    SSL_CTX_set_mode(context_.get(),
                     SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    if (SSL_CTX_use_certificate(context_.get(), server.get()) != 1 ||
        SSL_CTX_use_PrivateKey(context_.get(), server_key.get()) != 1 ||
        SSL_CTX_check_private_key(context_.get()) != 1) {
      return SslFailure("server key and certificate");
    }
    return folder_.Write(ca.get());
  }

  const std::string& CaFile() const override { return folder_.file(); }

  std::unique_ptr<ByteStream> Wrap(std::unique_ptr<TcpConnection> connection,
                                   Status* error) override {
    Owned<SSL> ssl(SSL_new(context_.get()));
    if (!ssl || SSL_set_fd(ssl.get(), static_cast<int>(connection->native())) != 1) {
      *error = SslFailure("SSL_new");
      return nullptr;
    }
    SSL_set_accept_state(ssl.get());
    return std::make_unique<TlsStream>(std::move(ssl), std::move(connection));
  }

 private:
  Owned<SSL_CTX> context_;
  CaFolder folder_;
};

}  // namespace

bool TlsServer::Supported() { return true; }

std::unique_ptr<TlsServer> TlsServer::Create(Status* error) {
  auto server = std::make_unique<OpenSslServer>();
  *error = server->Init();
  if (!error->ok()) return nullptr;
  return server;
}

std::unique_ptr<ByteStream> ConnectTlsLoopback(uint16_t port, const std::string& ca_file,
                                               int timeout_ms, Status* error) {
  Owned<SSL_CTX> context(SSL_CTX_new(TLS_client_method()));
  if (!context) {
    *error = SslFailure("SSL_CTX_new");
    return nullptr;
  }
  SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION);
  SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_mode(context.get(),
                   SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  if (SSL_CTX_load_verify_locations(context.get(), ca_file.c_str(), nullptr) != 1) {
    *error = SslFailure("loading the CA file " + ca_file);
    return nullptr;
  }
  std::unique_ptr<TcpConnection> connection =
      TcpConnection::ConnectLoopback(port, timeout_ms, error);
  if (!connection) return nullptr;
  Owned<SSL> ssl(SSL_new(context.get()));
  if (!ssl || SSL_set_fd(ssl.get(), static_cast<int>(connection->native())) != 1 ||
      X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl.get()), "127.0.0.1") != 1) {
    *error = SslFailure("SSL_new");
    return nullptr;
  }
  SSL_set_connect_state(ssl.get());
  auto stream = std::make_unique<TlsStream>(std::move(ssl), std::move(connection));
  const IoOutcome outcome = stream->Handshake(timeout_ms, error);
  if (outcome == IoOutcome::kDone) {
    *error = Status::Ok();
    return stream;
  }
  const long verdict = SSL_get_verify_result(stream->ssl());
  if (verdict != X509_V_OK) {
    *error = Status::Fail(
        static_cast<uint32_t>(verdict),
        std::string("certificate verification failed: ") + X509_verify_cert_error_string(verdict));
  } else if (outcome == IoOutcome::kTimedOut) {
    *error = Status::Fail(ETIMEDOUT, "handshake timed out");
  } else if (error->ok()) {
    *error = Status::Fail(ECONNRESET, "the server closed the connection during the handshake");
  }
  return nullptr;
}

}  // namespace okapa::platform
