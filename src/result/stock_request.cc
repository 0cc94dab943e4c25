/*
 * Each filler sets the command numbers on the request first, then asks NewParamList for a list
 * sized to that operation's P and Ex counts, then writes values by position; a position the
 * operation does not fill stays empty. A failed list leaves the command numbers already set.
 */
#include "result/stock_request.h"

#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "request/ts_request.h"

namespace {

constexpr int kCmdStock = 2;
constexpr int kTradeTypeWithBroker = 5;  // the only trade type that sends broker and pay type

const char* Text(const char* s) { return s != nullptr ? s : ""; }
bool IsEmpty(const char* s) { return s == nullptr || s[0] == '\0'; }

// The request's new parameter list with count P values and exCount Ex values, all empty;
// null when it cannot be created.
CTSParamSet* NewParamList(CTSRequest& request, int count, int exCount) {
  CTSParamSet* params = request.NewParams();
  if (params == nullptr) return nullptr;
  // Sizing the list can throw std::bad_alloc; the half-sized list is dropped so the caller sees
  // null, the same as a failed creation, and the filler answers 0.
  try {
    params->SetCount(count);
    params->SetExCount(exCount);
  } catch (const std::bad_alloc&) {
    request.DropParams();
    return nullptr;
  }
  return params;
}

// Only 1 forces the query past the cache; any other value, 0 or 2 alike, lets the cache answer.
int UseCacheFor(int nForceQuery) { return nForceQuery == 1 ? 0 : 1; }

// A price the caller gave as text, written with the given number of decimals.
std::string Decimals(const char* price, int digits) {
  char text[64];
  // Text that is not a number reads as 0, so with digits 2 a null price gives "0.00" and "12.5"
  // gives "12.50".
  std::snprintf(text, sizeof text, "%.*f", digits, std::strtod(Text(price), nullptr));
  return text;
}

void SetQuery(CTSRequest& request, int subCmd, int nForceQuery) {
  request.m_nCmd = kCmdStock;
  request.m_nSubCmd = subCmd;
  request.m_nUseCache = UseCacheFor(nForceQuery);
}

}  // namespace

int MakeSTKNewOrderReq(CTSRequest* request, int lTradeDate, int nTT, int nOT, int nBS,
                       const char* sStockID, int lQty, int nPT, const char* sPrice,
                       const char* sBroker, int nPayType, int nOrderType, const char* sCond) {
  request->m_nCmd = kCmdStock;
  request->m_nSubCmd = 1;
  CTSParamSet* p = NewParamList(*request, 13, 1);
  if (p == nullptr) return 0;
  // With trade type 5, P10 and P11 carry broker and pay type and P12 stays empty; any other trade
  // type leaves P10 and P11 empty and sends the condition in P12.
  const bool withBroker = nTT == kTradeTypeWithBroker;
  p->SetParamInt(0, lTradeDate);
  p->SetParamInt(1, nTT);
  p->SetParamInt(2, nOT);
  p->SetParamInt(3, nBS);
  p->SetParam(4, Text(sStockID));
  p->SetParamInt(5, lQty);
  p->SetParamInt(6, nPT);
  p->SetParam(7, Text(sPrice));
  p->SetParam(8, "0");
  p->SetParamChar(9, '6');
  if (withBroker) {
    p->SetParam(10, Text(sBroker));
    p->SetParamInt(11, nPayType);
  } else {
    p->SetParam(12, Text(sCond));
  }
  // The order type travels as decimal text, e.g. 3 gives "3".
  p->SetEx(0, std::to_string(nOrderType).c_str());
  return 1;
}

int MakeSTKModifyOrderReq(CTSRequest* request, int nTradeDate, int nTT, int nOT, const char* sOID,
                          const char* sOrderNo, const char* sStockID, int nBS, int nQty,
                          int nQcurrent, int nQmatch, int nPreOrder, const char* sNewPrice,
                          const char* szNewPT, int bChangePrice, const char* /*szNewCond*/,
                          const char* szCond) {
  request->m_nCmd = kCmdStock;
  // Any nonzero bChangePrice selects 62, not only 1.
  request->m_nSubCmd = bChangePrice != 0 ? 62 : 2;
  CTSParamSet* p = NewParamList(*request, 16, 2);
  if (p == nullptr) return 0;
  // The kind of change: price, cancel of the rest (no quantity left), or quantity.
  p->SetParam(0, bChangePrice != 0 ? "2" : (nQty == 0 ? "1" : "0"));
  p->SetParamInt(1, nTradeDate);
  p->SetParamInt(2, nTT);
  p->SetParamInt(3, nOT);
  p->SetParam(4, Text(sOID));
  p->SetParam(5, Text(sOrderNo));
  p->SetParam(6, Text(sStockID));
  p->SetParamInt(7, nBS);
  p->SetParamInt(8, nQty);
  p->SetParamInt(9, nQcurrent);
  p->SetParamInt(10, nQmatch);
  p->SetParamInt(11, nPreOrder);
  p->SetParam(12, "6");
  p->SetParam(13, Text(sNewPrice));
  p->SetParam(14, Text(szNewPT));
  p->SetParam(15, Text(szCond));
  // P13 keeps the price text as given while Ex0 carries it rewritten with two decimals, e.g. "101"
  // gives "101.00"; Ex1 repeats the quantity as text.
  p->SetEx(0, Decimals(sNewPrice, 2).c_str());
  p->SetEx(1, std::to_string(nQty).c_str());
  return 1;
}

int MakeSTKQueryOrderReq(CTSRequest* request, int nForceQuery) {
  // P1 and P3 stay empty.
  SetQuery(*request, 11, nForceQuery);
  CTSParamSet* p = NewParamList(*request, 5, 0);
  if (p == nullptr) return 0;
  p->SetParam(0, "0");
  p->SetParam(2, "0");
  p->SetParam(4, "-1");
  return 1;
}

int MakeSTKQueryOneOrderReq(CTSRequest* request, int nTT, const char* sOID, const char* sOrderNo,
                            int nForceQuery) {
  SetQuery(*request, 46, nForceQuery);
  CTSParamSet* p = NewParamList(*request, 5, 0);
  if (p == nullptr) return 0;
  p->SetParamInt(0, nTT);
  p->SetParam(2, "0");
  // The order is named by its id when there is one ("0,<id>"), else by its number ("1,<no>").
  if (!IsEmpty(sOID)) {
    p->SetParam(3, ("0," + std::string(sOID)).c_str());
  } else if (!IsEmpty(sOrderNo)) {
    p->SetParam(3, ("1," + std::string(sOrderNo)).c_str());
  }
  // When both sOID and sOrderNo are empty, P3 stays empty.
  p->SetParam(4, "-1");
  return 1;
}

int MakeSTKQueryMatchReq(CTSRequest* request, int nForceQuery) {
  SetQuery(*request, 4, nForceQuery);
  CTSParamSet* p = NewParamList(*request, 3, 0);
  if (p == nullptr) return 0;
  p->SetParam(0, "x");
  return 1;
}

int MakeSTKQueryPositionReq(CTSRequest* request, int nTradeDate, int nForceQuery) {
  SetQuery(*request, 6, nForceQuery);
  CTSParamSet* p = NewParamList(*request, 1, 0);
  if (p == nullptr) return 0;
  p->SetParamInt(0, nTradeDate);
  return 1;
}
