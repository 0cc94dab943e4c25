#pragma once
// Request fillers of the Hong Kong stock market (Cmd 5): each sets the command numbers, the
// cache flag and the positional and extra parameters of a freshly constructed request.
// Every filler answers 1, or 0 for a null request or when the parameter list cannot be
// created (the request then carries no parameters).

class CTSRequest;

int MakeHKNewOrderReq(CTSRequest* request, int lTradeDate, int nTT, int nOT, int nBS,
                      const char* sStockID, int lQty, int nPT, const char* sPrice);

int MakeHKModifyOrderReq(CTSRequest* request, int nTradeDate, int nTT, int nOT, const char* sOID,
                         const char* sStockID, int nBS, int nOrgQty, int nNewQty, int nPreOrder,
                         const char* sPrice, const char* sOrderNo);

// The queries answer from the service's cache unless nForceQuery is 1.
int MakeHKQueryOrderReq(CTSRequest* request, int nForceQuery);
int MakeHKQueryMatchReq(CTSRequest* request, int nForceQuery);
int MakeHKQueryPositionReq(CTSRequest* request, int nTradeDate, int nForceQuery);
