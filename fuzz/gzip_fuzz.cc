// A compressed web-service reply as the HTTP client inflates it: gzip, zlib or raw deflate
// framing, corrupt or truncated, or inflating past the size bound.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "refdata/http_client.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  char* raw = nullptr;
  uint32_t length = 0;
  const int ok = Gzip2A(static_cast<uint32_t>(size), reinterpret_cast<const char*>(data), &raw,
                        &length);
  std::unique_ptr<char[]> out(raw);
  if (!ok) return 0;
  if (!out || out[length] != '\0') __builtin_trap();  // a NUL follows the inflated bytes
  // The reply's readers take it as a C string.
  const std::string text = out.get();
  return 0;
}
