#pragma once
// The generic MIX query (Cmd 6, SubCmd 5): a server-side API named by the caller, its
// parameters given as one "p0=..&p1=.." text.

class CTSRequest;

// Fills request for api with the parameters of params. 0 when params cannot be read (the
// parameter list is then left out) or request is null; 1 otherwise.
int MakeMIXQueryDataReq(CTSRequest* request, const char* api, const char* params);
