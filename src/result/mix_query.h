#pragma once
// The generic MIX query (Cmd 6, SubCmd 5): a server-side API named by the caller, its
// parameters given as one "p0=..&p1=.." text, and its answer handed back whole.

#include "output/output_envelope.h"
#include "result/result.h"

class CTSRequest;

// Fills request for api with the parameters of params. 0 when params cannot be read (the
// parameter list is then left out) or request is null; 1 otherwise.
int MakeMIXQueryDataReq(CTSRequest* request, const char* api, const char* params);

// The answer to a MIX query: the caller receives the header group followed directly by the
// raw result document, unescaped, since only the caller knows the named API's layout.
class CResultMIXQueryData : public CResult {
 public:
  // 1 with rc 1 and the document's text as the envelope's tail (no record); 0 for a failed
  // result (logged). Aborts (throws okapa::ResultAbort, after its log line) for a missing
  // document or a command other than Cmd 6 SubCmd 5.
  int Init(CTSResult* result, COutputEnvelope* envelope) override;
};
