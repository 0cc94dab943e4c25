#include "result/hk_request.h"

#include <string>

#include "request/ts_request.h"

namespace {

constexpr int kCmdHK = 5;
constexpr int kSubCmdNewOrder = 1;
constexpr int kSubCmdModifyOrder = 2;
constexpr int kSubCmdQueryMatch = 5;
constexpr int kSubCmdQueryPosition = 7;
constexpr int kSubCmdQueryOrder = 24;
// The channel code the HK service expects where the other markets send '6'.
constexpr char kHKChannel = '5';

// A null caller text is sent as an empty value.
const char* Text(const char* text) { return text != nullptr ? text : ""; }

// Sets the command and a new list of count empty values (and exCount extras). Null when the
// request is null or the list cannot be created.
CTSParamSet* Start(CTSRequest* request, int subCmd, int count, int exCount) {
  if (request == nullptr) return nullptr;
  request->m_nCmd = kCmdHK;
  request->m_nSubCmd = subCmd;
  CTSParamSet* params = request->NewParams();
  if (params == nullptr) return nullptr;
  params->SetCount(count);
  params->SetExCount(exCount);
  return params;
}

int UseCache(int nForceQuery) { return nForceQuery == 1 ? 0 : 1; }

std::string Decimal(int value) { return std::to_string(value); }

}  // namespace

int MakeHKNewOrderReq(CTSRequest* request, int lTradeDate, int nTT, int nOT, int nBS,
                      const char* sStockID, int lQty, int nPT, const char* sPrice) {
  CTSParamSet* p = Start(request, kSubCmdNewOrder, 9, 0);
  if (p == nullptr) return 0;
  p->SetParamInt(0, lTradeDate);
  p->SetParamInt(1, nTT);
  p->SetParamInt(2, nOT);
  p->SetParamInt(3, nBS);
  p->SetParam(4, Text(sStockID));
  p->SetParamInt(5, lQty);
  p->SetParamInt(6, nPT);
  p->SetParam(7, Text(sPrice));
  p->SetParamChar(8, kHKChannel);
  return 1;
}

int MakeHKModifyOrderReq(CTSRequest* request, int nTradeDate, int nTT, int nOT, const char* sOID,
                         const char* sStockID, int nBS, int nOrgQty, int nNewQty, int nPreOrder,
                         const char* sPrice, const char* sOrderNo) {
  CTSParamSet* p = Start(request, kSubCmdModifyOrder, 14, 6);
  if (p == nullptr) return 0;
  // A new quantity of 0 asks for the order to be withdrawn rather than reduced.
  p->SetParam(0, nNewQty == 0 ? "1" : "0");
  p->SetParamInt(1, nTradeDate);
  p->SetParamInt(2, nTT);
  p->SetParamInt(3, nOT);
  p->SetParam(4, Text(sOID));
  p->SetParam(5, Text(sStockID));
  p->SetParamInt(6, nBS);
  p->SetParamInt(7, nOrgQty);
  p->SetParamInt(8, nNewQty);
  p->SetParamChar(9, kHKChannel);
  p->SetParamInt(10, nPreOrder);
  p->SetParam(11, "0");
  // P12 and P13 stay empty.
  p->SetEx(0, Text(sStockID));
  p->SetEx(1, Decimal(nNewQty).c_str());
  p->SetEx(2, Decimal(nTT).c_str());
  p->SetEx(3, Text(sPrice));
  p->SetEx(4, Decimal(nOrgQty).c_str());
  p->SetEx(5, Text(sOrderNo));
  return 1;
}

int MakeHKQueryOrderReq(CTSRequest* request, int nForceQuery) {
  CTSParamSet* p = Start(request, kSubCmdQueryOrder, 5, 0);
  if (p == nullptr) return 0;
  request->m_nUseCache = UseCache(nForceQuery);
  p->SetParam(1, "0");
  p->SetParam(3, "-1");
  return 1;
}

int MakeHKQueryMatchReq(CTSRequest* request, int nForceQuery) {
  CTSParamSet* p = Start(request, kSubCmdQueryMatch, 4, 0);
  if (p == nullptr) return 0;
  request->m_nUseCache = UseCache(nForceQuery);
  return 1;
}

int MakeHKQueryPositionReq(CTSRequest* request, int nTradeDate, int nForceQuery) {
  CTSParamSet* p = Start(request, kSubCmdQueryPosition, 1, 0);
  if (p == nullptr) return 0;
  request->m_nUseCache = UseCache(nForceQuery);
  p->SetParamInt(0, nTradeDate);
  return 1;
}
