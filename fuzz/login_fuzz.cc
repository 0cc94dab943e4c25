// The answer to a login as the transport hands it over: read into the login's settings,
// accounts and certificates with the permit check on, and the accounts written as the
// account listing.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "output/account_list.h"
#include "refdata/order_limit_mgr.h"
#include "refdata/permit_control.h"
#include "request/ts_request.h"
#include "result/result_login.h"

namespace {

// Permits for the accounts of the seed answers; the server is never asked.
CPermitControl& Permits() {
  static COrderLimitMgr limits;
  static CPermitControl permits("http://127.0.0.1:9/", [] { return &limits; });
  static const bool ready = [] {
    permits.ParseXML("<Result Code='0' Account='S-9801234,F-F000777_20,HK-H1'/>");
    permits.SetEnabled(1);
    return true;
  }();
  (void)ready;
  return permits;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text = okapa::fuzz::CText(data, size);
  CTSRequest request;
  request.SetLoginRequest("A123456789", "okapa1234");
  if (!request.ParseResult(text.c_str())) return 0;

  CResultLogin login;
  int parsed = 0;
  try {
    parsed = login.Init(request.GetResult(), &Permits(), nullptr);
  } catch (...) {
    // A number that is not one: the login's catch-all refuses the login.
    parsed = 0;
  }
  if (!parsed) return 0;
  std::vector<const AccInfo*> accounts;
  for (int i = 0; i < login.GetAccountCount(); ++i) accounts.push_back(login.GetAccount(i));
  std::string listing;
  FormatAccountList(accounts, listing);
  for (int i = 0; i < login.GetCACount(); ++i) {
    if (login.GetCAInfo(i) == nullptr) __builtin_trap();
  }
  return 0;
}
