// The TLS sessions that move no bytes themselves, client against server in memory: records
// cut anywhere, the certificate checks and their reasons, a peer that is not TLS, a broken
// record; and the test certificates' files.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/tls_client_session.h"
#include "platform/tls_server_session.h"
#include "protocol/frame.h"

namespace {

using okapa::platform::Status;
using okapa::platform::TlsClientSession;
using okapa::platform::TlsServerContext;
using okapa::platform::TlsServerSession;

class ScratchFolder {
 public:
  ScratchFolder() {
    char name[] = "/tmp/okapa_tls_XXXXXX";
    if (mkdtemp(name) != nullptr) path_ = name;
  }
  ~ScratchFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Certificates for hosts in their own folder, and a server session presenting them.
class Certificates {
 public:
  explicit Certificates(const std::vector<std::string>& hosts) {
    const Status written = okapa::platform::WriteTestCertificates(folder_ / "made", hosts);
    EXPECT_TRUE(written.ok()) << written.what();
    Status status;
    context_ = TlsServerContext::Create(cert(), folder_ / "made/key.pem", &status);
    EXPECT_TRUE(context_) << status.what();
  }
  std::string ca() const { return folder_ / "made/ca.pem"; }
  std::string cert() const { return folder_ / "made/cert.pem"; }
  std::unique_ptr<TlsServerSession> NewSession() const {
    Status status;
    auto session = context_ ? context_->NewSession(&status) : nullptr;
    EXPECT_TRUE(session) << status.what();
    return session;
  }

 private:
  ScratchFolder folder_;
  std::unique_ptr<TlsServerContext> context_;
};

// A client and a server session joined by two byte queues that the test moves by hand.
struct Pair {
  std::unique_ptr<TlsClientSession> client;
  std::unique_ptr<TlsServerSession> server;
  std::string to_server, to_client;  // in flight
  std::string client_plain, server_plain;
  Status client_status, server_status;

  Pair(const Certificates& server_side, const std::string& host, const std::string& ca) {
    Status made;
    client = TlsClientSession::Create(host, ca, &made);
    EXPECT_TRUE(client) << made.what();
    server = server_side.NewSession();
    if (client) client_status = client->Start(&to_server);
  }

  // Moves what is in flight, chunk bytes at a time at most, until nothing is left or a side
  // failed.
  void Pump(size_t chunk = 1 << 20) {
    for (int round = 0; round < 100000; ++round) {
      if (!client_status.ok() || !server_status.ok()) return;
      if (!to_server.empty()) {
        const std::string piece = to_server.substr(0, chunk);
        to_server.erase(0, piece.size());
        server_status = server->Feed(piece.data(), piece.size(), &to_client, &server_plain);
      } else if (!to_client.empty()) {
        const std::string piece = to_client.substr(0, chunk);
        to_client.erase(0, piece.size());
        client_status = client->Feed(piece.data(), piece.size(), &to_server, &client_plain);
      } else {
        return;
      }
    }
    ADD_FAILURE() << "the sessions never stopped talking";
  }
};

std::string Pattern(size_t size) {
  std::string text(size, '\0');
  for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
  return text;
}

TEST(TlsSessionTest, EstablishesAndCarriesDataBothWaysHoweverTheRecordsAreCut) {
  const Certificates certificates({"localhost", "127.0.0.1"});
  for (size_t chunk : {size_t{1}, size_t{5}, size_t{1000}, size_t{1} << 20}) {
    SCOPED_TRACE("chunk " + std::to_string(chunk));
    Pair pair(certificates, chunk % 2 == 0 ? "localhost" : "127.0.0.1", certificates.ca());
    ASSERT_TRUE(pair.client);
    EXPECT_FALSE(pair.client->established());
    // Data sealed the moment the client is established leaves with its last handshake
    // message, so the server reads both from one feed.
    while (!pair.client->established() && pair.client_status.ok() && pair.server_status.ok() &&
           (!pair.to_client.empty() || !pair.to_server.empty())) {
      if (!pair.to_server.empty()) {
        std::string all;
        all.swap(pair.to_server);
        pair.server_status =
            pair.server->Feed(all.data(), all.size(), &pair.to_client, &pair.server_plain);
      } else {
        std::string all;
        all.swap(pair.to_client);
        pair.client_status =
            pair.client->Feed(all.data(), all.size(), &pair.to_server, &pair.client_plain);
      }
    }
    ASSERT_TRUE(pair.client->established()) << pair.client_status.what();
    const std::string up = Pattern(70000), down = Pattern(40000).substr(3);
    ASSERT_TRUE(pair.client->Seal(up.data(), up.size(), &pair.to_server).ok());
    pair.Pump(chunk);
    ASSERT_TRUE(pair.server_status.ok()) << pair.server_status.what();
    EXPECT_TRUE(pair.server->established());
    ASSERT_TRUE(pair.server->Seal(down.data(), down.size(), &pair.to_client).ok());
    pair.Pump(chunk);
    ASSERT_TRUE(pair.client_status.ok()) << pair.client_status.what();
    EXPECT_TRUE(pair.server_plain == up) << pair.server_plain.size() << " bytes of " << up.size();
    EXPECT_TRUE(pair.client_plain == down) << pair.client_plain.size() << " of " << down.size();
  }
}

TEST(TlsSessionTest, ACertificateNotSignedByTheCaOrNotIssuedForTheHostIsRefusedWithItsReason) {
  struct Case {
    std::vector<std::string> names;  // the server certificate's
    const char* host;                // the client's
    bool own_ca;                     // the client trusts the CA that signed it
    const char* reason;              // empty: accepted
  };
  const Case cases[] = {
      {{"localhost", "127.0.0.1"}, "127.0.0.1", true, ""},
      {{"localhost", "127.0.0.1"}, "localhost", true, ""},
      {{"localhost", "127.0.0.1"}, "127.0.0.1", false, "unable to get local issuer certificate"},
      {{"other.invalid"}, "localhost", true, "hostname mismatch"},
      {{"localhost"}, "127.0.0.1", true, "IP address mismatch"},
      {{"127.0.0.2"}, "127.0.0.1", true, "IP address mismatch"},
  };
  const Certificates stranger({"localhost", "127.0.0.1"});
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.host) + (c.own_ca ? " own CA" : " another CA"));
    const Certificates certificates(c.names);
    Pair pair(certificates, c.host, c.own_ca ? certificates.ca() : stranger.ca());
    ASSERT_TRUE(pair.client);
    pair.Pump();
    if (*c.reason == '\0') {
      EXPECT_TRUE(pair.client_status.ok()) << pair.client_status.what();
      EXPECT_TRUE(pair.client->established());
      continue;
    }
    EXPECT_FALSE(pair.client_status.ok());
    EXPECT_NE(pair.client_status.what().find("certificate was refused: " + std::string(c.reason)),
              std::string::npos)
        << pair.client_status.what();
    EXPECT_FALSE(pair.client->established());
    // The refusal ends the session: nothing can be sealed after it.
    std::string out;
    EXPECT_FALSE(pair.client->Seal("x", 1, &out).ok());
  }
}

TEST(TlsSessionTest, APeerThatAnswersWithoutTlsIsNamedSo) {
  const Certificates certificates({"127.0.0.1"});
  Status made;
  auto client = TlsClientSession::Create("127.0.0.1", certificates.ca(), &made);
  ASSERT_TRUE(client) << made.what();
  std::string out, plain;
  ASSERT_TRUE(client->Start(&out).ok());
  ASSERT_FALSE(out.empty());
  // A plain server's answer: a close frame for a hello it could not read.
  std::string frame;
  ASSERT_TRUE(okapa::protocol::EncodeFrame(
      {0, okapa::protocol::Close{okapa::protocol::CloseCode::kViolation, "a frame over 16 MiB"}},
      &frame, nullptr));
  const Status fed = client->Feed(frame.data(), frame.size(), &out, &plain);
  EXPECT_FALSE(fed.ok());
  EXPECT_NE(fed.what().find("not TLS"), std::string::npos) << fed.what();
  EXPECT_TRUE(plain.empty());
}

TEST(TlsSessionTest, ABrokenRecordEndsTheSessionForGood) {
  const Certificates certificates({"127.0.0.1"});
  Pair pair(certificates, "127.0.0.1", certificates.ca());
  ASSERT_TRUE(pair.client);
  pair.Pump();
  ASSERT_TRUE(pair.client->established()) << pair.client_status.what();
  std::string record;
  ASSERT_TRUE(pair.client->Seal("hello, server", 13, &record).ok());
  record[record.size() - 3] ^= 0x40;
  std::string out, plain;
  const Status fed = pair.server->Feed(record.data(), record.size(), &out, &plain);
  EXPECT_FALSE(fed.ok());
  EXPECT_TRUE(plain.empty());
  EXPECT_FALSE(pair.server->established());
  EXPECT_FALSE(pair.server->Seal("late", 4, &out).ok());
  std::string good;
  ASSERT_TRUE(pair.client->Seal("again", 5, &good).ok());
  EXPECT_FALSE(pair.server->Feed(good.data(), good.size(), &out, &plain).ok());
  EXPECT_TRUE(plain.empty());
}

TEST(TlsSessionTest, FilesThatCannotServeAreRefusedWhenTheSessionOrContextIsMade) {
  ScratchFolder folder;
  Status status;
  EXPECT_FALSE(TlsClientSession::Create("localhost", folder / "missing.pem", &status));
  EXPECT_NE(status.what().find("reading the CA file " + (folder / "missing.pem")),
            std::string::npos)
      << status.what();
  ASSERT_TRUE(okapa::platform::WriteTestCertificates(folder / "a", {"localhost"}).ok());
  ASSERT_TRUE(okapa::platform::WriteTestCertificates(folder / "b", {"localhost"}).ok());
  EXPECT_FALSE(TlsServerContext::Create(folder / "a/cert.pem", folder / "b/key.pem", &status));
  EXPECT_NE(status.what().find("reading the key " + (folder / "b/key.pem")), std::string::npos)
      << status.what();
  EXPECT_NE(status.what().find("mismatch"), std::string::npos) << status.what();
  EXPECT_FALSE(TlsServerContext::Create(folder / "a/cert.pem", folder / "a/none.pem", &status));
  EXPECT_NE(status.what().find("reading the key"), std::string::npos) << status.what();
}

TEST(TestCertificatesTest, TheKeyIsItsOwnersOnlyEvenOverAFileThatWasNot) {
  ScratchFolder folder;
  std::filesystem::create_directories(folder / "certs");
  std::ofstream(folder / "certs/key.pem") << "old";
  chmod((folder / "certs/key.pem").c_str(), 0644);
  ASSERT_TRUE(okapa::platform::WriteTestCertificates(folder / "certs", {"localhost"}).ok());
  struct stat info {};
  ASSERT_EQ(0, stat((folder / "certs/key.pem").c_str(), &info));
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  std::ifstream key(folder / "certs/key.pem");
  std::string first;
  std::getline(key, first);
  EXPECT_EQ(first, "-----BEGIN PRIVATE KEY-----");
  EXPECT_FALSE(okapa::platform::WriteTestCertificates(folder / "certs", {}).ok());
  EXPECT_FALSE(okapa::platform::WriteTestCertificates(folder / "certs", {"a,b"}).ok());
}

}  // namespace
