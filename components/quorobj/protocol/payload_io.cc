/*
 * Reads and writes big-endian payload fields over a byte range. PayloadReader walks a string_view
 * with an offset, and every read goes through Take, which checks the bytes that remain. The first
 * shortfall sets error_; from then on failed() is true and every read answers false. Numbers are
 * assembled by Number, and texts are a length read followed by that many bytes. PayloadWriter
 * mirrors this by appending to the caller's string. Its text writers skip a value whose length the
 * prefix cannot hold and record why.
 */
#include "protocol/payload_io.h"

#include <limits>

namespace okapa::protocol {

bool PayloadReader::Take(const char* what, size_t count, std::string_view* out) {
  if (failed()) return false;
  // count is compared against the bytes left rather than offset_ + count, so a huge count, such as
  // a 32-bit text length, cannot overflow the sum. offset_ never passes bytes_.size(), so the
  // subtraction cannot wrap.
  if (count > bytes_.size() - offset_) {
    error_ = std::string(what) + ": " + std::to_string(count) + " bytes needed, " +
             std::to_string(bytes_.size() - offset_) + " left";
    return false;
  }
  *out = bytes_.substr(offset_, count);
  offset_ += count;
  return true;
}

uint64_t PayloadReader::Number(const char* what, size_t width, bool* ok) {
  std::string_view bytes;
  *ok = Take(what, width, &bytes);
  uint64_t value = 0;
  if (!*ok) return value;
  // Each byte is cast to uint8_t first, so a signed char such as 0xFF is not sign-extended. For
  // example, bytes 0x01 0x02 give (0x01 << 8) | 0x02 = 258.
  for (const char byte : bytes) value = (value << 8) | static_cast<uint8_t>(byte);
  return value;
}

bool PayloadReader::U8(const char* what, uint8_t* value) {
  bool ok = false;
  const uint64_t number = Number(what, 1, &ok);
  if (ok) *value = static_cast<uint8_t>(number);
  return ok;
}

bool PayloadReader::U16(const char* what, uint16_t* value) {
  bool ok = false;
  const uint64_t number = Number(what, 2, &ok);
  if (ok) *value = static_cast<uint16_t>(number);
  return ok;
}

bool PayloadReader::U32(const char* what, uint32_t* value) {
  bool ok = false;
  const uint64_t number = Number(what, 4, &ok);
  if (ok) *value = static_cast<uint32_t>(number);
  return ok;
}

bool PayloadReader::U64(const char* what, uint64_t* value) {
  bool ok = false;
  const uint64_t number = Number(what, 8, &ok);
  if (ok) *value = number;
  return ok;
}

bool PayloadReader::Bytes(const char* what, size_t count, std::string* value) {
  std::string_view bytes;
  if (!Take(what, count, &bytes)) return false;
  value->assign(bytes);
  return true;
}

bool PayloadReader::Text16(const char* what, std::string* value) {
  uint16_t length = 0;
  // The && stops after a failed length read, so Bytes is never called with an unset length. Both
  // the length and the bytes report under the same what.
  return U16(what, &length) && Bytes(what, length, value);
}

bool PayloadReader::Text32(const char* what, std::string* value) {
  uint32_t length = 0;
  return U32(what, &length) && Bytes(what, length, value);
}

bool PayloadReader::Finish() {
  if (failed()) return false;
  // Finish succeeds only when every byte was consumed; trailing bytes make the payload fail, even
  // though each field read succeeded.
  if (offset_ == bytes_.size()) return true;
  error_ = std::to_string(bytes_.size() - offset_) + " bytes after the last field";
  return false;
}

bool PayloadReader::Refuse(const std::string& why) {
  // The first error is kept, so the text names the earliest problem.
  if (!failed()) error_ = why;
  return false;
}

void PayloadWriter::Number(uint64_t value, size_t width) {
  // Bytes are emitted most significant first. For width 2 and value 0x0102, shift 16 writes (value
  // >> 8) & 0xFF = 0x01, then shift 8 writes 0x02.
  for (size_t shift = width * 8; shift > 0; shift -= 8) {
    out_->push_back(static_cast<char>((value >> (shift - 8)) & 0xFF));
  }
}

void PayloadWriter::Text16(const char* what, std::string_view value) {
  if (value.size() > std::numeric_limits<uint16_t>::max()) {
    if (!failed())
      error_ = std::string(what) + ": " + std::to_string(value.size()) +
               " bytes, over the 65535 its length holds";
    // Neither the length nor the text is appended, so out gets nothing for this field.
    return;
  }
  U16(static_cast<uint16_t>(value.size()));
  Bytes(value);
}

void PayloadWriter::Text32(const char* what, std::string_view value) {
  // A payload is far smaller than 4 GiB, so the frame's own limit refuses it first; the
  // check keeps the length field honest on its own.
  if (value.size() > std::numeric_limits<uint32_t>::max()) {
    if (!failed()) error_ = std::string(what) + ": too long for its length";
    return;
  }
  U32(static_cast<uint32_t>(value.size()));
  Bytes(value);
}

}  // namespace okapa::protocol
