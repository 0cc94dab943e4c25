/*
 * Builds the request for the generic MIX query and reads its answer. The request carries the
 * command numbers, the caller's API name and the parsed parameter list, and the result copies the
 * document's text unchanged into the envelope's tail.
 */
#include "result/mix_query.h"

#include "request/ts_request.h"
#include "result/result_fields.h"

namespace {

constexpr int kCmdMix = 6;
constexpr int kSubCmdQueryData = 5;

}  // namespace

int MakeMIXQueryDataReq(CTSRequest* request, const char* api, const char* params) {
  if (request == nullptr) return 0;
  request->m_nCmd = kCmdMix;
  request->m_nSubCmd = kSubCmdQueryData;
  // A null api is sent as an empty API name rather than refused.
  request->m_strAPI = api != nullptr ? api : "";
  CTSParamSet* set = request->NewParams();
  if (set == nullptr) return 0;
  // On a parse failure the command numbers and API name stay set; only the parameter list is
  // dropped.
  if (!set->SetParamsFromQuery(params)) {
    request->DropParams();
    return 0;
  }
  return 1;
}

int CResultMIXQueryData::Init(CTSResult* result, COutputEnvelope* envelope) {
  if (!okapa::CheckResult(result, "CResultMIXQueryData", kCmdMix, {kSubCmdQueryData})) return 0;
  envelope->m_nRC = 1;
  envelope->m_strTail = result->GetText();
  return 1;
}
