// Result documents of the trading service as the transport hands them over, read through the
// result factory and written as the caller's output. The input's first line "CMD SUB" names
// the call the answer belongs to (every typed class of the three markets, the order blocks,
// the MIX query, or a command without a typed result); the rest is the answer.

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/ts_call_rec.h"
#include "fuzz_input.h"
#include "order_limits.h"
#include "request/ts_request.h"

namespace {

constexpr char kAid[] = "9801-1234567";

bool IsOrderBlockCall(int cmd, int sub_cmd) { return cmd == 6 && sub_cmd >= 1 && sub_cmd <= 4; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int cmd = 0, sub_cmd = 0;
  std::string text;
  if (!okapa::fuzz::SplitCommand(okapa::fuzz::Bytes(data, size), &cmd, &sub_cmd, &text)) return 0;
  // Each input starts from fresh counts: a stored limit forgets the orders counted under it.
  okapa::fuzz::OrderLimits(kAid);

  CTSCallRec call(cmd, sub_cmd, 7, CTSCallRec::kOrder, 0);
  call.m_strAID = kAid;
  CTSRequestX block_request;
  CTSRequest plain_request;
  CTSRequest& request = IsOrderBlockCall(cmd, sub_cmd) ? block_request : plain_request;
  request.m_nCmd = cmd;
  request.m_nSubCmd = sub_cmd;
  std::string out;
  // A text that does not parse leaves no document: the output is the internal error.
  request.ParseResult(text.c_str());
  request.ToOutput(call, out);
  if (out.empty()) __builtin_trap();  // the output is never left empty
  return 0;
}
