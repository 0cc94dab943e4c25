// The loopback TLS server of the Windows build, and its test client.
//
// The server speaks TLS 1.2 itself over the platform's crypto: the Schannel of some systems
// (Wine's among them) has no server side, while every client of ours, WinINet included, has a
// TLS 1.2 client. One cipher suite is offered, RSA key exchange with AES-128-GCM and SHA-256
// (the key pair lives only as long as the server), with the extended master secret when the
// client asks for it and no renegotiation or resumption. The client side is the platform's TLS
// client session, with the server certificate checked against the CA file.

#include <windows.h>
// The lean build leaves these out of windows.h; they need windows.h first.
#include <bcrypt.h>
#include <wincrypt.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/tls_client_session.h"
#include "platform/tls_server.h"
#include "platform/win32/tls_certificates_win32.h"

namespace okapa::platform {
namespace {

using Clock = std::chrono::steady_clock;
using win32::LoopbackCertificates;

// WSAETIMEDOUT, WSAECONNRESET and SEC_E_ILLEGAL_MESSAGE: the platform's numbers.
constexpr uint32_t kTimedOut = 10060;
constexpr uint32_t kReset = 10054;
constexpr uint32_t kProtocolError = 0x80090326;

// TLS constants.
constexpr uint8_t kChangeCipherSpec = 20, kAlert = 21, kHandshake = 22, kApplicationData = 23;
constexpr uint8_t kClientHello = 1, kServerHello = 2, kCertificate = 11, kServerHelloDone = 14,
                  kClientKeyExchange = 16, kFinished = 20;
constexpr uint16_t kTls12 = 0x0303;
constexpr uint16_t kRsaAes128GcmSha256 = 0x009C;
constexpr uint16_t kEmptyRenegotiationInfoScsv = 0x00FF;
constexpr uint16_t kExtendedMasterSecret = 0x0017, kRenegotiationInfo = 0xFF01;
constexpr uint8_t kAlertFatal = 2, kAlertWarning = 1;
constexpr uint8_t kCloseNotify = 0, kBadRecordMac = 20, kHandshakeFailure = 40, kDecodeError = 50,
                  kDecryptError = 51, kProtocolVersion = 70;
constexpr size_t kMaxPlaintext = 16384;
constexpr size_t kMaxCiphertext = kMaxPlaintext + 2048;
constexpr size_t kMaxHandshakeMessage = 64 * 1024;
constexpr size_t kExplicitNonce = 8, kTagBytes = 16, kKeyBytes = 16, kSaltBytes = 4;
constexpr size_t kMasterSecret = 48, kVerifyData = 12;
// A handshake flight is a few kilobytes that a fresh socket takes at once; this bound only
// ends a client that reads nothing at all.
constexpr int kFlightMs = 5000;

int RemainingMs(Clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

Status Failure(uint32_t code, const std::string& what) { return Status::Fail(code, what); }

// Overwrites a secret's bytes before its memory goes back to the heap, where clear() or a
// destructor would leave them readable.
void Wipe(std::string* secret) {
  if (!secret->empty()) SecureZeroMemory(secret->data(), secret->size());
  secret->clear();
}

// Wipes a local secret on every way out of its scope.
class WipeOnExit {
 public:
  explicit WipeOnExit(std::string* secret) : secret_(secret) {}
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;
  ~WipeOnExit() { Wipe(secret_); }

 private:
  std::string* secret_;
};

void PutU8(std::string* out, unsigned value) { out->push_back(static_cast<char>(value & 0xFF)); }
void PutU16(std::string* out, unsigned value) {
  PutU8(out, value >> 8);
  PutU8(out, value);
}
void PutU24(std::string* out, size_t value) {
  PutU8(out, static_cast<unsigned>(value >> 16));
  PutU16(out, static_cast<unsigned>(value & 0xFFFF));
}
void PutU64(std::string* out, uint64_t value) {
  for (int shift = 56; shift >= 0; shift -= 8) PutU8(out, static_cast<unsigned>(value >> shift));
}

// Reads big-endian fields from a message; any read past its end leaves it failed.
class Reader {
 public:
  explicit Reader(const std::string& data) : data_(data) {}
  unsigned U8() { return static_cast<unsigned>(Take(1)); }
  unsigned U16() { return static_cast<unsigned>(Take(2)); }
  size_t U24() { return static_cast<size_t>(Take(3)); }
  std::string Bytes(size_t count) {
    if (!ok_ || data_.size() - at_ < count) {
      ok_ = false;
      return std::string();
    }
    std::string out = data_.substr(at_, count);
    at_ += count;
    return out;
  }
  bool ok() const { return ok_; }
  bool done() const { return at_ == data_.size(); }

 private:
  uint64_t Take(size_t count) {
    if (!ok_ || data_.size() - at_ < count) {
      ok_ = false;
      return 0;
    }
    uint64_t value = 0;
    for (size_t i = 0; i < count; ++i) value = (value << 8) | static_cast<uint8_t>(data_[at_++]);
    return value;
  }

  const std::string& data_;
  size_t at_ = 0;
  bool ok_ = true;
};

// ---- CNG primitives -----------------------------------------------------------------------

struct AlgorithmClose {
  void operator()(void* handle) const { BCryptCloseAlgorithmProvider(handle, 0); }
};
using UniqueAlgorithm = std::unique_ptr<void, AlgorithmClose>;
struct KeyDestroy {
  void operator()(void* handle) const { BCryptDestroyKey(handle); }
};
using UniqueBcryptKey = std::unique_ptr<void, KeyDestroy>;
struct HashDestroy {
  void operator()(void* handle) const { BCryptDestroyHash(handle); }
};
using UniqueBcryptHash = std::unique_ptr<void, HashDestroy>;

bool Succeeded(NTSTATUS status) { return status >= 0; }

// The algorithms every session uses; opened once per server, shared by its sessions.
struct Algorithms {
  UniqueAlgorithm sha256;
  UniqueAlgorithm hmac_sha256;
  UniqueAlgorithm aes_gcm;

  Status Open() {
    BCRYPT_ALG_HANDLE handle = nullptr;
    if (!Succeeded(BCryptOpenAlgorithmProvider(&handle, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) {
      return Failure(kProtocolError, "SHA-256 is not available");
    }
    sha256.reset(handle);
    if (!Succeeded(BCryptOpenAlgorithmProvider(&handle, BCRYPT_SHA256_ALGORITHM, nullptr,
                                               BCRYPT_ALG_HANDLE_HMAC_FLAG))) {
      return Failure(kProtocolError, "HMAC-SHA-256 is not available");
    }
    hmac_sha256.reset(handle);
    if (!Succeeded(BCryptOpenAlgorithmProvider(&handle, BCRYPT_AES_ALGORITHM, nullptr, 0))) {
      return Failure(kProtocolError, "AES is not available");
    }
    aes_gcm.reset(handle);
    if (!Succeeded(
            BCryptSetProperty(handle, BCRYPT_CHAINING_MODE,
                              reinterpret_cast<PUCHAR>(const_cast<wchar_t*>(BCRYPT_CHAIN_MODE_GCM)),
                              sizeof(BCRYPT_CHAIN_MODE_GCM), 0))) {
      return Failure(kProtocolError, "AES-GCM is not available");
    }
    return Status::Ok();
  }

  // Digest of data with the plain or keyed SHA-256; empty on failure.
  std::string Digest(BCRYPT_ALG_HANDLE algorithm, const std::string& key,
                     const std::string& data) const {
    BCRYPT_HASH_HANDLE raw = nullptr;
    if (!Succeeded(BCryptCreateHash(
            algorithm, &raw, nullptr, 0,
            key.empty() ? nullptr : reinterpret_cast<PUCHAR>(const_cast<char*>(key.data())),
            static_cast<ULONG>(key.size()), 0))) {
      return std::string();
    }
    UniqueBcryptHash hash(raw);
    std::string out(32, '\0');
    if (!Succeeded(BCryptHashData(raw, reinterpret_cast<PUCHAR>(const_cast<char*>(data.data())),
                                  static_cast<ULONG>(data.size()), 0)) ||
        !Succeeded(BCryptFinishHash(raw, reinterpret_cast<PUCHAR>(out.data()), 32, 0))) {
      return std::string();
    }
    return out;
  }
  std::string Sha256(const std::string& data) const {
    return Digest(sha256.get(), std::string(), data);
  }
  std::string Hmac(const std::string& key, const std::string& data) const {
    return Digest(hmac_sha256.get(), key, data);
  }

  // The TLS 1.2 pseudo-random function over HMAC-SHA-256; empty on failure.
  std::string Prf(const std::string& secret, const std::string& label, const std::string& seed,
                  size_t size) const {
    const std::string labelled = label + seed;
    std::string out;
    // Room for every block, so that growing never leaves a copy of the output behind.
    out.reserve(size + 32);
    std::string a = labelled;
    std::string block, input;
    WipeOnExit wipe_a(&a), wipe_block(&block), wipe_input(&input);
    while (out.size() < size) {
      std::string next = Hmac(secret, a);
      Wipe(&a);
      a.swap(next);
      input = a + labelled;
      block = Hmac(secret, input);
      Wipe(&input);
      if (a.empty() || block.empty()) {
        Wipe(&out);
        return std::string();
      }
      out += block;
      Wipe(&block);
    }
    SecureZeroMemory(out.data() + size, out.size() - size);
    out.resize(size);
    return out;
  }
};

std::string RandomBytes(size_t count) {
  std::string out(count, '\0');
  if (!Succeeded(BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(out.data()),
                                 static_cast<ULONG>(count), BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
    return std::string();
  }
  return out;
}

// One direction of AES-128-GCM record protection.
class RecordCipher {
 public:
  bool Init(const Algorithms& algorithms, const std::string& key, const std::string& salt) {
    BCRYPT_KEY_HANDLE raw = nullptr;
    if (!Succeeded(
            BCryptGenerateSymmetricKey(algorithms.aes_gcm.get(), &raw, nullptr, 0,
                                       reinterpret_cast<PUCHAR>(const_cast<char*>(key.data())),
                                       static_cast<ULONG>(key.size()), 0))) {
      return false;
    }
    key_.reset(raw);
    salt_ = salt;
    return true;
  }

  // The record payload (explicit nonce, ciphertext, tag) of one plaintext fragment.
  bool Seal(uint8_t type, const char* data, size_t size, std::string* payload) {
    const std::string explicit_nonce = Explicit();
    std::string nonce = salt_ + explicit_nonce;
    std::string aad = Aad(type, size);
    payload->assign(explicit_nonce);
    payload->resize(kExplicitNonce + size + kTagBytes);
    auto* out = reinterpret_cast<PUCHAR>(payload->data() + kExplicitNonce);
    BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO info;
    Describe(&info, &nonce, &aad, out + size);
    ULONG written = 0;
    const NTSTATUS status = BCryptEncrypt(
        key_.get(), reinterpret_cast<PUCHAR>(const_cast<char*>(data)), static_cast<ULONG>(size),
        &info, nullptr, 0, out, static_cast<ULONG>(size), &written, 0);
    ++sequence_;
    return Succeeded(status) && written == size;
  }

  // The plaintext of one record payload; false when it is too short or fails its tag.
  bool Open(uint8_t type, const std::string& payload, std::string* plain) {
    if (payload.size() < kExplicitNonce + kTagBytes) return false;
    const size_t size = payload.size() - kExplicitNonce - kTagBytes;
    std::string nonce = salt_ + payload.substr(0, kExplicitNonce);
    std::string aad = Aad(type, size);
    std::string tag = payload.substr(kExplicitNonce + size);
    plain->assign(size, '\0');
    BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO info;
    Describe(&info, &nonce, &aad, reinterpret_cast<PUCHAR>(tag.data()));
    ULONG written = 0;
    // BCrypt takes no null buffer for an empty fragment.
    char empty = 0;
    const NTSTATUS status = BCryptDecrypt(
        key_.get(), reinterpret_cast<PUCHAR>(const_cast<char*>(payload.data() + kExplicitNonce)),
        static_cast<ULONG>(size), &info, nullptr, 0,
        reinterpret_cast<PUCHAR>(size > 0 ? plain->data() : &empty), static_cast<ULONG>(size),
        &written, 0);
    ++sequence_;
    return Succeeded(status) && written == size;
  }

 private:
  // The sequence number serves as the explicit nonce: unique per key, as GCM requires.
  std::string Explicit() const {
    std::string out;
    PutU64(&out, sequence_);
    return out;
  }
  std::string Aad(uint8_t type, size_t size) const {
    std::string aad;
    PutU64(&aad, sequence_);
    PutU8(&aad, type);
    PutU16(&aad, kTls12);
    PutU16(&aad, static_cast<unsigned>(size));
    return aad;
  }
  static void Describe(BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO* info, std::string* nonce,
                       std::string* aad, PUCHAR tag) {
    BCRYPT_INIT_AUTH_MODE_INFO(*info);
    info->pbNonce = reinterpret_cast<PUCHAR>(nonce->data());
    info->cbNonce = static_cast<ULONG>(nonce->size());
    info->pbAuthData = reinterpret_cast<PUCHAR>(aad->data());
    info->cbAuthData = static_cast<ULONG>(aad->size());
    info->pbTag = tag;
    info->cbTag = kTagBytes;
  }

  UniqueBcryptKey key_;
  std::string salt_;
  uint64_t sequence_ = 0;
};

// What the sessions of one server share: its certificates, key and algorithms.
struct ServerContext {
  LoopbackCertificates certificates;
  Algorithms algorithms;
  // The private key is used by one session at a time: CryptoAPI does not promise more.
  mutable std::mutex key_mutex;
};

// ---- server session -----------------------------------------------------------------------

// One TLS 1.2 session, server side, over one connection. The handshake runs within the first
// transfers; each transfer drives it as far as the data that has arrived allows.
class ServerSession : public ByteStream {
 public:
  ServerSession(std::shared_ptr<const ServerContext> context,
                std::unique_ptr<TcpConnection> connection)
      : context_(std::move(context)), connection_(std::move(connection)) {}
  // A handshake that broke off keeps its secrets until here.
  ~ServerSession() override { WipeSecrets(); }

  IoOutcome Receive(char* buffer, size_t capacity, int timeout_ms, size_t* received,
                    Status* error) override {
    *received = 0;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    IoOutcome outcome = Pump(
        deadline, [this] { return !plain_.empty(); }, error);
    if (outcome != IoOutcome::kDone) return outcome;
    const size_t count = std::min(capacity, plain_.size());
    std::memcpy(buffer, plain_.data(), count);
    plain_.erase(0, count);
    *received = count;
    return IoOutcome::kDone;
  }

  IoOutcome Send(const char* data, size_t size, int timeout_ms, size_t* sent,
                 Status* error) override {
    *sent = 0;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    IoOutcome outcome = Pump(
        deadline, [this] { return state_ == State::kOpen; }, error);
    if (outcome != IoOutcome::kDone) return outcome;
    if (pending_.empty() && size == 0) return IoOutcome::kDone;
    // A record cut short by an earlier time-out goes out first; the caller offers the same
    // data again, and the record's plaintext counts as sent once it is all written.
    if (pending_.empty() && size > 0) {
      pending_plain_ = std::min(size, kMaxPlaintext);
      if (!SealRecord(kApplicationData, data, pending_plain_, &pending_)) {
        *error = Failure(kProtocolError, "a record cannot be encrypted");
        state_ = State::kBroken;
        return IoOutcome::kFailed;
      }
    }
    while (!pending_.empty()) {
      size_t wrote = 0;
      outcome =
          connection_->Send(pending_.data(), pending_.size(), RemainingMs(deadline), &wrote, error);
      if (outcome != IoOutcome::kDone) return outcome;
      pending_.erase(0, wrote);
    }
    *sent = pending_plain_;
    return IoOutcome::kDone;
  }

  void ShutdownSend() override {
    if (state_ == State::kOpen) SendAlert(kAlertWarning, kCloseNotify);
    connection_->ShutdownSend();
  }

 private:
  enum class State { kHello, kKeyExchange, kChangeCipherSpec, kFinished, kOpen, kClosed, kBroken };

  // Reads and handles records until ready() holds, the peer closes, or the deadline passes.
  template <class Ready>
  IoOutcome Pump(Clock::time_point deadline, Ready ready, Status* error) {
    while (true) {
      if (ready()) return IoOutcome::kDone;
      if (state_ == State::kClosed) return IoOutcome::kPeerClosed;
      if (state_ == State::kBroken) {
        *error = failure_;
        return IoOutcome::kFailed;
      }
      if (HandleBufferedRecord()) continue;
      if (state_ == State::kBroken) continue;
      char chunk[16 * 1024];
      size_t got = 0;
      const IoOutcome outcome =
          connection_->Receive(chunk, sizeof(chunk), RemainingMs(deadline), &got, error);
      if (outcome != IoOutcome::kDone) return outcome;
      in_.append(chunk, got);
    }
  }

  // Takes one whole record from the input, if there is one, and handles it. False when no
  // whole record is there (or the session just broke).
  bool HandleBufferedRecord() {
    if (in_.size() < 5) return false;
    const uint8_t type = static_cast<uint8_t>(in_[0]);
    const unsigned major = static_cast<uint8_t>(in_[1]);
    const size_t length =
        (static_cast<size_t>(static_cast<uint8_t>(in_[3])) << 8) | static_cast<uint8_t>(in_[4]);
    if (major != 3 || length > kMaxCiphertext) {
      Break(kDecodeError, "not a TLS record");
      return false;
    }
    if (in_.size() < 5 + length) return false;
    std::string payload = in_.substr(5, length);
    in_.erase(0, 5 + length);
    std::string fragment;
    if (reading_.has_value()) {
      if (!reading_->Open(type, payload, &fragment)) {
        Break(kBadRecordMac, "a record failed its integrity check");
        return false;
      }
    } else {
      fragment = std::move(payload);
    }
    if (fragment.size() > kMaxPlaintext) {
      Break(kDecodeError, "a record is too long");
      return false;
    }
    switch (type) {
      case kHandshake:
        return HandleHandshakeBytes(fragment);
      case kChangeCipherSpec:
        return HandleChangeCipherSpec(fragment);
      case kAlert:
        return HandleAlert(fragment);
      case kApplicationData:
        if (state_ != State::kOpen) {
          Break(kHandshakeFailure, "application data before the handshake ended");
          return false;
        }
        plain_ += fragment;
        return true;
      default:
        Break(kDecodeError, "a record of an unknown type");
        return false;
    }
  }

  bool HandleAlert(const std::string& fragment) {
    if (fragment.size() != 2) {
      Break(kDecodeError, "a malformed alert");
      return false;
    }
    if (static_cast<uint8_t>(fragment[1]) == kCloseNotify) {
      state_ = State::kClosed;
      return true;
    }
    if (static_cast<uint8_t>(fragment[0]) == kAlertWarning) return true;
    failure_ = Failure(kProtocolError, "the client sent alert " +
                                           std::to_string(static_cast<uint8_t>(fragment[1])));
    state_ = State::kBroken;
    return false;
  }

  bool HandleChangeCipherSpec(const std::string& fragment) {
    if (state_ != State::kChangeCipherSpec || fragment != std::string(1, '\1') ||
        !handshake_.empty()) {
      Break(kDecodeError, "an unexpected change of cipher spec");
      return false;
    }
    reading_.emplace();
    if (!reading_->Init(context_->algorithms, client_key_, client_salt_)) {
      Break(kHandshakeFailure, "the client's key cannot be made");
      return false;
    }
    state_ = State::kFinished;
    return true;
  }

  // Collects handshake messages (one may span records, one record may hold several).
  bool HandleHandshakeBytes(const std::string& fragment) {
    if (state_ == State::kOpen) {
      // Renegotiation is not offered: the client is told and the session goes on.
      SendAlert(kAlertWarning, 100);  // no_renegotiation
      return true;
    }
    handshake_ += fragment;
    while (handshake_.size() >= 4) {
      const size_t length = (static_cast<size_t>(static_cast<uint8_t>(handshake_[1])) << 16) |
                            (static_cast<size_t>(static_cast<uint8_t>(handshake_[2])) << 8) |
                            static_cast<uint8_t>(handshake_[3]);
      if (length > kMaxHandshakeMessage) {
        Break(kDecodeError, "a handshake message is too long");
        return false;
      }
      if (handshake_.size() < 4 + length) break;
      const std::string message = handshake_.substr(0, 4 + length);
      handshake_.erase(0, 4 + length);
      if (!HandleHandshakeMessage(static_cast<uint8_t>(message[0]), message)) return false;
    }
    return true;
  }

  bool HandleHandshakeMessage(uint8_t type, const std::string& message) {
    const std::string body = message.substr(4);
    switch (state_) {
      case State::kHello:
        if (type != kClientHello) break;
        transcript_ += message;
        return HandleClientHello(body);
      case State::kKeyExchange:
        if (type != kClientKeyExchange) break;
        transcript_ += message;
        return HandleKeyExchange(body);
      case State::kFinished:
        if (type != kFinished) break;
        return HandleFinished(message, body);
      default:
        break;
    }
    Break(kHandshakeFailure, "an unexpected handshake message");
    return false;
  }

  bool HandleClientHello(const std::string& body) {
    Reader reader(body);
    client_version_ = reader.U16();
    client_random_ = reader.Bytes(32);
    reader.Bytes(reader.U8());  // session id: sessions are not resumed
    const size_t suites_length = reader.U16();
    const std::string suites = reader.Bytes(suites_length);
    const std::string compressions = reader.Bytes(reader.U8());
    bool secure_renegotiation = false;
    if (!reader.done()) {
      const std::string extensions = reader.Bytes(reader.U16());
      Reader list(extensions);
      while (list.ok() && !list.done()) {
        const unsigned type = list.U16();
        const std::string data = list.Bytes(list.U16());
        if (type == kExtendedMasterSecret) extended_master_secret_ = true;
        if (type == kRenegotiationInfo) {
          if (data != std::string(1, '\0')) {
            Break(kHandshakeFailure, "renegotiation is not offered");
            return false;
          }
          secure_renegotiation = true;
        }
      }
      if (!list.ok() || !list.done()) reader.Bytes(body.size() + 1);  // fails the reader
    }
    if (!reader.ok() || !reader.done() || suites_length % 2 != 0) {
      Break(kDecodeError, "a malformed client hello");
      return false;
    }
    if (client_version_ < kTls12) {
      Break(kProtocolVersion, "the client does not speak TLS 1.2");
      return false;
    }
    bool suite = false;
    for (size_t i = 0; i + 1 < suites.size(); i += 2) {
      const unsigned offered =
          (static_cast<uint8_t>(suites[i]) << 8) | static_cast<uint8_t>(suites[i + 1]);
      if (offered == kRsaAes128GcmSha256) suite = true;
      if (offered == kEmptyRenegotiationInfoScsv) secure_renegotiation = true;
    }
    if (!suite || compressions.find('\0') == std::string::npos) {
      Break(kHandshakeFailure, "no cipher suite in common");
      return false;
    }
    server_random_ = RandomBytes(32);
    if (server_random_.empty()) {
      Break(kHandshakeFailure, "no random numbers");
      return false;
    }

    std::string hello;
    PutU16(&hello, kTls12);
    hello += server_random_;
    PutU8(&hello, 0);  // no session id
    PutU16(&hello, kRsaAes128GcmSha256);
    PutU8(&hello, 0);  // no compression
    std::string extensions;
    if (secure_renegotiation) {
      PutU16(&extensions, kRenegotiationInfo);
      PutU16(&extensions, 1);
      PutU8(&extensions, 0);
    }
    if (extended_master_secret_) {
      PutU16(&extensions, kExtendedMasterSecret);
      PutU16(&extensions, 0);
    }
    if (!extensions.empty()) {
      PutU16(&hello, static_cast<unsigned>(extensions.size()));
      hello += extensions;
    }
    std::string certificates;
    for (const std::string& der : context_->certificates.chain()) {
      PutU24(&certificates, der.size());
      certificates += der;
    }
    std::string certificate_body;
    PutU24(&certificate_body, certificates.size());
    certificate_body += certificates;

    std::string flight = HandshakeMessage(kServerHello, hello) +
                         HandshakeMessage(kCertificate, certificate_body) +
                         HandshakeMessage(kServerHelloDone, std::string());
    transcript_ += flight;
    state_ = State::kKeyExchange;
    return WritePlainRecords(kHandshake, flight);
  }

  bool HandleKeyExchange(const std::string& body) {
    Reader reader(body);
    std::string encrypted = reader.Bytes(reader.U16());
    if (!reader.ok() || !reader.done() || encrypted.empty()) {
      Break(kDecodeError, "a malformed key exchange");
      return false;
    }
    // Whatever is wrong with the decrypted secret, the handshake goes on with a random one
    // and fails at the client's Finished: no answer tells a padding error from another.
    std::string premaster = RandomBytes(kMasterSecret);
    WipeOnExit wipe_premaster(&premaster);
    if (premaster.empty()) {
      Break(kHandshakeFailure, "no random numbers");
      return false;
    }
    std::string decrypted(encrypted.rbegin(), encrypted.rend());  // CryptoAPI is little-endian
    WipeOnExit wipe_decrypted(&decrypted);
    DWORD size = static_cast<DWORD>(decrypted.size());
    BOOL opened;
    {
      std::lock_guard<std::mutex> lock(context_->key_mutex);
      opened = CryptDecrypt(context_->certificates.server_key(), 0, TRUE, 0,
                            reinterpret_cast<BYTE*>(decrypted.data()), &size);
    }
    if (opened && size == kMasterSecret &&
        static_cast<uint8_t>(decrypted[0]) == (client_version_ >> 8) &&
        static_cast<uint8_t>(decrypted[1]) == (client_version_ & 0xFF)) {
      premaster.assign(decrypted.data(), kMasterSecret);
    }
    const Algorithms& algorithms = context_->algorithms;
    master_secret_ = extended_master_secret_
                         ? algorithms.Prf(premaster, "extended master secret",
                                          algorithms.Sha256(transcript_), kMasterSecret)
                         : algorithms.Prf(premaster, "master secret",
                                          client_random_ + server_random_, kMasterSecret);
    std::string block =
        algorithms.Prf(master_secret_, "key expansion", server_random_ + client_random_,
                       2 * (kKeyBytes + kSaltBytes));
    WipeOnExit wipe_block(&block);
    if (master_secret_.empty() || block.empty()) {
      Break(kHandshakeFailure, "the session keys cannot be derived");
      return false;
    }
    client_key_ = block.substr(0, kKeyBytes);
    server_key_ = block.substr(kKeyBytes, kKeyBytes);
    client_salt_ = block.substr(2 * kKeyBytes, kSaltBytes);
    server_salt_ = block.substr(2 * kKeyBytes + kSaltBytes, kSaltBytes);
    state_ = State::kChangeCipherSpec;
    return true;
  }

  bool HandleFinished(const std::string& message, const std::string& body) {
    const Algorithms& algorithms = context_->algorithms;
    const std::string expected = algorithms.Prf(master_secret_, "client finished",
                                                algorithms.Sha256(transcript_), kVerifyData);
    if (expected.empty() || body.size() != kVerifyData || !ConstantTimeEqual(expected, body)) {
      Break(kDecryptError, "the client's Finished does not verify");
      return false;
    }
    transcript_ += message;
    const std::string verify = algorithms.Prf(master_secret_, "server finished",
                                              algorithms.Sha256(transcript_), kVerifyData);
    writing_.emplace();
    if (verify.empty() || !writing_->Init(algorithms, server_key_, server_salt_)) {
      writing_.reset();
      Break(kHandshakeFailure, "the server's key cannot be made");
      return false;
    }
    std::string out = Record(kChangeCipherSpec, std::string(1, '\1'));
    std::string sealed;
    const std::string finished = HandshakeMessage(kFinished, verify);
    if (!SealRecord(kHandshake, finished.data(), finished.size(), &sealed)) {
      Break(kHandshakeFailure, "a record cannot be encrypted");
      return false;
    }
    out += sealed;
    // The secrets have done their work.
    transcript_.clear();
    WipeSecrets();
    state_ = State::kOpen;
    return WriteRaw(out);
  }

  // The record keys live on in the ciphers' own key objects; these copies go.
  void WipeSecrets() {
    Wipe(&master_secret_);
    Wipe(&client_key_);
    Wipe(&server_key_);
    Wipe(&client_salt_);
    Wipe(&server_salt_);
  }

  static bool ConstantTimeEqual(const std::string& a, const std::string& b) {
    unsigned difference = a.size() == b.size() ? 0 : 1;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
      difference |= static_cast<uint8_t>(a[i]) ^ static_cast<uint8_t>(b[i]);
    }
    return difference == 0;
  }

  static std::string HandshakeMessage(uint8_t type, const std::string& body) {
    std::string out;
    PutU8(&out, type);
    PutU24(&out, body.size());
    return out + body;
  }

  static std::string Record(uint8_t type, const std::string& fragment) {
    std::string out;
    PutU8(&out, type);
    PutU16(&out, kTls12);
    PutU16(&out, static_cast<unsigned>(fragment.size()));
    return out + fragment;
  }

  bool SealRecord(uint8_t type, const char* data, size_t size, std::string* record) {
    std::string payload;
    if (!writing_.has_value() || !writing_->Seal(type, data, size, &payload)) return false;
    *record = Record(type, payload);
    return true;
  }

  bool WritePlainRecords(uint8_t type, const std::string& data) {
    std::string out;
    for (size_t at = 0; at < data.size(); at += kMaxPlaintext) {
      out += Record(type, data.substr(at, kMaxPlaintext));
    }
    return WriteRaw(out);
  }

  bool WriteRaw(const std::string& bytes) {
    Status error;
    if (SendAll(connection_.get(), bytes.data(), bytes.size(), kFlightMs, &error) !=
        IoOutcome::kDone) {
      failure_ = error.ok() ? Failure(kTimedOut, "the client takes no handshake") : error;
      state_ = State::kBroken;
      return false;
    }
    return true;
  }

  // Ends the session with a fatal alert (sent if the socket takes it at once).
  void Break(uint8_t alert, const std::string& why) {
    failure_ = Failure(kProtocolError, "TLS handshake failed: " + why);
    SendAlert(kAlertFatal, alert);
    state_ = State::kBroken;
  }

  void SendAlert(uint8_t level, uint8_t description) {
    const char alert[2] = {static_cast<char>(level), static_cast<char>(description)};
    std::string record;
    if (writing_.has_value()) {
      if (!pending_.empty() || !SealRecord(kAlert, alert, 2, &record)) return;
    } else {
      record = Record(kAlert, std::string(alert, 2));
    }
    size_t sent = 0;
    Status ignored;
    connection_->Send(record.data(), record.size(), 0, &sent, &ignored);
  }

  const std::shared_ptr<const ServerContext> context_;
  std::unique_ptr<TcpConnection> connection_;
  State state_ = State::kHello;
  Status failure_;
  std::string in_;         // received bytes not yet handled
  std::string handshake_;  // handshake bytes not yet a whole message
  std::string plain_;      // decrypted application data not yet read
  std::string pending_;    // an encrypted record not yet all written
  size_t pending_plain_ = 0;
  std::string transcript_;
  uint16_t client_version_ = 0;
  std::string client_random_, server_random_, master_secret_;
  std::string client_key_, server_key_, client_salt_, server_salt_;
  bool extended_master_secret_ = false;
  std::optional<RecordCipher> reading_, writing_;
};

class LoopbackTlsServer : public TlsServer {
 public:
  Status Init() {
    auto context = std::make_shared<ServerContext>();
    Status status = context->algorithms.Open();
    if (!status) return status;
    status = context->certificates.Make();
    if (!status) return status;
    context_ = std::move(context);
    return Status::Ok();
  }

  const std::string& CaFile() const override { return context_->certificates.ca_file(); }

  std::unique_ptr<ByteStream> Wrap(std::unique_ptr<TcpConnection> connection,
                                   Status* error) override {
    *error = Status::Ok();
    return std::make_unique<ServerSession>(context_, std::move(connection));
  }

 private:
  std::shared_ptr<const ServerContext> context_;
};

// ---- test client ---------------------------------------------------------------------------

// A blocking byte stream over a TLS client session and a connection: the session's handshake
// and records, carried by the connection, each wait bounded by the caller's time-out.
class SessionStream : public ByteStream {
 public:
  SessionStream(std::unique_ptr<TcpConnection> connection,
                std::unique_ptr<TlsClientSession> session)
      : connection_(std::move(connection)), session_(std::move(session)) {}

  IoOutcome Connect(int timeout_ms, Status* error) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    std::string out;
    *error = session_->Start(&out);
    if (!error->ok()) return IoOutcome::kFailed;
    IoOutcome outcome = Flush(&out, deadline, error);
    while (outcome == IoOutcome::kDone && !session_->established()) {
      outcome = ReadMore(deadline, error);
      if (outcome == IoOutcome::kDone) outcome = Flush(&out, deadline, error);
    }
    return outcome;
  }

  IoOutcome Receive(char* buffer, size_t capacity, int timeout_ms, size_t* received,
                    Status* error) override {
    *received = 0;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (plain_.empty()) {
      // The server's close notification ends the session: no more data comes.
      if (!session_->established()) return IoOutcome::kPeerClosed;
      std::string out;
      IoOutcome outcome = ReadMore(deadline, error);
      if (outcome == IoOutcome::kDone) outcome = Flush(&out, deadline, error);
      if (outcome != IoOutcome::kDone) return outcome;
    }
    const size_t count = std::min(capacity, plain_.size());
    std::memcpy(buffer, plain_.data(), count);
    plain_.erase(0, count);
    *received = count;
    return IoOutcome::kDone;
  }

  IoOutcome Send(const char* data, size_t size, int timeout_ms, size_t* sent,
                 Status* error) override {
    *sent = 0;
    const size_t count = std::min(size, kMaxPlaintext);
    std::string records;
    *error = session_->Seal(data, count, &records);
    if (!error->ok()) return IoOutcome::kFailed;
    // A test client: the records are written whole within the time-out or the stream fails.
    const IoOutcome outcome =
        SendAll(connection_.get(), records.data(), records.size(), timeout_ms, error);
    if (outcome == IoOutcome::kTimedOut) {
      *error = Failure(kTimedOut, "a record could not be written in time");
      return IoOutcome::kFailed;
    }
    if (outcome == IoOutcome::kDone) *sent = count;
    return outcome;
  }

  void ShutdownSend() override { connection_->ShutdownSend(); }

 private:
  // Reads what the server sent and feeds it to the session; its answer waits in pending_.
  IoOutcome ReadMore(Clock::time_point deadline, Status* error) {
    char chunk[16 * 1024];
    size_t got = 0;
    const IoOutcome outcome =
        connection_->Receive(chunk, sizeof(chunk), RemainingMs(deadline), &got, error);
    if (outcome != IoOutcome::kDone) return outcome;
    *error = session_->Feed(chunk, got, &pending_, &plain_);
    return error->ok() ? IoOutcome::kDone : IoOutcome::kFailed;
  }

  // Sends *out and whatever the session answered to the server's records.
  IoOutcome Flush(std::string* out, Clock::time_point deadline, Status* error) {
    out->append(pending_);
    pending_.clear();
    const IoOutcome outcome =
        SendAll(connection_.get(), out->data(), out->size(), RemainingMs(deadline), error);
    out->clear();
    return outcome;
  }

  std::unique_ptr<TcpConnection> connection_;
  std::unique_ptr<TlsClientSession> session_;
  std::string pending_;
  std::string plain_;
};

}  // namespace

bool TlsServer::Supported() { return true; }

std::unique_ptr<TlsServer> TlsServer::Create(Status* error) {
  auto server = std::make_unique<LoopbackTlsServer>();
  *error = server->Init();
  if (!error->ok()) return nullptr;
  return server;
}

std::unique_ptr<ByteStream> ConnectTlsLoopback(uint16_t port, const std::string& ca_file,
                                               int timeout_ms, Status* error) {
  std::unique_ptr<TcpConnection> connection =
      TcpConnection::ConnectLoopback(port, timeout_ms, error);
  if (!connection) return nullptr;
  // The servers of this file are issued for 127.0.0.1.
  std::unique_ptr<TlsClientSession> session = TlsClientSession::Create("127.0.0.1", ca_file, error);
  if (!session) return nullptr;
  auto client = std::make_unique<SessionStream>(std::move(connection), std::move(session));
  const IoOutcome outcome = client->Connect(timeout_ms, error);
  if (outcome == IoOutcome::kDone) {
    *error = Status::Ok();
    return client;
  }
  if (outcome == IoOutcome::kTimedOut) {
    *error = Failure(kTimedOut, "handshake timed out");
  } else if (outcome == IoOutcome::kPeerClosed) {
    *error = Failure(kReset, "the server closed the connection during the handshake");
  }
  return nullptr;
}

}  // namespace okapa::platform
