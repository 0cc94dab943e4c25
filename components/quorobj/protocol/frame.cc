/*
 * Encodes and decodes the protocol's frames. A table with one row per FrameBody alternative, in
 * kind order, gives each kind's name, which side sends it and the cookie it allows. A Check per
 * body holds the rules beyond the bytes and runs on both paths, so EncodeFrame refuses whatever
 * DecodePayload would refuse. Each body has a Write and a Read that take the same fields in the
 * same order. ReadBody chains Read, the reader's Finish and Check, and kReaders picks one ReadBody
 * per kind. EncodeFrame builds the payload apart and adds the header only after every check
 * passed.
 */
#include "protocol/frame.h"

#include <array>
#include <cstring>
#include <utility>

#include "protocol/payload_io.h"

namespace okapa::protocol {
namespace {

// What the wire allows of a kind's cookie.
enum class CookieRule : uint8_t { kZero, kNonZero, kAny };

// The two send flags are read only by IsSentBy. The cookie rule is checked by both EncodeFrame and
// DecodePayload.
struct KindRow {
  const char* name;
  bool client_sends;
  bool server_sends;
  CookieRule cookie;
};

// In kind order, one row per alternative of FrameBody.
constexpr KindRow kKinds[] = {
    {"hello", true, false, CookieRule::kZero},
    {"hello answer", false, true, CookieRule::kZero},
    {"call", true, false, CookieRule::kNonZero},
    {"completion", false, true, CookieRule::kNonZero},
    {"join", true, false, CookieRule::kNonZero},
    {"joined", false, true, CookieRule::kNonZero},
    {"leave", true, false, CookieRule::kZero},
    {"push", false, true, CookieRule::kZero},
    {"heartbeat", true, false, CookieRule::kAny},
    {"heartbeat answer", false, true, CookieRule::kAny},
    {"close", true, true, CookieRule::kZero},
};
constexpr size_t kKindCount = sizeof(kKinds) / sizeof(kKinds[0]);
// Adding a FrameBody alternative without a row here stops the build, so kind numbers and the table
// cannot drift apart.
static_assert(kKindCount == std::variant_size_v<FrameBody>, "one row per frame kind");

// Kinds are 1-based. Kind 11 maps to kKinds[10], "close", while 0 and 12 and above give null.
const KindRow* FindKind(uint8_t kind) {
  if (kind == 0 || kind > kKindCount) return nullptr;
  return &kKinds[kind - 1];
}

// How many texts each operation and push kind carries, by their number (index 0 unused).
constexpr int kCallArgs[] = {-1, 0, 1, 2, 0, 1};
// Both tables are indexed by the enumeration's numeric value, so a new CallOp or PushKind needs a
// new entry at its number.
constexpr int kPushFields[] = {-1, 2, 1, 1, 3, 6, 8};

// Values past the table give -1, and so does index 0. For example, kStockQuota (3) wants 2
// arguments, while op 0 or op 6 gives -1 and counts as unknown.
template <size_t N>
int CountFor(const int (&counts)[N], uint8_t value) {
  return value < N ? counts[value] : -1;
}

// Builds, for example, "3 arguments, not 2".
std::string CountError(const char* what, size_t count, int wanted) {
  return std::to_string(count) + " " + what + ", not " + std::to_string(wanted);
}

// The rules of each body beyond its bytes; the same for what is sent and what is read, so
// the encoder never sends what a decoder refuses. Empty when the body keeps them.
std::string Check(const Hello& hello) {
  // Refuses a minimum of 0 and an inverted range such as 2 to 1; equal bounds name a single
  // version.
  if (hello.min_version == 0 || hello.min_version > hello.max_version) {
    return "versions " + std::to_string(hello.min_version) + " to " +
           std::to_string(hello.max_version) + " are no range";
  }
  return std::string();
}

std::string Check(const HelloAnswer&) { return std::string(); }

std::string Check(const Call& call) {
  // ReadEnum stores any byte, so an operation outside CallOp is caught only here, through the -1
  // from CountFor.
  const int wanted = CountFor(kCallArgs, static_cast<uint8_t>(call.op));
  if (wanted < 0) return "unknown operation " + std::to_string(int(call.op));
  if (call.args.size() != size_t(wanted)) return CountError("arguments", call.args.size(), wanted);
  return std::string();
}

std::string Check(const Completion& completion) {
  // An answered completion may carry any number of values, and a refused one exactly one, its
  // reason. A status byte outside the enumeration matches no case and reaches the final return.
  switch (completion.status) {
    case CallStatus::kAnswered:
      return std::string();
    case CallStatus::kRefused:
      if (completion.values.size() != 1) {
        return CountError("refusal values", completion.values.size(), 1);
      }
      return std::string();
  }
  return "unknown status " + std::to_string(int(completion.status));
}

std::string Check(const Join& join) {
  // Replay with after_sequence 0 is allowed and asks for everything; a nonzero sequence without
  // replay is refused.
  if (!join.replay && join.after_sequence != 0) return "a sequence without replay";
  return std::string();
}

std::string Check(const Joined&) { return std::string(); }
std::string Check(const Leave&) { return std::string(); }

std::string Check(const PushFrame& push) {
  // Sequence 0 is refused because sequences count from 1.
  if (push.sequence == 0) return "sequence 0 (sequences start at 1)";
  const int wanted = CountFor(kPushFields, static_cast<uint8_t>(push.kind));
  if (wanted < 0) return "unknown push kind " + std::to_string(int(push.kind));
  if (push.fields.size() != size_t(wanted)) return CountError("fields", push.fields.size(), wanted);
  return std::string();
}

std::string Check(const Heartbeat&) { return std::string(); }
std::string Check(const HeartbeatAnswer&) { return std::string(); }

std::string Check(const Close& close) {
  const uint8_t code = static_cast<uint8_t>(close.code);
  // This range test relies on CloseCode's values running without gaps from kShutdown to kAdmin.
  if (code < uint8_t(CloseCode::kShutdown) || code > uint8_t(CloseCode::kAdmin)) {
    return "unknown close code " + std::to_string(code);
  }
  return std::string();
}

// Texts lists: a 16-bit count, then each text with a 32-bit length.
void WriteTexts(PayloadWriter& out, const char* what, const std::vector<std::string>& texts) {
  // The count is 16 bits, so a longer list records a refusal in the writer and writes nothing.
  // EncodeFrame sees it through writer.failed().
  if (texts.size() > 0xFFFF) {
    out.Refuse(std::string(what) + ": " + std::to_string(texts.size()) +
               " texts, over the 65535 a count holds");
    return;
  }
  out.U16(static_cast<uint16_t>(texts.size()));
  for (const std::string& text : texts) out.Text32(what, text);
}

bool ReadTexts(PayloadReader& in, const char* what, std::vector<std::string>* texts) {
  uint16_t count = 0;
  if (!in.U16(what, &count)) return false;
  // Clears whatever the list held before. If a later text fails, the list keeps the texts read so
  // far, and the false return tells the caller to discard it.
  texts->resize(0);
  for (uint16_t i = 0; i < count; ++i) {
    std::string text;
    if (!in.Text32(what, &text)) return false;
    texts->push_back(std::move(text));
  }
  return true;
}

// Only 0 and 1 are accepted, so each flag has exactly one encoding on the wire.
bool ReadFlag(PayloadReader& in, const char* what, bool* value) {
  uint8_t byte = 0;
  if (!in.U8(what, &byte)) return false;
  if (byte > 1)
    return in.Refuse(std::string(what) + ": " + std::to_string(byte) + " is not 0 or 1");
  *value = byte == 1;
  return true;
}

// Accepts any byte without a range test; the Check of the body refuses values outside the
// enumeration.
template <typename Enum>
bool ReadEnum(PayloadReader& in, const char* what, Enum* value) {
  uint8_t byte = 0;
  if (!in.U8(what, &byte)) return false;
  *value = static_cast<Enum>(byte);
  return true;
}

// The magic goes first so the reader can refuse a peer of another protocol before reading any
// other field.
void Write(PayloadWriter& out, const Hello& hello) {
  out.Bytes(std::string_view(kHelloMagic, 4));
  out.U16(hello.min_version);
  out.U16(hello.max_version);
  out.U32(hello.heartbeat_ms);
  out.Text16("hello client", hello.client);
}

bool Read(PayloadReader& in, Hello* hello) {
  std::string magic;
  if (!in.Bytes("hello magic", 4, &magic)) return false;
  // Compares exactly four bytes; the view leaves out the terminating NUL of kHelloMagic.
  if (magic != std::string_view(kHelloMagic, 4))
    return in.Refuse("magic is not \"OKPA\": not this protocol");
  return in.U16("hello min version", &hello->min_version) &&
         in.U16("hello max version", &hello->max_version) &&
         in.U32("hello heartbeat", &hello->heartbeat_ms) &&
         in.Text16("hello client", &hello->client);
}

void Write(PayloadWriter& out, const HelloAnswer& answer) {
  out.U8(answer.accepted ? 1 : 0);
  out.U16(answer.version);
  out.U32(answer.heartbeat_ms);
  out.Text16("hello answer text", answer.text);
}

bool Read(PayloadReader& in, HelloAnswer* answer) {
  return ReadFlag(in, "hello answer accepted", &answer->accepted) &&
         in.U16("hello answer version", &answer->version) &&
         in.U32("hello answer heartbeat", &answer->heartbeat_ms) &&
         in.Text16("hello answer text", &answer->text);
}

void Write(PayloadWriter& out, const Call& call) {
  out.U8(static_cast<uint8_t>(call.op));
  out.Text16("call service", call.service);
  WriteTexts(out, "call arguments", call.args);
}

// The order of these reads must match Write's order field for field, since nothing in the payload
// marks where a field starts.
bool Read(PayloadReader& in, Call* call) {
  return ReadEnum(in, "call operation", &call->op) && in.Text16("call service", &call->service) &&
         ReadTexts(in, "call arguments", &call->args);
}

void Write(PayloadWriter& out, const Completion& completion) {
  out.U8(static_cast<uint8_t>(completion.status));
  WriteTexts(out, "completion values", completion.values);
}

bool Read(PayloadReader& in, Completion* completion) {
  return ReadEnum(in, "completion status", &completion->status) &&
         ReadTexts(in, "completion values", &completion->values);
}

void Write(PayloadWriter& out, const Join& join) {
  out.Text16("join server", join.msg_id);
  out.Text16("join group", join.group);
  out.U8(join.replay ? 1 : 0);
  out.U64(join.after_sequence);
}

bool Read(PayloadReader& in, Join* join) {
  return in.Text16("join server", &join->msg_id) && in.Text16("join group", &join->group) &&
         ReadFlag(in, "join replay", &join->replay) &&
         in.U64("join after sequence", &join->after_sequence);
}

void Write(PayloadWriter& out, const Joined& joined) {
  out.U8(joined.accepted ? 1 : 0);
  out.U64(joined.last_sequence);
  out.Text16("joined reason", joined.reason);
}

bool Read(PayloadReader& in, Joined* joined) {
  return ReadFlag(in, "joined accepted", &joined->accepted) &&
         in.U64("joined last sequence", &joined->last_sequence) &&
         in.Text16("joined reason", &joined->reason);
}

void Write(PayloadWriter& out, const Leave& leave) {
  out.Text16("leave server", leave.msg_id);
  out.Text16("leave group", leave.group);
}

bool Read(PayloadReader& in, Leave* leave) {
  return in.Text16("leave server", &leave->msg_id) && in.Text16("leave group", &leave->group);
}

void Write(PayloadWriter& out, const PushFrame& push) {
  out.Text16("push server", push.msg_id);
  out.Text16("push group", push.group);
  out.U64(push.sequence);
  out.U8(static_cast<uint8_t>(push.kind));
  WriteTexts(out, "push fields", push.fields);
}

bool Read(PayloadReader& in, PushFrame* push) {
  return in.Text16("push server", &push->msg_id) && in.Text16("push group", &push->group) &&
         in.U64("push sequence", &push->sequence) && ReadEnum(in, "push kind", &push->kind) &&
         ReadTexts(in, "push fields", &push->fields);
}

// Heartbeat bodies write no bytes, and their Read consumes none.
void Write(PayloadWriter&, const Heartbeat&) {}
bool Read(PayloadReader&, Heartbeat*) { return true; }
void Write(PayloadWriter&, const HeartbeatAnswer&) {}
bool Read(PayloadReader&, HeartbeatAnswer*) { return true; }

void Write(PayloadWriter& out, const Close& close) {
  out.U8(static_cast<uint8_t>(close.code));
  out.Text16("close text", close.text);
}

bool Read(PayloadReader& in, Close* close) {
  return ReadEnum(in, "close code", &close->code) && in.Text16("close text", &close->text);
}

// The reader of one alternative: reads it whole, checks it, and stores it in *body.
template <size_t I>
bool ReadBody(PayloadReader& in, FrameBody* body) {
  // The value is read into a local alternative and moved into *body only after Read, Finish and
  // Check have all passed, so a refused payload leaves *body as it was.
  std::variant_alternative_t<I, FrameBody> value;
  // Finish runs before Check, so a payload with a broken layout is reported as such before any
  // rule of its contents is applied.
  if (!Read(in, &value) || !in.Finish()) return false;
  const std::string broken = Check(value);
  if (!broken.empty()) return in.Refuse(broken);
  body->template emplace<I>(std::move(value));
  return true;
}

using BodyReader = bool (*)(PayloadReader&, FrameBody*);

template <size_t... I>
constexpr std::array<BodyReader, sizeof...(I)> MakeReaders(std::index_sequence<I...>) {
  return {&ReadBody<I>...};
}

constexpr auto kReaders = MakeReaders(std::make_index_sequence<kKindCount>());

// The last return is reached only by a rule value outside the enumeration.
bool CookieFits(const KindRow& row, uint32_t cookie) {
  switch (row.cookie) {
    case CookieRule::kZero:
      return cookie == 0;
    case CookieRule::kNonZero:
      return cookie != 0;
    case CookieRule::kAny:
      return true;
  }
  return false;
}

// Gives, for example, "call: cookie 0 where a cookie other than 0 belongs". kAny never fails, so
// only the two other wordings are needed.
std::string CookieError(const KindRow& row, uint32_t cookie) {
  return std::string(row.name) + ": cookie " + std::to_string(cookie) + " where " +
         (row.cookie == CookieRule::kZero ? "0 belongs" : "a cookie other than 0 belongs");
}

void SetError(std::string* error, const std::string& text) {
  if (error) *error = text;
}

}  // namespace

const char* KindName(uint8_t kind) {
  const KindRow* row = FindKind(kind);
  return row ? row->name : "unknown";
}

bool IsKnownKind(uint8_t kind) { return FindKind(kind) != nullptr; }

// Close is the only kind both sides send. Hello, for example, is true only for kClient, and an
// unknown kind is false for both.
bool IsSentBy(uint8_t kind, Peer sender) {
  const KindRow* row = FindKind(kind);
  if (!row) return false;
  return sender == Peer::kClient ? row->client_sends : row->server_sends;
}

bool EncodeFrame(const Frame& frame, std::string* out, std::string* error) {
  // KindOf yields the variant index plus 1, which the static_assert keeps inside the table, so
  // FindKind cannot return null here.
  const KindRow& row = *FindKind(KindOf(frame));
  if (!CookieFits(row, frame.cookie)) {
    SetError(error, CookieError(row, frame.cookie));
    return false;
  }
  const std::string broken = std::visit([](const auto& body) { return Check(body); }, frame.body);
  if (!broken.empty()) {
    SetError(error, std::string(row.name) + ": " + broken);
    return false;
  }
  // The payload is built in its own string because the header needs its length first. This also
  // leaves *out untouched on every failure above and below.
  std::string payload;
  PayloadWriter writer(&payload);
  std::visit([&writer](const auto& body) { Write(writer, body); }, frame.body);
  if (writer.failed()) {
    SetError(error, std::string(row.name) + ": " + writer.error());
    return false;
  }
  if (payload.size() > kMaxPayload) {
    SetError(error, std::string(row.name) + ": payload of " + std::to_string(payload.size()) +
                        " bytes, over the limit of " + std::to_string(kMaxPayload));
    return false;
  }
  // The header holds 4 + 1 + 4 = 9 bytes, matching kHeaderSize. A 5-byte payload is appended as 14
  // bytes, and its length field reads 5.
  out->reserve(out->size() + kHeaderSize + payload.size());
  PayloadWriter header(out);
  // The length fits in 32 bits because the size was just checked against kMaxPayload.
  header.U32(static_cast<uint32_t>(payload.size()));
  header.U8(KindOf(frame));
  header.U32(frame.cookie);
  out->append(payload);
  return true;
}

FrameError DecodePayload(uint8_t kind, uint32_t cookie, std::string_view payload, Frame* frame,
                         std::string* error) {
  // The checks run in this order: kind, size, cookie, then body. The sending side is not checked
  // here and kUnexpectedKind is never returned; IsSentBy answers that question separately.
  const KindRow* row = FindKind(kind);
  if (!row) {
    SetError(error, "unknown frame kind " + std::to_string(kind));
    return FrameError::kUnknownKind;
  }
  if (payload.size() > kMaxPayload) {
    SetError(error, std::string(row->name) + ": payload of " + std::to_string(payload.size()) +
                        " bytes, over the limit of " + std::to_string(kMaxPayload));
    return FrameError::kTooLarge;
  }
  if (!CookieFits(*row, cookie)) {
    SetError(error, CookieError(*row, cookie));
    return FrameError::kBadLayout;
  }
  PayloadReader reader(payload);
  // kind - 1 is a valid index because FindKind already accepted the kind.
  if (!kReaders[kind - 1](reader, &frame->body)) {
    SetError(error, std::string(row->name) + ": " + reader.error());
    return FrameError::kBadLayout;
  }
  // The cookie is stored only after the body decoded and passed its checks.
  frame->cookie = cookie;
  return FrameError::kNone;
}

}  // namespace okapa::protocol
