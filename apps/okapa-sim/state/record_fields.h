#pragma once
// The one byte layout the state file uses for a list of texts (a push's fields, an order, a
// fill), stored as one blob:
//   count  u32 little-endian: how many texts follow
//   then, per text: length u32 little-endian, then that many bytes (any bytes, no terminator)
// Nothing follows the last text. Numbers inside a record are decimal texts, so a record reads
// the same on any machine.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace okapa::sim::state {

std::string EncodeFields(const std::vector<std::string>& fields);
// False (out untouched) when blob is not exactly one list in the layout above.
bool DecodeFields(std::string_view blob, std::vector<std::string>* out);

// Builds a record's texts from typed values.
class FieldWriter {
 public:
  FieldWriter& Text(const std::string& value);
  FieldWriter& Int(int64_t value);
  std::string Blob() const { return EncodeFields(fields_); }

 private:
  std::vector<std::string> fields_;
};

// Reads a record's texts back in the order they were written. Every read after the first
// failure fails too, so a reader checks ok() once at the end.
class FieldReader {
 public:
  explicit FieldReader(const std::string& blob);
  std::string Text();
  int64_t Int();
  int Int32();
  // True when every read found its value and every text of the record was read.
  bool ok() const { return ok_ && next_ == fields_.size(); }
  // True once a read found no value.
  bool failed() const { return !ok_; }

 private:
  std::vector<std::string> fields_;
  size_t next_ = 0;
  bool ok_ = true;
};

}  // namespace okapa::sim::state
