// The TLS client session of the Windows build, on Schannel through SSPI.
//
// Schannel is asked to leave the server's certificate alone (manual validation): the check runs
// here once the handshake is done, against the CA file when one is given, else against the
// system's roots, so that a refusal can say why.

#define SECURITY_WIN32
#include <windows.h>
// The lean build leaves these out of windows.h; they need windows.h first.
#include <schannel.h>
#include <security.h>
#include <sspi.h>
#include <wincrypt.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/tls_client_session.h"
#include "platform/win32/tls_certificates_win32.h"

namespace okapa::platform {
namespace {

using win32::UniqueCertificate;

// SEC_E_ILLEGAL_MESSAGE and SEC_E_INVALID_HANDLE: the platform's numbers for a session used
// out of turn.
constexpr uint32_t kOutOfTurn = 0x80090326;
constexpr uint32_t kClosed = 0x80090301;

constexpr uint8_t kAlertRecord = 21;

constexpr ULONG kContextFlags = ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM | ISC_REQ_CONFIDENTIALITY |
                                ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT |
                                ISC_REQ_EXTENDED_ERROR | ISC_REQ_MANUAL_CRED_VALIDATION;

// ---- handles --------------------------------------------------------------------------------

// Owns the credentials handle of one session.
class Credentials {
 public:
  Credentials() = default;
  ~Credentials() {
    if (held_) FreeCredentialsHandle(&handle_);
  }
  Credentials(const Credentials&) = delete;
  Credentials& operator=(const Credentials&) = delete;

  // TLS 1.2, the one version every Schannel speaks; no client certificate; the server's
  // certificate left to the session's own check.
  Status Acquire() {
    SCHANNEL_CRED settings = {};
    settings.dwVersion = SCHANNEL_CRED_VERSION;
    settings.grbitEnabledProtocols = SP_PROT_TLS1_2_CLIENT;
    settings.dwFlags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS;
    TimeStamp expiry;
    const SECURITY_STATUS status =
        AcquireCredentialsHandleW(nullptr, const_cast<wchar_t*>(UNISP_NAME_W), SECPKG_CRED_OUTBOUND,
                                  nullptr, &settings, nullptr, nullptr, &handle_, &expiry);
    if (status != SEC_E_OK) {
      return Status::Fail(static_cast<uint32_t>(status), "AcquireCredentialsHandle failed");
    }
    held_ = true;
    return Status::Ok();
  }

  CredHandle* get() { return &handle_; }

 private:
  CredHandle handle_ = {};
  bool held_ = false;
};

// Owns the security context once the first handshake call made one.
class SecurityContext {
 public:
  SecurityContext() = default;
  ~SecurityContext() {
    if (held_) DeleteSecurityContext(&handle_);
  }
  SecurityContext(const SecurityContext&) = delete;
  SecurityContext& operator=(const SecurityContext&) = delete;

  bool held() const { return held_; }
  // Null before the first call, as InitializeSecurityContext wants it.
  CtxtHandle* current() { return held_ ? &handle_ : nullptr; }
  // Where the first call writes the new context; Adopt() once it succeeded.
  CtxtHandle* receiver() { return &handle_; }
  void Adopt() { held_ = true; }
  CtxtHandle* get() { return &handle_; }

 private:
  CtxtHandle handle_ = {};
  bool held_ = false;
};

// The output buffers Schannel allocates (ISC_REQ_ALLOCATE_MEMORY), freed on every way out.
class AllocatedOutput {
 public:
  AllocatedOutput() {
    buffers_[0] = {0, SECBUFFER_TOKEN, nullptr};
    buffers_[1] = {0, SECBUFFER_ALERT, nullptr};
    description_ = {SECBUFFER_VERSION, 2, buffers_};
  }
  ~AllocatedOutput() {
    for (SecBuffer& buffer : buffers_) {
      if (buffer.pvBuffer != nullptr) FreeContextBuffer(buffer.pvBuffer);
    }
  }
  AllocatedOutput(const AllocatedOutput&) = delete;
  AllocatedOutput& operator=(const AllocatedOutput&) = delete;

  SecBufferDesc* get() { return &description_; }
  void AppendToken(std::string* out) const { Append(buffers_[0], SECBUFFER_TOKEN, out); }
  void AppendAlert(std::string* out) const { Append(buffers_[1], SECBUFFER_ALERT, out); }

 private:
  static void Append(const SecBuffer& buffer, ULONG type, std::string* out) {
    if (buffer.BufferType == type && buffer.pvBuffer != nullptr && buffer.cbBuffer > 0) {
      out->append(static_cast<const char*>(buffer.pvBuffer), buffer.cbBuffer);
    }
  }

  SecBuffer buffers_[2];
  SecBufferDesc description_;
};

// How many bytes at the end of the input a call left unread (the start of the next record).
size_t ExtraBytes(const SecBuffer* buffers, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (buffers[i].BufferType == SECBUFFER_EXTRA) return buffers[i].cbBuffer;
  }
  return 0;
}

// Whether host is an IP address literal, which a server name indication must not carry.
bool IsAddressLiteral(const std::string& host) {
  return host.find(':') != std::string::npos ||
         host.find_first_not_of("0123456789.") == std::string::npos;
}

std::string Hex(uint32_t code) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%08lX", static_cast<unsigned long>(code));
  return text;
}

Status SspiFailure(SECURITY_STATUS status, const std::string& what) {
  const auto code = static_cast<uint32_t>(status);
  return Status::Fail(code, what + " (" + Hex(code) + ")");
}

// ---- the session ----------------------------------------------------------------------------

class SchannelSession : public TlsClientSession {
 public:
  SchannelSession(std::string host, std::string ca_file, std::vector<UniqueCertificate> cas)
      : host_(std::move(host)), ca_file_(std::move(ca_file)), cas_(std::move(cas)) {}

  Status Init() { return credentials_.Acquire(); }

  Status Start(std::string* out) override {
    if (state_ != State::kNew) return Fail(Status::Fail(kOutOfTurn, "the session has started"));
    state_ = State::kHandshake;
    return Handshake(out);
  }

  Status Feed(const char* data, size_t size, std::string* out, std::string* plain) override {
    if (state_ == State::kFailed) return failure_;
    if (state_ == State::kNew) return Fail(Status::Fail(kOutOfTurn, "the session has not started"));
    if (state_ == State::kClosed) return Status::Fail(kClosed, "the TLS session is closed");
    in_.append(data, size);
    // Each call takes one record or flight, or finds only part of one and waits for more.
    while (!in_.empty() && (state_ == State::kHandshake || state_ == State::kOpen)) {
      const size_t before = in_.size();
      const State was = state_;
      const Status status = state_ == State::kHandshake ? Handshake(out) : Decrypt(out, plain);
      if (!status) return status;
      // A call that took nothing and changed nothing would give the same answer again.
      if (waiting_ || (in_.size() == before && state_ == was)) break;
    }
    return Status::Ok();
  }

  bool established() const override { return state_ == State::kOpen; }

  Status Seal(const char* data, size_t size, std::string* out) override {
    if (state_ == State::kFailed) return failure_;
    if (state_ != State::kOpen) {
      return Status::Fail(kClosed, "the TLS session is not open for data");
    }
    while (size > 0) {
      const size_t count = std::min<size_t>(size, sizes_.cbMaximumMessage);
      const Status status = SealRecord(data, count, out);
      if (!status) return Fail(status);
      data += count;
      size -= count;
    }
    return Status::Ok();
  }

  void Close(std::string* out) override {
    if (context_.held() && (state_ == State::kOpen || state_ == State::kHandshake)) {
      Shutdown(out);
    }
    if (state_ != State::kFailed) state_ = State::kClosed;
  }

 private:
  enum class State { kNew, kHandshake, kOpen, kClosed, kFailed };

  Status Fail(Status status) {
    failure_ = std::move(status);
    state_ = State::kFailed;
    return failure_;
  }

  // One handshake step over the input so far (none before the first flight).
  Status Handshake(std::string* out) {
    SecBuffer in_buffers[2] = {{static_cast<ULONG>(in_.size()), SECBUFFER_TOKEN, in_.data()},
                               {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc in = {SECBUFFER_VERSION, 2, in_buffers};
    AllocatedOutput output;
    ULONG attributes = 0;
    TimeStamp expiry;
    const bool first = !context_.held();
    std::wstring target = IsAddressLiteral(host_) ? std::wstring() : win32::Widen(host_);
    const SECURITY_STATUS status = InitializeSecurityContextW(
        credentials_.get(), context_.current(), target.empty() ? nullptr : target.data(),
        kContextFlags, 0, 0, first ? nullptr : &in, 0, first ? context_.receiver() : nullptr,
        output.get(), &attributes, &expiry);
    if (first && (status == SEC_I_CONTINUE_NEEDED || status == SEC_E_OK)) context_.Adopt();
    waiting_ = status == SEC_E_INCOMPLETE_MESSAGE;
    if (waiting_) return Status::Ok();
    if (status != SEC_E_OK && status != SEC_I_CONTINUE_NEEDED &&
        status != SEC_I_INCOMPLETE_CREDENTIALS) {
      // The alert tells the server why; the session is over either way.
      output.AppendAlert(out);
      output.AppendToken(out);
      return Fail(SspiFailure(status, "TLS handshake failed"));
    }
    // Asked for a client certificate, there is none to give: the call is made again, once,
    // to go on without.
    if (status == SEC_I_INCOMPLETE_CREDENTIALS) {
      if (asked_for_credentials_)
        return Fail(SspiFailure(status, "the server wants a client certificate"));
      asked_for_credentials_ = true;
      return Handshake(out);
    }
    if (!first) in_.erase(0, in_.size() - ExtraBytes(in_buffers, 2));
    if (status == SEC_I_CONTINUE_NEEDED) {
      output.AppendToken(out);
      return Status::Ok();
    }
    // Nothing more goes to a server whose certificate is refused.
    const Status accepted = renegotiating_ ? Status::Ok() : CheckCertificate();
    if (!accepted) return Fail(accepted);
    output.AppendToken(out);
    const SECURITY_STATUS sized =
        QueryContextAttributesW(context_.get(), SECPKG_ATTR_STREAM_SIZES, &sizes_);
    if (sized != SEC_E_OK) return Fail(SspiFailure(sized, "QueryContextAttributes failed"));
    state_ = State::kOpen;
    renegotiating_ = false;
    return Status::Ok();
  }

  Status CheckCertificate() {
    const CERT_CONTEXT* raw = nullptr;
    const SECURITY_STATUS status =
        QueryContextAttributesW(context_.get(), SECPKG_ATTR_REMOTE_CERT_CONTEXT, &raw);
    if (status != SEC_E_OK || raw == nullptr) {
      return SspiFailure(status, "the server sent no certificate");
    }
    const UniqueCertificate certificate(raw);
    if (ca_file_.empty()) return win32::VerifyAgainstSystemRoots(certificate.get(), host_);
    return win32::VerifyAgainstCas(certificate.get(), cas_, ca_file_, host_);
  }

  // Decrypts the first whole record of the input, if there is one.
  Status Decrypt(std::string* out, std::string* plain) {
    SecBuffer buffers[4] = {{static_cast<ULONG>(in_.size()), SECBUFFER_DATA, in_.data()},
                            {0, SECBUFFER_EMPTY, nullptr},
                            {0, SECBUFFER_EMPTY, nullptr},
                            {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc message = {SECBUFFER_VERSION, 4, buffers};
    // The record's type is in the clear in TLS 1.2, the only version offered.
    const bool alert = static_cast<uint8_t>(in_[0]) == kAlertRecord;
    const SECURITY_STATUS status = DecryptMessage(context_.get(), &message, 0, nullptr);
    waiting_ = status == SEC_E_INCOMPLETE_MESSAGE;
    if (waiting_) return Status::Ok();
    if (status != SEC_E_OK && status != SEC_I_CONTEXT_EXPIRED && status != SEC_I_RENEGOTIATE) {
      return Fail(SspiFailure(status, "a TLS record from the server cannot be read"));
    }
    const size_t before = plain->size();
    for (const SecBuffer& buffer : buffers) {
      if (buffer.BufferType == SECBUFFER_DATA && buffer.cbBuffer > 0) {
        plain->append(static_cast<const char*>(buffer.pvBuffer), buffer.cbBuffer);
      }
    }
    // Decrypted in place: the plaintext was copied out before the record's bytes go.
    in_.erase(0, in_.size() - ExtraBytes(buffers, 4));
    // Some Schannels (Wine's) read the close notification as an alert record that holds no
    // data, without saying the context expired. A client that never renegotiates gets no
    // other alert that leaves the session standing.
    const bool peer_closed =
        status == SEC_I_CONTEXT_EXPIRED || (alert && status == SEC_E_OK && plain->size() == before);
    if (peer_closed) {
      // The server's close notification: answered with ours, and nothing more is read.
      Shutdown(out);
      state_ = State::kClosed;
    } else if (status == SEC_I_RENEGOTIATE) {
      // A handshake message after the handshake (the server's new keys or tickets): the
      // handshake call takes the rest of the input.
      state_ = State::kHandshake;
      renegotiating_ = true;
    }
    return Status::Ok();
  }

  Status SealRecord(const char* data, size_t count, std::string* out) {
    std::string record(sizes_.cbHeader + count + sizes_.cbTrailer, '\0');
    std::copy(data, data + count, record.begin() + sizes_.cbHeader);
    SecBuffer buffers[4] = {
        {sizes_.cbHeader, SECBUFFER_STREAM_HEADER, record.data()},
        {static_cast<ULONG>(count), SECBUFFER_DATA, record.data() + sizes_.cbHeader},
        {sizes_.cbTrailer, SECBUFFER_STREAM_TRAILER, record.data() + sizes_.cbHeader + count},
        {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc message = {SECBUFFER_VERSION, 4, buffers};
    const SECURITY_STATUS status = EncryptMessage(context_.get(), 0, &message, 0);
    if (status != SEC_E_OK) return SspiFailure(status, "a TLS record cannot be encrypted");
    // The trailer may come out shorter than its room (a block cipher's padding).
    out->append(record.data(), buffers[0].cbBuffer + buffers[1].cbBuffer + buffers[2].cbBuffer);
    return Status::Ok();
  }

  // The close notification, made by the handshake call after the shutdown token.
  void Shutdown(std::string* out) {
    DWORD kind = SCHANNEL_SHUTDOWN;
    SecBuffer token = {sizeof(kind), SECBUFFER_TOKEN, &kind};
    SecBufferDesc control = {SECBUFFER_VERSION, 1, &token};
    if (ApplyControlToken(context_.get(), &control) != SEC_E_OK) return;
    AllocatedOutput output;
    ULONG attributes = 0;
    TimeStamp expiry;
    const SECURITY_STATUS status =
        InitializeSecurityContextW(credentials_.get(), context_.get(), nullptr, kContextFlags, 0, 0,
                                   nullptr, 0, nullptr, output.get(), &attributes, &expiry);
    if (status == SEC_E_OK || status == SEC_I_CONTEXT_EXPIRED) output.AppendToken(out);
  }

  const std::string host_;
  const std::string ca_file_;
  const std::vector<UniqueCertificate> cas_;
  Credentials credentials_;
  SecurityContext context_;
  SecPkgContext_StreamSizes sizes_ = {};
  State state_ = State::kNew;
  Status failure_;
  // Bytes from the server not yet taken by a handshake or decryption call.
  std::string in_;
  // Whether the last call found only part of a record.
  bool waiting_ = false;
  bool renegotiating_ = false;
  bool asked_for_credentials_ = false;
};

}  // namespace

std::unique_ptr<TlsClientSession> TlsClientSession::Create(const std::string& host,
                                                           const std::string& ca_file,
                                                           Status* error) {
  std::vector<UniqueCertificate> cas;
  if (!ca_file.empty()) {
    *error = win32::LoadCaFile(ca_file, &cas);
    if (!error->ok()) return nullptr;
  }
  auto session = std::make_unique<SchannelSession>(host, ca_file, std::move(cas));
  *error = session->Init();
  if (!error->ok()) return nullptr;
  return session;
}

}  // namespace okapa::platform
