/*
 * Provides TLS for a test server and a production server, plus a generator of test certificate
 * files. TlsServer::Create makes a throwaway CA and a localhost certificate in memory. It writes
 * the CA to a temporary folder of its own so clients can trust it, and wraps accepted TCP
 * connections in TlsStream, which blocks within a time-out. TlsServerContext::Create loads a
 * certificate chain and key from files and hands out sessions driven by caller buffers through
 * MemorySession. ConnectTlsLoopback is the client counterpart for the test server.
 * WriteTestCertificates writes a CA, a certificate and a key for given hosts into a folder.
 */
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/posix/openssl_memory_session.h"
#include "platform/tls_server.h"
#include "platform/tls_server_session.h"

namespace okapa::platform {
namespace {

using Clock = std::chrono::steady_clock;

using openssl::MemorySession;
using openssl::Owned;
using openssl::SslFailure;

constexpr int kHour = 60 * 60;
// 30 days: 30 * 24 * 3600 = 2,592,000 seconds.
constexpr long kValidSeconds = 30L * 24 * kHour;

// A certificate with the given subject, key and extensions, signed by issuer (itself when
// issuer is null).
Owned<X509> MakeCertificate(const char* common_name, EVP_PKEY* key, X509* issuer,
                            EVP_PKEY* issuer_key,
                            const std::vector<std::pair<int, const char*>>& extensions) {
  // Version value 2 makes an X.509 v3 certificate, which extensions need. The serial is 63 random
  // bits. notBefore sits one hour in the past, so a verifier whose clock runs slightly behind
  // still accepts a certificate made just now.
  Owned<X509> cert(X509_new());
  Owned<BIGNUM> serial(BN_new());
  if (!cert || !serial || X509_set_version(cert.get(), 2) != 1 ||
      BN_rand(serial.get(), 63, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) != 1 ||
      BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get())) == nullptr ||
      X509_gmtime_adj(X509_getm_notBefore(cert.get()), -kHour) == nullptr ||
      X509_gmtime_adj(X509_getm_notAfter(cert.get()), kValidSeconds) == nullptr ||
      X509_set_pubkey(cert.get(), key) != 1) {
    // Any failed step drops the half-built certificate; callers only see null.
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
  // For a self-signed certificate the signer is the certificate itself: its issuer name is its own
  // subject, and the extension context refers to itself.
  X509* signer = issuer != nullptr ? issuer : cert.get();
  if (X509_set_issuer_name(cert.get(), X509_get_subject_name(signer)) != 1) return nullptr;
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, signer, cert.get(), nullptr, nullptr, 0);
  // Each extension's text is parsed against the context. "keyid:always" on the server certificate
  // reads the CA's subject key identifier, which is why the CA gets a "hash" one.
  for (const auto& [nid, value] : extensions) {
    Owned<X509_EXTENSION> extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value));
    if (!extension || X509_add_ext(cert.get(), extension.get(), -1) != 1) return nullptr;
  }
  // Signed with the issuer's key when there is one, else with the subject's own key.
  if (X509_sign(cert.get(), issuer_key != nullptr ? issuer_key : key, EVP_sha256()) <= 0) {
    return nullptr;
  }
  return cert;
}

// A folder of its own under the system's temporary folder, holding the CA's PEM file; both go
// with the object.
class CaFolder {
 public:
  // The file goes first because rmdir removes only an empty folder. Failures are ignored.
  ~CaFolder() {
    if (!file_.empty()) unlink(file_.c_str());
    if (!folder_.empty()) rmdir(folder_.c_str());
  }

  // mkdtemp rewrites the Xs in place, so the pattern needs a writable NUL-terminated buffer; it
  // creates the folder with owner-only access. An unset or empty TMPDIR falls back to /tmp.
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
    // Recorded before the PEM write, so the destructor also removes a partly written file.
    file_ = file;
    if (PEM_write_X509(out.get(), ca) != 1) return SslFailure("PEM_write_X509");
    // Closed explicitly rather than by the owner, so a failed flush at close is reported.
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

// Clamped at 0, so a passed deadline means a zero wait rather than a negative one.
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

  // SSL_read takes an int, so capacity is clamped to INT_MAX. Fewer bytes than asked may arrive;
  // received tells how many.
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

  // With partial writes enabled on the context, sent may be less than size, and the caller repeats
  // with the rest.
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
    // The deadline is fixed once, so all waits of one call share the budget. With 1000 ms and a
    // first wait of 600 ms, the next wait gets about 400 ms.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (true) {
      ERR_clear_error();
      const int result = step();
      if (result > 0) return IoOutcome::kDone;
      IoOutcome waited;
      // Wanting the socket leads to a wait and another try. A wait that times out or fails returns
      // its own outcome, with error set by the connection.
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

// A CA made now, and a server certificate it signed for the names of alt_names (the
// subjectAltName text: "IP:127.0.0.1,DNS:localhost").
struct TestCertificates {
  // Both keys are P-256 EC keys, made fresh by each Make.
  Owned<EVP_PKEY> ca_key;
  Owned<EVP_PKEY> server_key;
  Owned<X509> ca;
  Owned<X509> server;

  // The CA may only sign certificates. The server certificate is marked as no CA and limited to
  // server authentication. It names the hosts of alt_names and points at the CA's key. A failed
  // step returns at once, leaving members made so far in place.
  Status Make(const std::string& common_name, const std::string& alt_names) {
    ca_key.reset(EVP_EC_gen("P-256"));
    server_key.reset(EVP_EC_gen("P-256"));
    if (!ca_key || !server_key) return SslFailure("EC key generation");
    ca = MakeCertificate("Okapa simulator test CA", ca_key.get(), nullptr, nullptr,
                         {{NID_basic_constraints, "critical,CA:TRUE"},
                          {NID_key_usage, "critical,keyCertSign,cRLSign"},
                          {NID_subject_key_identifier, "hash"}});
    if (!ca) return SslFailure("CA certificate");
    server = MakeCertificate(common_name.c_str(), server_key.get(), ca.get(), ca_key.get(),
                             {{NID_basic_constraints, "critical,CA:FALSE"},
                              {NID_key_usage, "critical,digitalSignature"},
                              {NID_ext_key_usage, "serverAuth"},
                              {NID_subject_alt_name, alt_names.c_str()},
                              {NID_authority_key_identifier, "keyid:always"}});
    if (!server) return SslFailure("server certificate");
    return Status::Ok();
  }
};

// The server side of every context here: TLS 1.2 or newer, no session tickets (no client
// resumes: each connection is a full handshake).
Owned<SSL_CTX> NewServerContext(Status* error) {
  Owned<SSL_CTX> context(SSL_CTX_new(TLS_server_method()));
  if (!context) {
    *error = SslFailure("SSL_CTX_new");
    return nullptr;
  }
  SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION);
  // Clients that hang up without a closing alert end the stream like any other.
  SSL_CTX_set_options(context.get(), SSL_OP_IGNORE_UNEXPECTED_EOF | SSL_OP_NO_TICKET);
  // SSL_OP_NO_TICKET alone does not stop the tickets a TLS 1.3 server sends after the handshake; a
  // count of zero does.
  SSL_CTX_set_num_tickets(context.get(), 0);
  // Partial writes let SSL_write report a part of the buffer as sent, which TlsStream::Send passes
  // on. A moving write buffer lets the retry after a want-write pass a different pointer.
  SSL_CTX_set_mode(context.get(),
                   SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  return context;
}

class OpenSslServer : public TlsServer {
 public:
  // Order matters: certificates first, then the context that uses them, then the CA file. A
  // failure anywhere leaves the server unusable and Create discards it.
  Status Init() {
    TestCertificates made;
    Status status = made.Make("localhost", "IP:127.0.0.1,DNS:localhost");
    if (!status.ok()) return status;
    context_ = NewServerContext(&status);
    if (!context_) return status;
    // check_private_key confirms the loaded key belongs to the loaded certificate.
    if (SSL_CTX_use_certificate(context_.get(), made.server.get()) != 1 ||
        SSL_CTX_use_PrivateKey(context_.get(), made.server_key.get()) != 1 ||
        SSL_CTX_check_private_key(context_.get()) != 1) {
      return SslFailure("server key and certificate");
    }
    return folder_.Write(made.ca.get());
  }

  const std::string& CaFile() const override { return folder_.file(); }

  // The SSL object reads and writes the connection's socket directly. The connection moves into
  // the TlsStream, so the socket lives as long as the SSL object uses it. In accept state, the
  // handshake runs on the first read or write.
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

// No explainer is set, so failures carry Check's default messages.
class OpenSslServerSession : public TlsServerSession {
 public:
  explicit OpenSslServerSession(Owned<SSL> ssl) : session_(std::move(ssl)) {}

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

class OpenSslServerContext : public TlsServerContext {
 public:
  // The certificate must be loaded before the key, so the final check can compare them. The chain
  // file holds the leaf certificate, optionally followed by intermediates.
  Status Init(const std::string& cert_file, const std::string& key_file) {
    Status status;
    context_ = NewServerContext(&status);
    if (!context_) return status;
    if (SSL_CTX_use_certificate_chain_file(context_.get(), cert_file.c_str()) != 1) {
      return SslFailure("reading the certificate " + cert_file);
    }
    if (SSL_CTX_use_PrivateKey_file(context_.get(), key_file.c_str(), SSL_FILETYPE_PEM) != 1) {
      return SslFailure("reading the key " + key_file);
    }
    if (SSL_CTX_check_private_key(context_.get()) != 1) {
      return SslFailure("matching the key " + key_file + " to the certificate " + cert_file);
    }
    return Status::Ok();
  }

  // Each session gets its own SSL object from the shared context, in accept state, waiting for the
  // client's first bytes through Feed.
  std::unique_ptr<TlsServerSession> NewSession(Status* error) override {
    Owned<SSL> ssl(SSL_new(context_.get()));
    if (!ssl) {
      *error = SslFailure("SSL_new");
      return nullptr;
    }
    SSL_set_accept_state(ssl.get());
    return std::make_unique<OpenSslServerSession>(std::move(ssl));
  }

 private:
  Owned<SSL_CTX> context_;
};

bool IsIpAddress(const std::string& host) {
  unsigned char address[16];
  return inet_pton(AF_INET, host.c_str(), address) == 1 ||
         inet_pton(AF_INET6, host.c_str(), address) == 1;
}

// Writes one PEM file with mode (the key: the owner's only, whatever umask says).
template <class Write>
Status WritePem(const std::string& path, mode_t mode, Write write) {
  // The open mode applies only to a new file and is reduced by umask. fchmod sets the exact mode
  // whether or not the file already existed.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return Status::Fail(static_cast<uint32_t>(errno), "cannot write " + path);
  if (fchmod(fd, mode) != 0) {
    const int code = errno;
    close(fd);
    return Status::Fail(static_cast<uint32_t>(code), "cannot set the mode of " + path);
  }
  // Once fdopen succeeds, the FILE owns fd. On failure the descriptor is closed here.
  Owned<FILE> out(fdopen(fd, "w"));
  if (!out) {
    const int code = errno;
    close(fd);
    return Status::Fail(static_cast<uint32_t>(code), "cannot write " + path);
  }
  // The callback returns the PEM writer's result, 1 on success.
  if (write(out.get()) != 1) return SslFailure("writing " + path);
  if (std::fclose(out.release()) != 0) {
    return Status::Fail(static_cast<uint32_t>(errno), "cannot write " + path);
  }
  return Status::Ok();
}

}  // namespace

std::unique_ptr<TlsServerContext> TlsServerContext::Create(const std::string& cert_file,
                                                           const std::string& key_file,
                                                           Status* error) {
  auto context = std::make_unique<OpenSslServerContext>();
  *error = context->Init(cert_file, key_file);
  if (!error->ok()) return nullptr;
  return context;
}

Status WriteTestCertificates(const std::string& folder, const std::vector<std::string>& hosts) {
  if (hosts.empty()) return Status::Fail(EINVAL, "a certificate needs at least one host");
  std::string alt_names;
  for (const std::string& host : hosts) {
    if (host.empty() || host.find(',') != std::string::npos) {
      return Status::Fail(EINVAL, "not a host name: '" + host + "'");
    }
    alt_names += (alt_names.empty() ? "" : ",") + std::string(IsIpAddress(host) ? "IP:" : "DNS:") +
                 host;
  }
  if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
    return Status::Fail(static_cast<uint32_t>(errno), "cannot make the folder " + folder);
  }
  TestCertificates made;
  Status status = made.Make(hosts.front(), alt_names);
  if (!status.ok()) return status;
  status = WritePem(folder + "/ca.pem", 0644,
                    [&](FILE* out) { return PEM_write_X509(out, made.ca.get()); });
  if (!status.ok()) return status;
  status = WritePem(folder + "/cert.pem", 0644,
                    [&](FILE* out) { return PEM_write_X509(out, made.server.get()); });
  if (!status.ok()) return status;
  return WritePem(folder + "/key.pem", 0600, [&](FILE* out) {
    return PEM_write_PrivateKey(out, made.server_key.get(), nullptr, nullptr, 0, nullptr,
                                nullptr);
  });
}


bool TlsServer::Supported() { return true; }

std::unique_ptr<TlsServer> TlsServer::Create(Status* error) {
  auto server = std::make_unique<OpenSslServer>();
  *error = server->Init();
  if (!error->ok()) return nullptr;
  return server;
}

std::unique_ptr<ByteStream> ConnectTlsLoopback(uint16_t port, const std::string& ca_file,
                                               int timeout_ms, Status* error) {
  // Like the client context elsewhere, but it trusts only ca_file. It also sets the same write
  // modes as the server, because TlsStream::Send may see partial writes.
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
  // The handshake completes before returning, so a refused certificate or a silent server is
  // reported here rather than on the first transfer.
  const IoOutcome outcome = stream->Handshake(timeout_ms, error);
  if (outcome == IoOutcome::kDone) {
    *error = Status::Ok();
    return stream;
  }
  // A failed verification outranks the outcome. A time-out becomes ETIMEDOUT. A peer that left
  // without an error becomes ECONNRESET. A kFailed outcome keeps the error already set.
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
