#pragma once
// Bounded big-endian reads and writes of a frame's payload: fixed-width unsigned numbers and
// texts that carry their length before them (16-bit or 32-bit). A read never looks past the
// payload's end; the first failed read names what was missing and every later one fails.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace okapa::protocol {

class PayloadReader {
 public:
  explicit PayloadReader(std::string_view bytes) : bytes_(bytes) {}

  // Each read answers false, and leaves its output alone, when the payload ends too soon or
  // an earlier read failed. what names the field in the error text.
  bool U8(const char* what, uint8_t* value);
  bool U16(const char* what, uint16_t* value);
  bool U32(const char* what, uint32_t* value);
  bool U64(const char* what, uint64_t* value);
  bool Text16(const char* what, std::string* value);
  bool Text32(const char* what, std::string* value);
  // Exactly count raw bytes.
  bool Bytes(const char* what, size_t count, std::string* value);

  // False, with an error, when bytes are left after the last field.
  bool Finish();
  // Records a refusal of a value that was read whole but is not allowed.
  bool Refuse(const std::string& why);

  bool failed() const { return !error_.empty(); }
  const std::string& error() const { return error_; }

 private:
  bool Take(const char* what, size_t count, std::string_view* out);
  uint64_t Number(const char* what, size_t width, bool* ok);

  std::string_view bytes_;
  size_t offset_ = 0;
  std::string error_;
};

class PayloadWriter {
 public:
  // The writes append to out, which the caller keeps.
  explicit PayloadWriter(std::string* out) : out_(out) {}

  void U8(uint8_t value) { Number(value, 1); }
  void U16(uint16_t value) { Number(value, 2); }
  void U32(uint32_t value) { Number(value, 4); }
  void U64(uint64_t value) { Number(value, 8); }
  void Bytes(std::string_view value) { out_->append(value); }
  // A text longer than its length field holds is not written and makes the writer failed.
  void Text16(const char* what, std::string_view value);
  void Text32(const char* what, std::string_view value);
  // Makes the writer failed: a value its field cannot carry.
  void Refuse(const std::string& why) {
    if (!failed()) error_ = why;
  }

  bool failed() const { return !error_.empty(); }
  const std::string& error() const { return error_; }

 private:
  void Number(uint64_t value, size_t width);

  std::string* out_;
  std::string error_;
};

}  // namespace okapa::protocol
