#pragma once
// The futures and options requests (Cmd 4): which sub-command, cache flag and positional
// (P) and extra (Ex) parameters each operation sends. Numbers travel as decimal text.
// Orders may have two legs: the first and second trade (or commodity) id with their sides.
//
// Every filler fills a freshly constructed request and answers 1, or 0 when request is null
// or its parameter list cannot be created (the request is then left without parameters).
// A null text argument is sent as an empty value. Throws only std::bad_alloc.

class CTSRequest;

// New order (SubCmd 1). nPreOrder 1 marks a pre-order ("YES" in Ex0).
int MakeTFXNewOrderReq(CTSRequest* request, int nTradeDate, int nTT, const char* sTradeID1,
                       int nBS1, int nPT, const char* sPrice, int nQty, int nOffset, int nCond,
                       const char* sTradeID2, int nBS2, int nPreOrder);

// Modify (SubCmd 48 when nType is 2, otherwise 2). Ex9 repeats nNewPT: the tenth extra value
// is the price type of the changed order, the same code nNewPT carries in P11.
int MakeTFXModifyOrderReq(CTSRequest* request, int nType, int nTradeDate, const char* sOID,
                          const char* sOrderNo, int nQty, int nTT, int nQcurrent, int nQmatch,
                          int nPreOrder, int nNewPT, const char* sNewPrice, int nNewCond,
                          const char* sCommID1, const char* sCommID2, int nBS1, int nBS2,
                          int nCond, int nOffset, int nQtyOriginal, const char* strOriPrice);

// Every order of the account (SubCmd 15). The cache may answer unless nForceQuery is 1.
int MakeTFXQueryOrderReq(CTSRequest* request, int nTT, int nForceQuery);

// One order (SubCmd 3), named by sOID when it is not empty, otherwise by sOrderNo.
int MakeTFXQueryOneOrderReq(CTSRequest* request, int nTT, const char* sOID, const char* sOrderNo,
                            int nForceQuery);

// Matches (SubCmd 4).
int MakeTFXQueryMatchReq(CTSRequest* request, int nForceQuery);

// Open interest on nTradeDate (SubCmd 7), sent without execution delay.
int MakeTFXQueryOIReq(CTSRequest* request, int nTradeDate, int nForceQuery);
