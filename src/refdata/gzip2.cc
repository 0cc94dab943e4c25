// The inflate routine of compressed replies, over zlib. It reads gzip (one member or
// several in a row), zlib-wrapped deflate and bare deflate, as servers send them for the
// "gzip" and "deflate" encodings.

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "refdata/http_client.h"

namespace {

constexpr int kGzip = 15 + 16;
constexpr int kZlib = 15;
constexpr int kRaw = -15;
constexpr size_t kFirstBlock = 16 * 1024;
constexpr size_t kLargestBlock = 4 * 1024 * 1024;

// Inflated bytes in blocks that grow with the output, so that nothing is copied or cleared
// on the way; the whole is copied once, into the caller's buffer.
class BlockOutput {
 public:
  explicit BlockOutput(size_t limit) : limit_(limit) {}

  // Room for more output; false once limit bytes are there and one more is asked for.
  bool Room(unsigned char** next, size_t* size) {
    if (blocks_.empty() || used_ == blocks_.back().size) {
      // One byte past the limit is taken, so that an overflow shows as output.
      if (total_ > limit_) return false;
      const size_t size =
          std::min({std::max(kFirstBlock, total_), kLargestBlock, limit_ + 1 - total_});
      blocks_.push_back(Block{std::unique_ptr<char[]>(new char[size]), size});
      used_ = 0;
    }
    *next = reinterpret_cast<unsigned char*>(blocks_.back().bytes.get() + used_);
    *size = blocks_.back().size - used_;
    return true;
  }
  void Produced(size_t count) {
    used_ += count;
    total_ += count;
  }
  size_t total() const { return total_; }

  // The output in one new[] buffer followed by a NUL.
  char* Join() const {
    char* joined = new char[total_ + 1];
    size_t at = 0;
    for (size_t i = 0; i < blocks_.size(); ++i) {
      const size_t count = i + 1 < blocks_.size() ? blocks_[i].size : used_;
      std::memcpy(joined + at, blocks_[i].bytes.get(), count);
      at += count;
    }
    joined[total_] = '\0';
    return joined;
  }

 private:
  struct Block {
    std::unique_ptr<char[]> bytes;
    size_t size;
  };
  size_t limit_;
  std::vector<Block> blocks_;
  size_t used_ = 0;  // of the last block
  size_t total_ = 0;
};

// Owns one inflate stream.
class Inflater {
 public:
  explicit Inflater(int window_bits) : gzip_(window_bits == kGzip) {
    ok_ = inflateInit2(&stream_, window_bits) == Z_OK;
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
  ~Inflater() {
    if (ok_) inflateEnd(&stream_);
  }

  // Inflates all of source into out. False on corrupt or truncated input, or when the output
  // passes out's limit.
  bool Run(const unsigned char* source, size_t length, BlockOutput* out) {
    if (!ok_) return false;
    stream_.next_in = const_cast<unsigned char*>(source);
    stream_.avail_in = static_cast<uInt>(length);
    for (;;) {
      unsigned char* next = nullptr;
      size_t room = 0;
      if (!out->Room(&next, &room)) return false;
      stream_.next_out = next;
      stream_.avail_out = static_cast<uInt>(room);
      const int result = inflate(&stream_, Z_NO_FLUSH);
      out->Produced(room - stream_.avail_out);
      if (result == Z_STREAM_END) {
        if (stream_.avail_in == 0) return true;
        // Another gzip member may follow the first; anything else is garbage.
        if (!gzip_ || inflateReset(&stream_) != Z_OK) return false;
        continue;
      }
      if (result == Z_BUF_ERROR && stream_.avail_out != 0) return false;  // input ran out
      if (result != Z_OK && result != Z_BUF_ERROR) return false;
    }
  }

 private:
  z_stream stream_ = {};
  bool gzip_;
  bool ok_ = false;
};

// The framing the first bytes announce: the gzip magic, a zlib header (deflate, check bits
// right), or else a bare deflate stream.
int WindowBitsFor(const unsigned char* source, size_t length) {
  if (length >= 2 && source[0] == 0x1F && source[1] == 0x8B) return kGzip;
  if (length >= 2 && (source[0] & 0x0F) == Z_DEFLATED && (source[0] >> 4) <= 7 &&
      ((source[0] << 8) | source[1]) % 31 == 0) {
    return kZlib;
  }
  return kRaw;
}

}  // namespace

extern "C" int Gzip2A(uint32_t source_length, const char* source, char** out,
                      uint32_t* out_length) {
  if (source == nullptr || source_length == 0 || out == nullptr || out_length == nullptr) {
    return 0;
  }
  try {
    const auto* bytes = reinterpret_cast<const unsigned char*>(source);
    BlockOutput inflated(kHttpMaxBodyBytes);
    Inflater inflater(WindowBitsFor(bytes, source_length));
    // The output may have reached one byte past the limit as the stream ended.
    if (!inflater.Run(bytes, source_length, &inflated) || inflated.total() > kHttpMaxBodyBytes) {
      return 0;
    }
    *out = inflated.Join();  // callers read the result as text: a NUL follows it
    *out_length = static_cast<uint32_t>(inflated.total());
    return 1;
  } catch (...) {
    return 0;  // nothing may cross the library's C boundary
  }
}
