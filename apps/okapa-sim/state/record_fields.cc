/*
 * Encodes a list of texts as a count word followed by length-prefixed bytes, and decodes it with
 * bounds checks. FieldWriter collects typed values as texts for EncodeFields. FieldReader decodes
 * once when constructed, then hands values back in order, reading integers from decimal text.
 */
#include "apps/okapa-sim/state/record_fields.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace okapa::sim::state {

namespace {

void PutU32(uint32_t value, std::string* out) {
  // Least significant byte first: 0x01020304 is written as 04 03 02 01.
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

bool GetU32(std::string_view in, size_t* at, uint32_t* value) {
  // Callers here never move at past in.size(), so the subtraction cannot wrap. With fewer than 4
  // bytes left, this returns false and leaves at where it was.
  if (in.size() - *at < 4) return false;
  *value = 0;
  for (int i = 0; i < 4; ++i) {
    *value |= static_cast<uint32_t>(static_cast<unsigned char>(in[*at + i])) << (8 * i);
  }
  *at += 4;
  return true;
}

}  // namespace

std::string EncodeFields(const std::vector<std::string>& fields) {
  std::string blob;
  // Example: the fields "ab" and "" take 4 + (4+2) + (4+0) = 14 bytes.
  size_t size = 4;
  for (const std::string& field : fields) size += 4 + field.size();
  blob.reserve(size);
  PutU32(static_cast<uint32_t>(fields.size()), &blob);
  for (const std::string& field : fields) {
    PutU32(static_cast<uint32_t>(field.size()), &blob);
    blob += field;
  }
  return blob;
}

bool DecodeFields(std::string_view blob, std::vector<std::string>* out) {
  size_t at = 0;
  uint32_t count = 0;
  if (!GetU32(blob, &at, &count)) return false;
  // Each text takes at least its length word: a count beyond that is a damaged record, and
  // must not make us reserve gigabytes.
  if (count > (blob.size() - at) / 4) return false;
  std::vector<std::string> fields;
  fields.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t length = 0;
    // A length running past the blob's end is refused before substr, so no text is ever cut short.
    if (!GetU32(blob, &at, &length) || blob.size() - at < length) return false;
    fields.emplace_back(blob.substr(at, length));
    at += length;
  }
  // Trailing bytes after the last text make the blob damaged.
  if (at != blob.size()) return false;
  *out = std::move(fields);
  return true;
}

FieldWriter& FieldWriter::Text(const std::string& value) {
  fields_.push_back(value);
  return *this;
}

FieldWriter& FieldWriter::Int(int64_t value) {
  fields_.push_back(std::to_string(value));
  return *this;
}

// A damaged blob leaves fields_ empty and ok_ false, so every later read fails.
FieldReader::FieldReader(const std::string& blob) { ok_ = DecodeFields(blob, &fields_); }

std::string FieldReader::Text() {
  if (!ok_ || next_ >= fields_.size()) {
    ok_ = false;
    return std::string();
  }
  return fields_[next_++];
}

int64_t FieldReader::Int() {
  const std::string text = Text();
  // An empty text is never a number, not even 0.
  if (!ok_ || text.empty()) {
    ok_ = false;
    return 0;
  }
  char* end = nullptr;
  errno = 0;
  const long long value = std::strtoll(text.c_str(), &end, 10);
  // Rejects text with trailing characters, such as "12x", and values outside long long, for which
  // strtoll sets ERANGE.
  if (*end != '\0' || errno != 0) ok_ = false;
  return ok_ ? value : 0;
}

int FieldReader::Int32() {
  const int64_t value = Int();
  // Example: 3000000000 fits in int64 but not in int, so the reader fails and returns 0.
  if (value < INT_MIN || value > INT_MAX) {
    ok_ = false;
    return 0;
  }
  return static_cast<int>(value);
}

}  // namespace okapa::sim::state
