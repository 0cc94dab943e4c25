#pragma once
// The system's numeric error codes, their message texts and the ready-made error outputs.

#include <string>

namespace okapa {

// Ids of the module's string table (load them with platform::LoadResourceString).
enum StringId : unsigned {
  kIdsCertErrorFrame = 49148,  // frame of certificate errors, "%s" is one of the next
  kIdsCertNoInfo = 49149,
  kIdsCertNoModuleName = 49150,
  kIdsCertModuleStart = 49151,
  kIdsCertModuleInit = 49152,
  kIdsCertSign = 49153,
  kIdsCertProcess = 49154,
  kIdsUndefinedError = 50000,
  kIdsInternalError = 50001,
  kIdsInvalidParameter = 50002,
  kIdsUnsupported = 50003,
  kIdsNetworkError = 50004,
  kIdsServerResultError = 50005,
  kIdsTimeout = 50006,
  kIdsLoginDenied = 50007,
  kIdsNoPermission = 50008,
  kIdsPermitQueryFailed = 50009,
  kIdsNoTradeApi = 50010,
  kIdsOrderLimitInit = 50011,
  kIdsOrderLimitExceeded = 50012,
  kIdsOrderLimitExceededN = 50013,  // "%d" is the account's order limit
};

}  // namespace okapa

// The message of an error code in the process's code page; empty for a code without one.
std::string GetErrorText(int code);

// '<rc=0|err=<code>|msg=<GetErrorText(code)>>'.
std::string MakeErrorOutput(int code);
// As MakeErrorOutput with the given message (escaped) instead of the code's own.
std::string MakeErrorOutputMsg(int code, const std::string& message);
// '<rc=0|err=9001|msg=Internal Error>' into out: the answer of every catch-all.
void MakeInternalErrorOutput(std::string& out);
