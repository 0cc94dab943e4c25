#include "result/tfx_request.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "request/ts_request.h"

namespace {

constexpr int kCmdFutOpt = 4;

const char* TextOrEmpty(const char* text) { return text != nullptr ? text : ""; }

// Sets the command and installs a parameter list of count P and exCount Ex values, all
// empty. Null when the request is null or the list cannot be created.
CTSParamSet* Begin(CTSRequest* request, int subCmd, int count, int exCount) {
  if (request == nullptr) return nullptr;
  request->m_nCmd = kCmdFutOpt;
  request->m_nSubCmd = subCmd;
  CTSParamSet* set = request->NewParams();
  if (set == nullptr) return nullptr;
  set->SetCount(count);
  set->SetExCount(exCount);
  return set;
}

// A query may be answered from the server's cache unless the caller forces it.
int UseCache(int nForceQuery) { return nForceQuery == 1 ? 0 : 1; }

// "0,<oid>" when the order is named by its id, "1,<order no>" when by its number, else empty.
std::string OneOrderKey(const char* sOID, const char* sOrderNo) {
  const std::string oid = TextOrEmpty(sOID);
  if (!oid.empty()) return "0," + oid;
  const std::string orderNo = TextOrEmpty(sOrderNo);
  if (!orderNo.empty()) return "1," + orderNo;
  return std::string();
}

// price read as a decimal number (0 when it is not one) and printed with six decimals.
std::string SixDecimals(const char* price) {
  char text[64];
  std::snprintf(text, sizeof text, "%.6f", std::strtod(TextOrEmpty(price), nullptr));
  return text;
}

std::string Decimal(int value) { return std::to_string(value); }

}  // namespace

int MakeTFXNewOrderReq(CTSRequest* request, int nTradeDate, int nTT, const char* sTradeID1,
                       int nBS1, int nPT, const char* sPrice, int nQty, int nOffset, int nCond,
                       const char* sTradeID2, int nBS2, int nPreOrder) {
  CTSParamSet* set = Begin(request, 1, 13, 3);
  if (set == nullptr) return 0;
  set->SetParamInt(0, nTradeDate);
  set->SetParamInt(1, nTT);
  set->SetParam(2, TextOrEmpty(sTradeID1));
  set->SetParamInt(3, nBS1);
  set->SetParamInt(4, nPT);
  set->SetParam(5, TextOrEmpty(sPrice));
  set->SetParamInt(6, nQty);
  set->SetParamInt(7, nOffset);
  set->SetParamInt(8, nCond);
  set->SetParam(9, TextOrEmpty(sTradeID2));
  set->SetParamInt(10, nBS2);
  set->SetParam(11, "0");
  set->SetParam(12, "6");
  set->SetEx(0, nPreOrder == 1 ? "YES" : "NO");
  set->SetEx(1, TextOrEmpty(sTradeID1));
  set->SetEx(2, TextOrEmpty(sTradeID2));
  return 1;
}

int MakeTFXModifyOrderReq(CTSRequest* request, int nType, int nTradeDate, const char* sOID,
                          const char* sOrderNo, int nQty, int nTT, int nQcurrent, int nQmatch,
                          int nPreOrder, int nNewPT, const char* sNewPrice, int nNewCond,
                          const char* sCommID1, const char* sCommID2, int nBS1, int nBS2,
                          int nCond, int nOffset, int nQtyOriginal, const char* strOriPrice) {
  CTSParamSet* set = Begin(request, nType == 2 ? 48 : 2, 14, 10);
  if (set == nullptr) return 0;
  set->SetParamInt(0, nType);
  set->SetParamInt(1, nTradeDate);
  set->SetParam(2, TextOrEmpty(sOID));
  set->SetParam(3, TextOrEmpty(sOrderNo));
  set->SetParamInt(4, nQty);
  set->SetParamInt(5, nTT);
  set->SetParamInt(6, nQcurrent);
  set->SetParamInt(7, nQmatch);
  set->SetParamInt(8, nPreOrder);
  set->SetParam(9, "6");
  set->SetParam(10, "3");
  set->SetParamInt(11, nNewPT);
  set->SetParam(12, TextOrEmpty(sNewPrice));
  set->SetParamInt(13, nNewCond);
  set->SetEx(0, TextOrEmpty(sCommID1));
  set->SetEx(1, TextOrEmpty(sCommID2));
  set->SetEx(2, Decimal(nTT).c_str());
  set->SetEx(3, Decimal(nBS1).c_str());
  set->SetEx(4, Decimal(nBS2).c_str());
  set->SetEx(5, Decimal(nCond).c_str());
  set->SetEx(6, Decimal(nOffset).c_str());
  set->SetEx(7, SixDecimals(strOriPrice).c_str());
  set->SetEx(8, Decimal(nQtyOriginal).c_str());
  // The echo line of a modify reads the tenth extra value as the order's price type.
  set->SetEx(9, Decimal(nNewPT).c_str());
  return 1;
}

int MakeTFXQueryOrderReq(CTSRequest* request, int nTT, int nForceQuery) {
  CTSParamSet* set = Begin(request, 15, 5, 0);
  if (set == nullptr) return 0;
  request->m_nUseCache = UseCache(nForceQuery);
  set->SetParamInt(0, nTT);
  set->SetParam(2, "0");
  return 1;
}

int MakeTFXQueryOneOrderReq(CTSRequest* request, int nTT, const char* sOID, const char* sOrderNo,
                            int nForceQuery) {
  CTSParamSet* set = Begin(request, 3, 5, 0);
  if (set == nullptr) return 0;
  request->m_nUseCache = UseCache(nForceQuery);
  set->SetParamInt(0, nTT);
  set->SetParam(2, "0");
  set->SetParam(3, OneOrderKey(sOID, sOrderNo).c_str());
  return 1;
}

int MakeTFXQueryMatchReq(CTSRequest* request, int nForceQuery) {
  if (Begin(request, 4, 2, 0) == nullptr) return 0;
  request->m_nUseCache = UseCache(nForceQuery);
  return 1;
}

int MakeTFXQueryOIReq(CTSRequest* request, int nTradeDate, int nForceQuery) {
  CTSParamSet* set = Begin(request, 7, 1, 0);
  if (set == nullptr) return 0;
  request->m_nUseCache = UseCache(nForceQuery);
  request->m_nExecDelayTime = 0;
  set->SetParamInt(0, nTradeDate);
  return 1;
}
