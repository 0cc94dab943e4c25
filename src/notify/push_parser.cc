#include "notify/push_parser.h"

#include <cctype>
#include <initializer_list>
#include <string_view>
#include <utility>
#include <vector>

#include "refdata/order_limit_mgr.h"
#include "support/no_destructor.h"

namespace {

constexpr char kHeaderEnd = '\x05';
constexpr char kFieldEnd = '\x07';
constexpr char kNumberEnd = '\x06';

std::string_view Trim(std::string_view text) {
  size_t begin = 0, end = text.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  return text.substr(begin, end - begin);
}

std::string Trim(const std::string& text) { return std::string(Trim(std::string_view(text))); }

// The payload of instant data: the bytes after the kind. Every read stays inside it.
// It views the caller's bytes, which outlive it. Reads write into a text the caller keeps,
// so a report costs no allocation per field.
class Payload {
 public:
  explicit Payload(std::string_view bytes) : bytes_(bytes) {}
  size_t size() const { return bytes_.size(); }

  // The width bytes at offset, up to the first NUL among them.
  std::string_view Cut(size_t offset, size_t width) const {
    if (offset >= bytes_.size()) return std::string_view();
    const std::string_view field = bytes_.substr(offset, width);
    size_t length = 0;
    while (length < field.size() && field[length] != '\0') ++length;  // fields are short
    return field.substr(0, length);
  }
  // The cut with a '.' before its character dot (when it has one).
  void Dotted(size_t offset, size_t width, size_t dot, std::string& out) const {
    out.assign(Cut(offset, width));
    if (dot < out.size()) out.insert(dot, 1, '.');
  }
  void Joined(size_t offset1, size_t width1, size_t offset2, size_t width2,
              std::string& out) const {
    out.assign(Trim(Cut(offset1, width1)));
    out.append(Trim(Cut(offset2, width2)));
  }
  // A futures price: the 12-byte text at offset with a dot before its ninth character, or,
  // when that text is empty, the 10-byte text at fallback with a dot before its eighth.
  void Price(size_t offset, size_t fallback, std::string& out) const {
    if (offset < bytes_.size() && bytes_[offset] != '\0') return Dotted(offset, 12, 8, out);
    Dotted(fallback, 10, 7, out);
  }

 private:
  const std::string_view bytes_;
};

// How one output field is read from the payload.
struct Source {
  enum Kind { kText, kChar, kDotted, kJoined, kPriceA, kPriceB } kind;
  size_t offset = 0;
  size_t width = 0;
  size_t extra1 = 0;  // kDotted: the dot; kJoined: the second offset
  size_t extra2 = 0;  // kJoined: the second width
};

Source Text(size_t offset, size_t width) { return {Source::kText, offset, width}; }
Source Char(size_t offset) { return {Source::kChar, offset, 1}; }
Source Dot(size_t offset, size_t width, size_t dot) {
  return {Source::kDotted, offset, width, dot};
}
Source Join(size_t o1, size_t w1, size_t o2, size_t w2) {
  return {Source::kJoined, o1, w1, o2, w2};
}
Source PriceA() { return {Source::kPriceA}; }
Source PriceB() { return {Source::kPriceB}; }

// The field's text: a view of the payload, or of scratch for a field that is built. A NUL is
// a text's end, so a one-byte field holding one reads as empty.
std::string_view Read(const Payload& payload, const Source& s, std::string& scratch) {
  switch (s.kind) {
    case Source::kText:
    case Source::kChar:
      return payload.Cut(s.offset, s.width);
    case Source::kDotted:
      payload.Dotted(s.offset, s.width, s.extra1, scratch);
      return scratch;
    case Source::kJoined:
      payload.Joined(s.offset, s.width, s.extra1, s.extra2, scratch);
      return scratch;
    case Source::kPriceA:
      payload.Price(178, 37, scratch);
      return scratch;
    case Source::kPriceB:
      payload.Price(190, 58, scratch);
      return scratch;
  }
  return std::string_view();
}

// The layouts are never destroyed: pushes are parsed on the transport's threads, which may
// still run while the process exits.
const std::vector<Source>& Kind02() {
  static const okapa::NoDestructor<std::vector<Source>> fields(std::vector<Source>{
      Text(0, 8),    Text(8, 6),      Text(14, 2),   Text(16, 4),   Text(20, 8),
      Text(28, 8),   Text(36, 8),     Text(44, 6),   Text(50, 11),  Dot(61, 14, 8),
      Char(75),      Char(76),        Text(77, 16),  Text(93, 6),   Text(99, 11),
      Text(110, 11), Text(121, 11),   Text(132, 14), Text(146, 3),  Text(149, 8),
      Text(157, 9)});
  return *fields;
}

// F2 to F18, shared by kinds "03" and "06".
const std::vector<Source>& Kind03Common() {
  static const okapa::NoDestructor<std::vector<Source>> fields(std::vector<Source>{
      Text(0, 2),  Text(2, 4),   Text(6, 7),   Text(13, 5),  Char(18),   Char(19),
      Text(20, 6), Dot(26, 8, 6), Char(34),    Char(35),     Text(36, 8), Text(44, 8),
      Text(52, 8), Text(60, 6),  Text(66, 3),  Char(69),     Text(70, 8)});
  return *fields;
}

const std::vector<Source>& Kind03Tail() {
  static const okapa::NoDestructor<std::vector<Source>> fields(std::vector<Source>{
      Join(78, 8, 111, 12), Char(86),      Text(87, 4),  Char(91),  Text(92, 10),
      Text(102, 6),         Text(108, 2),  Char(110),    Text(123, 3)});
  return *fields;
}

const std::vector<Source>& Kind06Tail() {
  static const okapa::NoDestructor<std::vector<Source>> fields(
      std::vector<Source>{Text(78, 8), Char(86), Text(87, 4), Text(91, 12)});
  return *fields;
}

const std::vector<Source>& Kind04() {
  static const okapa::NoDestructor<std::vector<Source>> fields(std::vector<Source>{
      Char(0),       Text(1, 2),   Text(3, 7),   Text(10, 7),  Text(17, 5),
      Char(22),      Char(23),     Char(24),     Char(25),     Text(26, 10),
      Char(36),      PriceA(),     Text(47, 10), Char(57),     PriceB(),
      Text(68, 4),   Text(72, 4),  Text(76, 8),  Text(84, 6),  Text(90, 3),
      Char(93),      Text(94, 8),  Join(102, 8, 130, 12),      Char(110),
      Text(111, 10), Text(121, 6), Text(127, 2), Char(129),    Text(142, 4),
      Char(202)});
  return *fields;
}

// The layout of one instant-data kind: its shortest payload, its field lists (in output
// order) and which account type its orders count against (0: none).
struct InstantKind {
  const char* kind;
  size_t min_payload;
  std::vector<const std::vector<Source>*> lists;
  int order_type;
  size_t key1_offset;     // the order's 5-byte key
  size_t key2_field;      // the output field whose text is its other key
};

const InstantKind* FindInstantKind(const std::string& kind) {
  using Kinds = std::vector<InstantKind>;
  static const okapa::NoDestructor<Kinds> kinds(Kinds{
      {"02", 166, {&Kind02()}, 0, 0, 0},
      {"03", 253, {&Kind03Common(), &Kind03Tail()}, 1, 13, 19},
      {"04", 253, {&Kind04()}, 2, 17, 24},
      {"06", 103, {&Kind03Common(), &Kind06Tail()}, 0, 0, 0},
  });
  for (const InstantKind& k : *kinds) {
    if (kind == k.kind) return &k;
  }
  return nullptr;
}

// Field numbers of a message body, in output order; 0 stands for an empty field.
const std::vector<uint32_t>* FindBodyFields(const std::string& kind) {
  static const okapa::NoDestructor<std::vector<uint32_t>> k02(std::vector<uint32_t>{27, 44, 1,  2,  3,  4,  30, 31, 22, 18, 7,
                                            8,  9,  41, 24, 25, 26, 21, 28, 30, 0});
  static const okapa::NoDestructor<std::vector<uint32_t>> k03(std::vector<uint32_t>{1,  2,  3,  4,  5,  6,  9,  18, 7,  8,
                                            22, 23, 30, 31, 38, 32, 28, 27, 36, 37,
                                            35, 34, 40, 39, 33, 0,  13, 59, 26});
  static const okapa::NoDestructor<std::vector<uint32_t>> k04(std::vector<uint32_t>{12, 1,  2,  3,  4,  8,  6,  13, 14, 10,
                                            15, 19, 11, 16, 20, 22, 23, 30, 31, 38,
                                            32, 28, 27, 35, 34, 40, 39, 17, 0,  54});
  static const okapa::NoDestructor<std::vector<uint32_t>> k06(std::vector<uint32_t>{1,  2,  3,  4,  5,  6,  9,  18, 7,  8,  22,
                                            23, 30, 31, 38, 32, 28, 27, 36, 37, 0});
  if (kind == "02") return &*k02;
  if (kind == "03") return &*k03;
  if (kind == "04") return &*k04;
  if (kind == "06") return &*k06;
  return nullptr;
}

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> pieces;
  size_t begin = 0;
  for (;;) {
    const size_t end = text.find(separator, begin);
    pieces.push_back(text.substr(begin, end == std::string::npos ? std::string::npos : end - begin));
    if (end == std::string::npos) return pieces;
    begin = end + 1;
  }
}

// The leading decimal digits of text as a number (0 without any); wraps like the unsigned
// 32-bit field numbers it stands for.
uint32_t FieldNumber(const std::string& text) {
  uint32_t number = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    number = number * 10 + static_cast<uint32_t>(c - '0');
  }
  return number;
}

std::unique_ptr<PushFieldMap> ParseFields(const std::string& text) {
  auto fields = std::make_unique<PushFieldMap>();
  for (const std::string& piece : Split(text, kFieldEnd)) {
    const std::vector<std::string> parts = Split(piece, kNumberEnd);
    if (parts.size() != 2) continue;
    fields->emplace(FieldNumber(parts[0]), Trim(parts[1]));  // keeps an earlier value
  }
  return fields;
}

}  // namespace

void CPushParser::Start(const std::string& aid, const std::string& kind) {
  m_strAID = aid;
  Add(aid);
  Add(kind);
}

int CPushParser::ParseInstantData(const std::string& data, const std::string& aid) {
  if (data.size() < 2) return 0;
  const std::string kind = data.substr(0, 2);
  const InstantKind* layout = FindInstantKind(kind);
  const Payload payload(std::string_view(data).substr(2));
  if (layout == nullptr || payload.size() < layout->min_payload) return 0;
  size_t count = 0;
  for (const std::vector<Source>* list : layout->lists) count += list->size();
  ReserveFields(0, 2 + count);  // the AID, the kind and the payload's fields
  Start(aid, kind);
  COrderLimitMgr* registry = layout->order_type != 0 ? okapa::OrderLimitRegistry() : nullptr;
  std::string scratch;
  std::string key2;
  size_t field = 2;
  for (const std::vector<Source>* list : layout->lists) {
    for (const Source& source : *list) {
      const std::string_view value = Read(payload, source, scratch);
      if (registry != nullptr && field == layout->key2_field) key2.assign(value);
      AddField(0, value);
      ++field;
    }
  }
  if (registry != nullptr) {
    const std::string key1(payload.Cut(layout->key1_offset, 5));
    registry->RecordOrder(aid.c_str(), layout->order_type, key1.c_str(), key2.c_str());
  }
  return 1;
}

int CPushParser::ParseMessageBody(const PushFieldMap* body, const std::string& kind,
                                  const std::string& aid) {
  if (body == nullptr || body->empty()) return 0;
  const std::vector<uint32_t>* numbers = FindBodyFields(kind);
  if (numbers == nullptr) return 0;
  Start(aid, kind);
  for (uint32_t number : *numbers) {
    const auto it = number == 0 ? body->end() : body->find(number);
    Add(it == body->end() ? std::string() : it->second);
  }
  return 1;
}

std::unique_ptr<PushFieldMap> CPushParser::ParseMessageHeader(const std::string& text) {
  const size_t end = text.find(kHeaderEnd);
  if (end == std::string::npos || end == 0) return nullptr;
  return ParseFields(text.substr(0, end));
}

std::unique_ptr<PushFieldMap> CPushParser::ParseMessageFields(const std::string& text) {
  const size_t end = text.find(kHeaderEnd);
  if (end == std::string::npos || end == 0) return nullptr;
  if (text.find(kHeaderEnd, end + 1) != std::string::npos) return nullptr;
  const std::string body = text.substr(end + 1);
  if (body.empty()) return nullptr;
  return ParseFields(body);
}
