// The TLS client session against the build's own TLS server over a loopback connection: the
// session moves no bytes, so the test carries them, in pieces of every size.
#include "platform/tls_client_session.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "platform/socket.h"
#include "platform/status.h"
#include "platform/tls_server.h"

namespace {

using okapa::platform::ByteStream;
using okapa::platform::IoOutcome;
using okapa::platform::SendAll;
using okapa::platform::Status;
using okapa::platform::TcpConnection;
using okapa::platform::TcpListener;
using okapa::platform::TlsClientSession;
using okapa::platform::TlsServer;

// Bounds every wait; generous for a slow emulator, never reached when things work.
constexpr int kBoundMs = 20000;

// Longer than one record each way, so that data crosses in several.
const std::string kRequest = [] {
  std::string text(20000, '\0');
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>(i * 7 + 3);
  return text;
}();
const std::string kReply = [] {
  std::string text(40000, '\0');
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>(i * 13 + 1);
  return text;
}();

// What the server's side of one connection saw.
struct ServerSeen {
  std::string received;
  // The outcome of its last read, after its reply: kPeerClosed when the client's close
  // notification came.
  IoOutcome last = IoOutcome::kFailed;
};

// One connection through the build's TLS server, on a thread of its own: reads the request,
// answers kReply, closes its side first when told to, then reads until the client ends.
class TlsPeer {
 public:
  ~TlsPeer() {
    if (thread_.joinable()) thread_.join();
  }

  void Start(bool closes_first) {
    Status error;
    server_ = TlsServer::Create(&error);
    ASSERT_TRUE(server_) << error.what();
    listener_ = TcpListener::ListenLoopback(&error);
    ASSERT_TRUE(listener_) << error.what();
    thread_ = std::thread([this, closes_first] { Serve(closes_first); });
  }

  const std::string& ca_file() const { return server_->CaFile(); }
  uint16_t port() const { return listener_->port(); }

  // Waits for the server's side to end (each of its waits is bounded).
  const ServerSeen& Finish() {
    if (thread_.joinable()) thread_.join();
    return seen_;
  }

 private:
  void Serve(bool closes_first) {
    Status error;
    std::unique_ptr<TcpConnection> connection = listener_->Accept(kBoundMs, &error);
    if (!connection) return;
    std::unique_ptr<ByteStream> stream = server_->Wrap(std::move(connection), &error);
    if (!stream) return;
    char chunk[4096];
    while (seen_.received.size() < kRequest.size()) {
      size_t got = 0;
      seen_.last = stream->Receive(chunk, sizeof(chunk), kBoundMs, &got, &error);
      if (seen_.last != IoOutcome::kDone) return;
      seen_.received.append(chunk, got);
    }
    if (SendAll(stream.get(), kReply.data(), kReply.size(), kBoundMs, &error) != IoOutcome::kDone) {
      return;
    }
    if (closes_first) stream->ShutdownSend();
    size_t got = 0;
    seen_.last = stream->Receive(chunk, sizeof(chunk), kBoundMs, &got, &error);
  }

  std::unique_ptr<TlsServer> server_;
  std::unique_ptr<TcpListener> listener_;
  std::thread thread_;
  ServerSeen seen_;  // the thread's until it is joined
};

// How the client hands the session what the connection delivered.
enum class Pieces {
  kAsReceived,  // each read as it came
  kOneByte,     // every read a byte at a time
  kAllAtOnce,   // everything after the handshake, up to the server's end, in one call
};

// The client's end: carries the session's bytes over a loopback connection.
class Client {
 public:
  Client(uint16_t port, const std::string& host, const std::string& ca_file, Pieces pieces)
      : pieces_(pieces) {
    connection_ = TcpConnection::ConnectLoopback(port, kBoundMs, &status_);
    if (!connection_) return;
    session_ = TlsClientSession::Create(host, ca_file, &status_);
  }

  bool ready() const { return connection_ && session_; }
  const Status& status() const { return status_; }
  TlsClientSession* session() { return session_.get(); }

  // Runs the handshake to its end: established, or the session's failure.
  Status Handshake() {
    std::string out;
    Status status = session_->Start(&out);
    if (!status || !Send(&out)) return status;
    while (!session_->established()) {
      std::string bytes;
      if (!Read(&bytes)) return Status::Fail(1, "the connection ended during the handshake");
      status = Feed(bytes, pieces_ == Pieces::kOneByte ? pieces_ : Pieces::kAsReceived);
      if (!status) return status;
    }
    return Status::Ok();
  }

  bool SealAndSend(const std::string& data) {
    std::string out;
    return session_->Seal(data.data(), data.size(), &out).ok() && Send(&out);
  }

  // Reads and feeds until the session ends (the server's close notification) or the
  // connection does.
  Status ReadUntilClosed() {
    std::string everything, bytes;
    while (session_->established() && Read(&bytes)) {
      if (pieces_ == Pieces::kAllAtOnce) {
        everything += bytes;
        continue;
      }
      const Status status = Feed(bytes, pieces_);
      if (!status) return status;
    }
    return pieces_ == Pieces::kAllAtOnce ? Feed(everything, pieces_) : Status::Ok();
  }

  // Reads and feeds until want bytes of data came.
  Status ReadData(size_t want) {
    std::string bytes;
    while (plain_.size() < want) {
      if (!Read(&bytes)) return Status::Fail(1, "the connection ended early");
      const Status status = Feed(bytes, pieces_);
      if (!status) return status;
    }
    return Status::Ok();
  }

  bool Close() {
    std::string out;
    session_->Close(&out);
    return !out.empty() && Send(&out);
  }

  const std::string& plain() const { return plain_; }

 private:
  // Hands bytes to the session and sends its answer at once.
  Status Feed(const std::string& bytes, Pieces pieces) {
    std::string out;
    Status status;
    if (pieces == Pieces::kOneByte) {
      for (size_t i = 0; i < bytes.size() && status; ++i) {
        status = session_->Feed(&bytes[i], 1, &out, &plain_);
      }
    } else {
      status = session_->Feed(bytes.data(), bytes.size(), &out, &plain_);
    }
    if (!Send(&out)) return Status::Fail(1, "the connection broke");
    return status;
  }

  bool Read(std::string* bytes) {
    char chunk[16 * 1024];
    size_t got = 0;
    Status error;
    if (connection_->Receive(chunk, sizeof(chunk), kBoundMs, &got, &error) != IoOutcome::kDone) {
      return false;
    }
    bytes->assign(chunk, got);
    return true;
  }

  bool Send(std::string* out) {
    Status error;
    const bool sent = out->empty() || SendAll(connection_.get(), out->data(), out->size(), kBoundMs,
                                              &error) == IoOutcome::kDone;
    out->clear();
    return sent;
  }

  Pieces pieces_;
  Status status_;
  std::unique_ptr<TcpConnection> connection_;
  std::unique_ptr<TlsClientSession> session_;
  std::string plain_;
};

struct ExchangeCase {
  const char* name;
  const char* host;
  Pieces pieces;
  bool server_closes_first;
};

// A handshake, the request and the reply each over several records, and a polite end from
// either side that the other sees.
TEST(TlsClientSessionTest, ExchangesDataInPiecesOfAnySize) {
  const ExchangeCase cases[] = {
      {"as received, server ends", "127.0.0.1", Pieces::kAsReceived, true},
      {"a byte at a time, server ends", "127.0.0.1", Pieces::kOneByte, true},
      {"all at once, server ends", "127.0.0.1", Pieces::kAllAtOnce, true},
      {"by name, client ends", "localhost", Pieces::kAsReceived, false},
      {"a byte at a time, client ends", "127.0.0.1", Pieces::kOneByte, false},
  };
  for (const ExchangeCase& c : cases) {
    SCOPED_TRACE(c.name);
    TlsPeer peer;
    ASSERT_NO_FATAL_FAILURE(peer.Start(c.server_closes_first));
    Client client(peer.port(), c.host, peer.ca_file(), c.pieces);
    ASSERT_TRUE(client.ready()) << client.status().what();
    const Status handshake = client.Handshake();
    ASSERT_TRUE(handshake) << handshake.what();
    EXPECT_TRUE(client.session()->established());
    ASSERT_TRUE(client.SealAndSend(kRequest));

    if (c.server_closes_first) {
      const Status read = client.ReadUntilClosed();
      EXPECT_TRUE(read) << read.what();
      EXPECT_FALSE(client.session()->established()) << "the server's close notification";
    } else {
      const Status read = client.ReadData(kReply.size());
      EXPECT_TRUE(read) << read.what();
      EXPECT_TRUE(client.Close());
      std::string out;
      EXPECT_FALSE(client.session()->Seal("x", 1, &out)) << "data after the close";
    }
    EXPECT_TRUE(client.plain() == kReply) << client.plain().size() << " bytes";
    // The connection stays open here: only the client's close notification ends the
    // server's last read in time.
    const ServerSeen& seen = peer.Finish();
    EXPECT_TRUE(seen.received == kRequest) << seen.received.size() << " bytes";
    EXPECT_EQ(seen.last, IoOutcome::kPeerClosed);
  }
}

struct RefusalCase {
  const char* name;
  const char* host;
  bool own_ca;  // the CA of the server's certificate; else another's
  bool no_ca;   // no CA file: the system's roots, which do not know the test CA
  const char* reason;
};

// A certificate the session must not accept ends the handshake with the reason; no data
// moves after it.
TEST(TlsClientSessionTest, RefusesACertificateItCannotTrust) {
  const RefusalCase cases[] = {
      {"a CA that did not sign it", "127.0.0.1", false, false, "not issued by a CA of"},
      {"an address it does not name", "127.0.0.2", true, false, "not issued for 127.0.0.2"},
      {"a name it does not carry", "otherhost", true, false, "not issued for otherhost"},
      {"the system's roots", "127.0.0.1", false, true, "does not trust"},
  };
  Status error;
  const std::unique_ptr<TlsServer> other = TlsServer::Create(&error);
  ASSERT_TRUE(other) << error.what();
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    TlsPeer peer;
    ASSERT_NO_FATAL_FAILURE(peer.Start(false));
    const std::string ca_file = c.no_ca ? "" : c.own_ca ? peer.ca_file() : other->CaFile();
    {
      Client client(peer.port(), c.host, ca_file, Pieces::kAsReceived);
      ASSERT_TRUE(client.ready()) << client.status().what();
      const Status handshake = client.Handshake();
      EXPECT_FALSE(handshake);
      EXPECT_NE(handshake.what().find(c.reason), std::string::npos) << handshake.what();
      EXPECT_FALSE(client.session()->established());
      std::string out;
      EXPECT_FALSE(client.session()->Seal("x", 1, &out));
      EXPECT_EQ(out, "");
    }
    EXPECT_EQ(peer.Finish().received, "");
  }
}

TEST(TlsClientSessionTest, CreateRefusesACaFileItCannotRead) {
  Status error;
  const std::unique_ptr<TlsServer> server = TlsServer::Create(&error);
  ASSERT_TRUE(server) << error.what();
  const std::string missing = server->CaFile() + ".missing";
  EXPECT_FALSE(TlsClientSession::Create("127.0.0.1", missing, &error));
  EXPECT_FALSE(error);
  EXPECT_NE(error.what().find(missing), std::string::npos) << error.what();
}

}  // namespace
