#include "output/output_buffer.h"

#include <cstring>
#include <utility>

namespace okapa {

OutputBuffer::OutputBuffer() : data_(new char[kStep]), capacity_(kStep) {}

void OutputBuffer::Append(const char* data, size_t size) {
  if (size == 0) return;
  Reserve(size_ + size);
  std::memcpy(data_.get() + size_, data, size);
  size_ += size;
}

void OutputBuffer::Reserve(size_t needed) {
  if (needed <= capacity_) return;
  // Doubling keeps the total of the copies proportional to the final size.
  size_t capacity = capacity_ * 2;
  if (capacity < needed) capacity = (needed + kStep - 1) / kStep * kStep;
  std::unique_ptr<char[]> grown(new char[capacity]);
  std::memcpy(grown.get(), data_.get(), size_);
  data_ = std::move(grown);
  capacity_ = capacity;
}

}  // namespace okapa
