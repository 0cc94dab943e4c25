#pragma once
// The stock request fillers: each sets the command numbers, the cache flag and the parameter
// list of a freshly constructed request for one stock operation. A null text argument is
// sent as an empty value. Each answers 1, or 0 when the parameter list cannot be created
// (the request is then left without parameters).

class CTSRequest;

int MakeSTKNewOrderReq(CTSRequest* request, int lTradeDate, int nTT, int nOT, int nBS,
                       const char* sStockID, int lQty, int nPT, const char* sPrice,
                       const char* sBroker, int nPayType, int nOrderType, const char* sCond);

// szNewCond is accepted for the callers' sake and not sent.
int MakeSTKModifyOrderReq(CTSRequest* request, int nTradeDate, int nTT, int nOT, const char* sOID,
                          const char* sOrderNo, const char* sStockID, int nBS, int nQty,
                          int nQcurrent, int nQmatch, int nPreOrder, const char* sNewPrice,
                          const char* szNewPT, int bChangePrice, const char* szNewCond,
                          const char* szCond);

// The queries read the service's cache unless nForceQuery is 1.
int MakeSTKQueryOrderReq(CTSRequest* request, int nForceQuery);
int MakeSTKQueryOneOrderReq(CTSRequest* request, int nTT, const char* sOID, const char* sOrderNo,
                            int nForceQuery);
int MakeSTKQueryMatchReq(CTSRequest* request, int nForceQuery);
int MakeSTKQueryPositionReq(CTSRequest* request, int nTradeDate, int nForceQuery);
