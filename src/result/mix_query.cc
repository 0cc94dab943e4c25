#include "result/mix_query.h"

#include "request/ts_request.h"

int MakeMIXQueryDataReq(CTSRequest* request, const char* api, const char* params) {
  if (request == nullptr) return 0;
  request->m_nCmd = 6;
  request->m_nSubCmd = 5;
  request->m_strAPI = api != nullptr ? api : "";
  CTSParamSet* set = request->NewParams();
  if (set == nullptr) return 0;
  if (!set->SetParamsFromQuery(params)) {
    request->DropParams();
    return 0;
  }
  return 1;
}
