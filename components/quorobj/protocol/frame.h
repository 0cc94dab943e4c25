#pragma once
// The frames of the network channel between the transport component and a broker's gateway
// (docs/protocol.md is the reference another implementation is written from). A frame is a
// 9-byte header - payload length (32 bits), kind (8 bits), cookie (32 bits), every number
// big-endian - followed by the payload whose layout its kind fixes. The codec knows bytes only:
// no sockets, no threads, no clock, so both builds and every peer share it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace okapa::protocol {

// The protocol version this code speaks; a hello names the range a client accepts.
constexpr uint16_t kProtocolVersion = 1;
// The four bytes a hello starts with, so a stray client of another protocol is told at once.
constexpr char kHelloMagic[] = "OKPA";

constexpr size_t kHeaderSize = 9;
// A frame whose payload is longer closes the connection: no peer waits for 16 MiB and more.
constexpr uint32_t kMaxPayload = 16u * 1024u * 1024u;
// The most calls and joins one connection may have waiting for their answer: a rule of the
// channel (cookies are the caller's), stated here beside the protocol's other limits.
constexpr uint32_t kMaxPendingCalls = 65535;

// Which side sends a kind; a decoder refuses a kind its peer never sends.
enum class Peer : uint8_t { kClient, kServer };

// What a call asks for. The arguments and the answer's values are texts, in the order
// docs/protocol.md gives per operation.
enum class CallOp : uint8_t {
  kServiceInit = 1,  // args: none (the service is the call's service)
  kRequest = 2,      // args: request document
  kStockQuota = 3,   // args: account, stock
  kServerTime = 4,   // args: none
  kResume = 5,       // args: session key
};

enum class CallStatus : uint8_t {
  kAnswered = 0,  // values: the operation's answer
  kRefused = 1,   // values: one text, the reason; the operation did not run
};

// What a pushed message is; its fields are texts (numbers in decimal), in docs/protocol.md's
// order per kind.
enum class PushKind : uint8_t {
  kServerEvent = 1,      // number, text
  kInstantData = 2,      // data
  kMessageData = 3,      // data
  kAccountChange = 4,    // service, account type, AID
  kOrderListChange = 5,  // service, account type, AID, trade types, order ids, action flag
  kOrderChange = 6,      // service, account type, AID, trade type, symbol 1, symbol 2,
                         // order number, action flag
};

enum class CloseCode : uint8_t {
  kShutdown = 1,         // the sender is stopping
  kViolation = 2,        // the peer broke the protocol (the text says how)
  kHeartbeatMissed = 3,  // nothing came for three heartbeat intervals
  kTooManyCalls = 4,     // a call or join over kMaxPendingCalls waiting
  kSessionRefused = 5,   // a resumed session is unknown to the server
  kAdmin = 6,            // closed by the server's operator
};

// Kind 1, client: the versions the client speaks and the heartbeat it asks for.
struct Hello {
  uint16_t min_version = kProtocolVersion;
  uint16_t max_version = kProtocolVersion;
  uint32_t heartbeat_ms = 1000;
  std::string client;  // the client's name and version, for the server's log
};

// Kind 2, server: the version chosen (accepted) or why none was (refused).
struct HelloAnswer {
  bool accepted = false;
  uint16_t version = 0;       // accepted: the version both sides speak from now on
  uint32_t heartbeat_ms = 0;  // accepted: the interval both sides keep
  std::string text;           // accepted: the server's name; refused: the reason
};

// Kind 3, client; its cookie (not 0) comes back on the completion.
struct Call {
  CallOp op = CallOp::kRequest;
  std::string service;
  std::vector<std::string> args;
};

// Kind 4, server: the answer to the call with the same cookie.
struct Completion {
  CallStatus status = CallStatus::kAnswered;
  std::vector<std::string> values;
};

// Kind 5, client: receive a message group's pushes. after_sequence 0 with replay asks for
// every push the server still holds.
struct Join {
  std::string msg_id;
  std::string group;
  bool replay = false;          // false: only pushes from now on
  uint64_t after_sequence = 0;  // replay: the last sequence the client saw
};

// Kind 6, server: the answer to the join with the same cookie.
struct Joined {
  bool accepted = false;
  // accepted: the group's last sequence before the first push this join brings (replayed
  // ones included, so a replay sends after_sequence + 1 up to it and the live ones follow)
  uint64_t last_sequence = 0;
  std::string reason;  // refused: why
};

// Kind 7, client: no more pushes of the group.
struct Leave {
  std::string msg_id;
  std::string group;
};

// Kind 8, server: a message of a joined group; sequence counts 1, 2, 3... per group.
struct PushFrame {
  std::string msg_id;
  std::string group;
  uint64_t sequence = 0;
  PushKind kind = PushKind::kInstantData;
  std::vector<std::string> fields;
};

// Kinds 9 (client) and 10 (server, same cookie): the link is alive.
struct Heartbeat {};
struct HeartbeatAnswer {};

// Kind 11, either side: the sender closes the connection after it.
struct Close {
  CloseCode code = CloseCode::kShutdown;
  std::string text;
};

// The alternatives in kind order: a body's index + 1 is its kind on the wire.
using FrameBody = std::variant<Hello, HelloAnswer, Call, Completion, Join, Joined, Leave, PushFrame,
                               Heartbeat, HeartbeatAnswer, Close>;

struct Frame {
  uint32_t cookie = 0;
  FrameBody body;
};

// The kind byte of a frame.
inline uint8_t KindOf(const Frame& frame) { return static_cast<uint8_t>(frame.body.index() + 1); }
// The kind's name for logs and errors ("call", "push"); "unknown" outside the protocol.
const char* KindName(uint8_t kind);
// True when kind is one of the protocol's.
bool IsKnownKind(uint8_t kind);
// True when kind is one of the protocol's and sender may send it.
bool IsSentBy(uint8_t kind, Peer sender);

// Why a frame was refused.
enum class FrameError : uint8_t {
  kNone,
  kTooLarge,        // payload over kMaxPayload
  kUnknownKind,     // a kind byte outside the protocol
  kUnexpectedKind,  // a kind the sending side never sends
  kBadLayout,       // a payload or cookie that does not match its kind
};

// Appends frame's bytes to *out. On a frame that breaks its own layout (a text too long for
// its length, an enumeration outside the protocol, a cookie its kind does not allow) or whose
// payload is over kMaxPayload: false, *out unchanged, *error (may be null) says why.
bool EncodeFrame(const Frame& frame, std::string* out, std::string* error);

// Reads a payload of kind sent with cookie into *frame. kNone, or the refusal with *error
// saying why; *frame is then unspecified.
FrameError DecodePayload(uint8_t kind, uint32_t cookie, std::string_view payload, Frame* frame,
                         std::string* error);

}  // namespace okapa::protocol
