// The permit server's reply as a query receives it (a C string once inflated): the permitted
// accounts are added and their order limits stored in the registry.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_input.h"
#include "refdata/order_limit_mgr.h"
#include "refdata/permit_control.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string reply = okapa::fuzz::CText(data, size);
  COrderLimitMgr limits;
  CPermitControl permits("http://127.0.0.1:9/", [&limits] { return &limits; });
  permits.SetEnabled(1);
  if (!permits.ParseXML(reply)) return 0;
  for (const std::string& key : permits.Permitted()) {
    const size_t dash = key.find('-');
    if (dash == std::string::npos) continue;
    const std::string aid = key.substr(dash + 1);
    const int type = AccountTypeCode(key.substr(0, dash));
    permits.IsPermitted(aid.c_str(), type);
    limits.CanOrder(aid.c_str(), type);
    permits.RemovePermit(aid.c_str(), type);
  }
  return 0;
}
