// The answers to the trade-date calls of account types 0 and 3 as the transport hands them
// over (the input holds both, separated by a NUL; without one, both answers are the same
// text), joined into the caller's trade-date text.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_input.h"
#include "request/ts_request.h"
#include "result/result_login.h"
#include "result/ts_result.h"

namespace {

// The Info text of one answer; empty when it does not parse.
std::string TradeDateInfo(int type, const std::string& text) {
  CTSRequest request;
  request.SetTDateRequest(type);
  if (!request.ParseResult(text.c_str()) || request.GetResult() == nullptr) return std::string();
  return request.GetResult()->GetInfo();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input = okapa::fuzz::Bytes(data, size);
  const size_t split = input.find('\0');
  const std::string type0 = input.substr(0, split);
  const std::string type3 = split == std::string::npos ? type0 : input.substr(split + 1);
  const std::string info0 = TradeDateInfo(0, type0);
  const std::string info3 = TradeDateInfo(3, type3);
  std::string out;
  if (!info0.empty() || !info3.empty()) out = JoinTradeDateInfo(info0, info3);
  return 0;
}
