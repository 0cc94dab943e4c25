// The answer to a certificate check as the transport hands it over, written as the caller's
// output.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_input.h"
#include "request/ts_request.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text = okapa::fuzz::CText(data, size);
  CTSRequest request;
  request.SetCASignCheckRequest("demo-key-0001", "sign me to test");
  request.ParseResult(text.c_str());
  std::string out;
  request.WriteCASignCheckOutput(out);
  if (out.empty()) __builtin_trap();  // the output is never left empty
  return 0;
}
