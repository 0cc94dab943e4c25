#pragma once
// Frames of every kind with awkward contents (NULs, bytes over 0x7F, empty texts, extreme
// numbers), the raw bytes of hand-made frames, and equality for comparing what came back.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <tuple>
#include <vector>

#include "protocol/frame.h"

namespace okapa::protocol {

inline bool operator==(const Hello& a, const Hello& b) {
  return std::tie(a.min_version, a.max_version, a.heartbeat_ms, a.client) ==
         std::tie(b.min_version, b.max_version, b.heartbeat_ms, b.client);
}
inline bool operator==(const HelloAnswer& a, const HelloAnswer& b) {
  return std::tie(a.accepted, a.version, a.heartbeat_ms, a.text) ==
         std::tie(b.accepted, b.version, b.heartbeat_ms, b.text);
}
inline bool operator==(const Call& a, const Call& b) {
  return std::tie(a.op, a.service, a.args) == std::tie(b.op, b.service, b.args);
}
inline bool operator==(const Completion& a, const Completion& b) {
  return std::tie(a.status, a.values) == std::tie(b.status, b.values);
}
inline bool operator==(const Join& a, const Join& b) {
  return std::tie(a.msg_id, a.group, a.replay, a.after_sequence) ==
         std::tie(b.msg_id, b.group, b.replay, b.after_sequence);
}
inline bool operator==(const Joined& a, const Joined& b) {
  return std::tie(a.accepted, a.last_sequence, a.reason) ==
         std::tie(b.accepted, b.last_sequence, b.reason);
}
inline bool operator==(const Leave& a, const Leave& b) {
  return std::tie(a.msg_id, a.group) == std::tie(b.msg_id, b.group);
}
inline bool operator==(const PushFrame& a, const PushFrame& b) {
  return std::tie(a.msg_id, a.group, a.sequence, a.kind, a.fields) ==
         std::tie(b.msg_id, b.group, b.sequence, b.kind, b.fields);
}
inline bool operator==(const Heartbeat&, const Heartbeat&) { return true; }
inline bool operator==(const HeartbeatAnswer&, const HeartbeatAnswer&) { return true; }
inline bool operator==(const Close& a, const Close& b) {
  return std::tie(a.code, a.text) == std::tie(b.code, b.text);
}
inline bool operator==(const Frame& a, const Frame& b) {
  return a.cookie == b.cookie && a.body == b.body;
}

namespace test {

// A text holding every byte value once.
inline std::string AllBytes() {
  std::string text;
  for (int byte = 0; byte < 256; ++byte) text.push_back(static_cast<char>(byte));
  return text;
}

// One frame of each kind, in kind order.
inline std::vector<Frame> OneOfEachKind() {
  return {
      {0, Hello{1, 3, 250, "okapa/1.0.0"}},
      {0, HelloAnswer{true, 1, 250, "okapa-sim"}},
      {65535, Call{CallOp::kRequest, "OKAPA", {"<Request Cmd='2'>\xA6\xB9</Request>"}}},
      {65535, Completion{CallStatus::kAnswered, {std::string("r\0s", 3), "", AllBytes()}}},
      {0xFFFFFFFFu, Join{"MSG-S1", "GRP-S-1", true, 0xFFFFFFFFFFFFFFFFull}},
      {0xFFFFFFFFu, Joined{true, 42, ""}},
      {0, Leave{"MSG-S1", ""}},
      {0, PushFrame{"MSG-S1",
                    "GRP-S-1",
                    7,
                    PushKind::kOrderChange,
                    {"OKAPA", "1", "S1", "0", "2330", "", "A0001", "3"}}},
      {1, Heartbeat{}},
      {1, HeartbeatAnswer{}},
      {0, Close{CloseCode::kViolation, "unknown frame kind 77"}},
  };
}

// The frames a client sends, then those a server sends, each side's in its own stream.
inline std::vector<Frame> SentBy(Peer sender) {
  std::vector<Frame> frames;
  for (const Frame& frame : OneOfEachKind()) {
    if (IsSentBy(KindOf(frame), sender)) frames.push_back(frame);
  }
  return frames;
}

// Bytes written as numbers.
inline std::string Bytes(std::initializer_list<int> values) {
  std::string bytes;
  for (const int value : values) bytes.push_back(static_cast<char>(value));
  return bytes;
}

// A header as the wire carries it.
inline std::string Header(uint32_t length, uint8_t kind, uint32_t cookie) {
  std::string bytes;
  for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(char((length >> shift) & 0xFF));
  bytes.push_back(char(kind));
  for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(char((cookie >> shift) & 0xFF));
  return bytes;
}

// A frame of hand-made payload bytes.
inline std::string RawFrame(uint8_t kind, uint32_t cookie, const std::string& payload) {
  return Header(static_cast<uint32_t>(payload.size()), kind, cookie) + payload;
}

}  // namespace test
}  // namespace okapa::protocol
