// Instant data pushed by a message server, whatever its length or bytes: the first input byte
// chooses the kind ("02", "03", "04", "06" or none, then the rest is the whole data), the
// rest is the payload. Kinds 03 and 04 count the reported order under the account's limit.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_input.h"
#include "order_limits.h"
#include "notify/push_parser.h"

namespace {

constexpr char kAid[] = "9801-1234567";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const char* const kKinds[] = {"02", "03", "04", "06", ""};
  // Each input starts from fresh counts: a stored limit forgets the orders counted under it.
  okapa::fuzz::OrderLimits(kAid);
  // NULs included: the parser takes bytes, a superset of the C string the transport hands over.
  const std::string rest = okapa::fuzz::Bytes(data + 1, size - 1);
  CPushParser instant;
  if (instant.ParseInstantData(kKinds[data[0] % 5] + rest, kAid)) {
    std::string record;
    instant.WriteRecord(record);
  }
  return 0;
}
