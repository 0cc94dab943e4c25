/*
 * Turns error codes into message texts from a fixed table of string ids and wraps them in an
 * output envelope marked failed. GetErrorText scans the table; MakeErrorOutput feeds its text to
 * MakeErrorOutputMsg. MakeInternalErrorOutput writes code 9001 with a literal message instead of a
 * loaded one.
 */
#include "output/error_text.h"

#include "output/output_envelope.h"
#include "platform/text.h"

namespace {

struct ErrorMessage {
  int code;
  unsigned id;
};

// A code not listed gets an empty message; for example, 8502 writes "|err=8502|msg=".
constexpr ErrorMessage kErrorMessages[] = {
    {1, okapa::kIdsTimeout},
    {8500, okapa::kIdsOrderLimitInit},
    {8501, okapa::kIdsOrderLimitExceeded},
    {9000, okapa::kIdsUndefinedError},
    {9001, okapa::kIdsInternalError},
    {9002, okapa::kIdsInvalidParameter},
    {9003, okapa::kIdsUnsupported},
    {9100, okapa::kIdsNetworkError},
    {9200, okapa::kIdsServerResultError},
    {9500, okapa::kIdsNoPermission},
};

}  // namespace

std::string GetErrorText(int code) {
  for (const ErrorMessage& m : kErrorMessages) {
    if (m.code == code) return okapa::platform::LoadResourceString(m.id);
  }
  return std::string();
}

std::string MakeErrorOutput(int code) { return MakeErrorOutputMsg(code, GetErrorText(code)); }

std::string MakeErrorOutputMsg(int code, const std::string& message) {
  COutputEnvelope envelope;
  // rc 0 marks the call failed; the envelope starts at 1.
  envelope.m_nRC = 0;
  envelope.SetErr(std::to_string(code));
  envelope.SetMsg(message);
  std::string out;
  envelope.Write(out);
  return out;
}

void MakeInternalErrorOutput(std::string& out) {
  COutputEnvelope envelope;
  envelope.m_nRC = 0;
  envelope.SetErr("9001");
  envelope.SetMsg("Internal Error");
  envelope.Write(out);
}
