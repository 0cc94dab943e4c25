// The caller's "p0=..&p1=.." parameter text of a MIX query (and the API name, when the input
// holds a NUL: the name before it, the text after it), read into a request and written as
// the request text and the text to sign.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_input.h"
#include "request/ts_request.h"
#include "result/mix_query.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input = okapa::fuzz::Bytes(data, size);
  const size_t split = input.find('\0');
  const std::string api = split == std::string::npos ? "efQueryAccount" : input.substr(0, split);
  // The caller gives C strings.
  const std::string params = split == std::string::npos
                                 ? input
                                 : okapa::fuzz::CText(data + split + 1, size - split - 1);
  CTSRequest request;
  MakeMIXQueryDataReq(&request, api.c_str(), params.c_str());
  std::string text;
  request.BuildXML(text);
  std::string sign;
  request.BuildSignText(sign);
  return 0;
}
