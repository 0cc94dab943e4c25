/*
 * Chooses and implements the wire for a channel address: PlainWire copies bytes straight through
 * in both directions and never fails, while TlsWire passes every step to a platform TLS client
 * session and turns its failures into error text. For builds a plain wire unless the address asks
 * for TLS.
 */
#include "link_wire.h"

#include "platform/tls_client_session.h"

namespace okapa::quorobj {

namespace {

class PlainWire : public LinkWire {
 public:
  // Nothing to open with: *raw stays empty and the wire is ready at once.
  bool Start(std::string*, std::string*) override { return true; }
  bool ready() const override { return true; }
  bool Receive(const char* data, size_t size, std::string*, std::string* plain,
               std::string*) override {
    plain->append(data, size);
    return true;
  }
  bool Send(const std::string& plain, std::string* raw, std::string*) override {
    *raw += plain;
    return true;
  }
  void Close(std::string*) override {}
};

class TlsWire : public LinkWire {
 public:
  explicit TlsWire(std::unique_ptr<platform::TlsClientSession> session)
      : session_(std::move(session)) {}

  bool Start(std::string* raw, std::string* error) override {
    return Check(session_->Start(raw), error);
  }
  // Frames, the hello among them, wait until the session reports its handshake established.
  bool ready() const override { return session_->established(); }
  bool Receive(const char* data, size_t size, std::string* raw, std::string* plain,
               std::string* error) override {
    return Check(session_->Feed(data, size, raw, plain), error);
  }
  bool Send(const std::string& plain, std::string* raw, std::string* error) override {
    return Check(session_->Seal(plain.data(), plain.size(), raw), error);
  }
  void Close(std::string* raw) override { session_->Close(raw); }

 private:
  // A failed session status becomes "TLS: " plus its text in *error, and the call answers false.
  static bool Check(const platform::Status& status, std::string* error) {
    if (status.ok()) return true;
    *error = "TLS: " + status.what();
    return false;
  }

  std::unique_ptr<platform::TlsClientSession> session_;
};

}  // namespace

std::unique_ptr<LinkWire> LinkWire::For(const ChannelAddress& address, std::string* error) {
  if (!address.tls) return std::make_unique<PlainWire>();
  platform::Status status;
  // The session is made for the address's host and CA file; a failure here shows before any
  // connection.
  auto session = platform::TlsClientSession::Create(address.host, address.ca_file, &status);
  if (!session) {
    *error = "TLS: " + status.what();
    return nullptr;
  }
  return std::make_unique<TlsWire>(std::move(session));
}

}  // namespace okapa::quorobj
