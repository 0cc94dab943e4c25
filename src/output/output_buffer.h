#pragma once
// The byte buffer an output text is assembled in before it is handed to the caller.

#include <cstddef>
#include <memory>

namespace okapa {

// A growable run of bytes: starts with room for 1024 bytes and at least doubles its room
// (in whole steps of 1024) each time it grows, so a text of n bytes costs about log2(n/1024)
// reallocations and moves each byte a bounded number of times. Throws std::bad_alloc when
// memory runs out. Not thread-safe; meant to live on one stack.
class OutputBuffer {
 public:
  static constexpr size_t kStep = 1024;

  OutputBuffer();
  OutputBuffer(const OutputBuffer&) = delete;
  OutputBuffer& operator=(const OutputBuffer&) = delete;

  void Append(const char* data, size_t size);
  void Append(char c) { Append(&c, 1); }

  const char* data() const { return data_.get(); }
  size_t size() const { return size_; }
  size_t capacity() const { return capacity_; }

 private:
  void Reserve(size_t needed);

  std::unique_ptr<char[]> data_;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

}  // namespace okapa
