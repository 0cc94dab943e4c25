#pragma once
// The bodies of the exports that TradeApp offers too. An export and its TradeApp method run
// the same checks and steps; they differ only in the name they log under and in the few
// points that Caller selects (see each function). The exports call these with
// Caller::kExport and are otherwise thin frames; TradeApp calls them with Caller::kTradeApp.
// Every function here keeps exceptions inside and is safe to call from any thread.

#include <cstring>
#include <string>

class IZamoTradeNotify;

namespace okapa {

enum class Caller { kExport, kTradeApp };

// The name a body logs under: the export's own ("ZamoTradeLogin"), or for TradeApp the
// method's, which is the export's without the library's prefix ("Login").
inline const char* CallerName(Caller caller, const char* export_name) {
  constexpr char kPrefix[] = "ZamoTrade";
  constexpr size_t kPrefixLength = sizeof kPrefix - 1;
  if (caller == Caller::kTradeApp && std::strncmp(export_name, kPrefix, kPrefixLength) == 0) {
    return export_name + kPrefixLength;
  }
  return export_name;
}

namespace twin {

// --- Session. ---

// 1 when logged in. Not started: the export answers 9001 and the server-result text in the
// error outputs, TradeApp leaves them untouched. TradeApp's login also loads the symbol
// tables.
int Login(Caller caller, const char* sUID, const char* sPassword, long& nErrCode,
          std::string& sErrMsg);
void Logout(Caller caller, const char* sUID);
// A null sUID connects (disconnects) the message servers of every login.
int Connect(Caller caller, const char* sUID);
void Disconnect(Caller caller, const char* sUID);
// Start-up, login and message connection in one call; 1 when all three succeeded.
// The export registers pNotify and connects sUID's servers; TradeApp ignores pNotify, loads
// the symbol tables and connects the servers of every login.
int Init2(Caller caller, const char* sTradeMIVS, const char* sUID, const char* sPassword,
          long& nErrCode, std::string& sErrMsg, IZamoTradeNotify* pNotify);
// Disconnection (sUID's servers for the export, every login's for TradeApp), logout and,
// when the logout succeeded, shut-down (the export also removes pNotify first).
void Fini2(Caller caller, const char* sUID, IZamoTradeNotify* pNotify);

// --- Accounts and settings. A null sUID stands for every login. ---

long GetAccountCount(Caller caller, const char* sUID);
int GetAccount(Caller caller, int idx, std::string& sResult, const char* sUID);
int GetAccountList(Caller caller, std::string& sResult, const char* sUID);
int SetLotSizeData(Caller caller, const char* sLotSizeData);

// --- Orders and queries: 1 when an answer was written to psResult. ---

int Stock_NewOrder(Caller caller, const char* sAccountID, int lTradeDate, int nTT, int nOT, int nBS,
                   const char* sStockID, int lQty, int nPT, const char* sPrice, const char* sBroker,
                   int nPayType, int nOrderType, const char* sCond, std::string& psResult);
int Stock_ModifyOrder(Caller caller, const char* sAccountID, int nTradeDate, int nTT, int nOT,
                      const char* sOID, const char* sOrderNo, const char* sStockID, int nBS,
                      int nQty, int nQcurrent, int nQmatch, int nPreOrder, const char* sNewPrice,
                      const char* szNewPT, int bChangePrice, const char* szNewCond,
                      const char* szCond, std::string& psResult);
int Stock_CancelOrder(Caller caller, const char* sAccountID, int nTradeDate, int nTT, int nOT,
                      const char* sOID, const char* sOrderNo, const char* sStockID, int nBS,
                      int nQty, int nQcurrent, int nQmatch, int nPreOrder, const char* szPrice,
                      int nPT, const char* szCond, std::string& psResult);
int Stock_QueryOrder(Caller caller, const char* sAccountID, int nForceQuery, std::string& psResult);
int Stock_QueryMatch(Caller caller, const char* sAccountID, int nForceQuery, std::string& psResult);
int Stock_QueryPosition(Caller caller, const char* sAccountID, int nTradeDate, int nForceQuery,
                        std::string& psResult);

int FutOpt_NewOrder(Caller caller, const char* sAccountID, int nTradeDate, int nTT,
                    const char* sTradeID1, int nBS1, int nPT, const char* sPrice, int nQty,
                    int nOffset, int nCond, const char* sTradeID2, int nBS2, int nPreOrder,
                    std::string& psResult);
int FutOpt_ModifyOrder(Caller caller, const char* sAccountID, int nType, int nTradeDate,
                       const char* sOID, const char* sOrderNo, int nQty, int nTT, int nQcurrent,
                       int nQmatch, int nPreOrder, int nNewPT, const char* sNewPrice, int nNewCond,
                       const char* sCommID1, const char* sCommID2, int nBS1, int nBS2, int nCond,
                       int nOffset, int nQtyOriginal, const char* strOriPrice,
                       std::string& psResult);
int FutOpt_CancelOrder(Caller caller, const char* sAccountID, int nTradeDate, const char* sOID,
                       const char* sOrderNo, int nQty, int nTT, int nQcurrent, int nQmatch,
                       int nPreOrder, const char* sCommID1, const char* sCommID2, int nBS1,
                       int nBS2, int nCond, int nOffset, std::string& psResult);
int FutOpt_QueryOrder(Caller caller, const char* sAccountID, int nTT, int nForceQuery,
                      std::string& psResult);
int FutOpt_QueryMatch(Caller caller, const char* sAccountID, int nForceQuery,
                      std::string& psResult);
int FutOpt_QueryOI(Caller caller, const char* sAccountID, int nTradeDate, int nForceQuery,
                   std::string& psResult);

int HK_NewOrder(Caller caller, const char* sAccountID, int lTradeDate, int nTT, int nOT, int nBS,
                const char* sStockID, int lQty, int nPT, const char* sPrice, std::string& psResult);
int HK_ModifyOrder(Caller caller, const char* sAccountID, int nTradeDate, int nTT, int nOT,
                   const char* sOID, const char* sStockID, int nBS, int nOrgQty, int nNewQty,
                   int nPreOrder, const char* sPrice, const char* sOrderNo, std::string& psResult);
int HK_QueryOrder(Caller caller, const char* sAccountID, int nForceQuery, std::string& psResult);
int HK_QueryMatch(Caller caller, const char* sAccountID, int nForceQuery, std::string& psResult);
int HK_QueryPosition(Caller caller, const char* sAccountID, int nTradeDate, int nForceQuery,
                     std::string& psResult);

// nAccType -1 finds the account whatever its type.
int MIX_QueryData(Caller caller, const char* sAccountID, int nAccType, const char* sAPI,
                  const char* sParamString, std::string& psResult);

}  // namespace twin
}  // namespace okapa
