#pragma once
// The Okapa trading API: what a customer's program includes.

#include <string>

// The transport component's lot-size provider and trade-date record, passed through.
class IQuorLotSize;
struct MIVS_TDATE;

#if defined(_WIN32)
#if defined(OKAPA_BUILDING_LIBRARY)
#define ZAMOTRADE_API __declspec(dllexport)
#else
#define ZAMOTRADE_API __declspec(dllimport)
#endif
#else
#define ZAMOTRADE_API __attribute__((visibility("default")))
#endif

// A caller's sink for events: asynchronous results, pushed trade data and notices.
// Called on the library's delivery thread, one event at a time, in posting order.
class IZamoTradeNotify {
 public:
  virtual int OnNotify(long nEventID, const std::string& sData) = 0;

 protected:
  virtual ~IZamoTradeNotify() = default;
};

// Every export answers 1 for success and 0 for failure unless its comment says otherwise.
// Output strings belong to the caller and are written only on the paths that say so.

// Starts the library on the broker channel named by sTradeMIVS. nErrCode and sErrMsg are
// never written. Answers 1 at once when the library is already started.
ZAMOTRADE_API int ZamoTradeInit(const char* sTradeMIVS, long& nErrCode, std::string& sErrMsg);
// Shuts the library down; harmless when it was never started.
ZAMOTRADE_API void ZamoTradeFini();

// Chooses synchronous (0) or asynchronous (1) results for orders (lCmdType 1), queries (2)
// or MIX queries (3). 0 for any other value and before start-up.
ZAMOTRADE_API int ZamoTradeSetEchoType(int lCmdType, int lEchoType);
ZAMOTRADE_API void ZamoTradeSetExecOrderType(int lType);
// Registers and unregisters an event sink; both work before start-up.
ZAMOTRADE_API int ZamoTradeAddNotify(IZamoTradeNotify* pNotify);
ZAMOTRADE_API void ZamoTradeRemoveNotify(IZamoTradeNotify* pNotify);

// The configuration of sService (empty: the library's own) as a Result document.
ZAMOTRADE_API int ZamoTradeGetConfig(const char* sService, std::string& sResult);
ZAMOTRADE_API int ZamoTrade_GetSingleStockQuota(const char* sService, const char* sAccountID,
                                                const char* sStockID, std::string& sResult);

// Session. A refused login answers 0 with nErrCode and sErrMsg set.
ZAMOTRADE_API int ZamoTradeLogin(const char* sUID, const char* sPassword, long& nErrCode,
                                 std::string& sErrMsg);
ZAMOTRADE_API void ZamoTradeLogout(const char* sUID);
// Connects the user's accounts to their message servers (pushed notices).
ZAMOTRADE_API int ZamoTradeConnect(const char* sUID);
ZAMOTRADE_API void ZamoTradeDisconnect(const char* sUID);
// Start-up, sink, login and connection in one call; a failure after start-up leaves the
// library started (ZamoTradeFini2 or ZamoTradeFini undoes it).
ZAMOTRADE_API int ZamoTradeInit2(const char* sTradeMIVS, const char* sUID, const char* sPassword,
                                 long& nErrCode, std::string& sErrMsg, IZamoTradeNotify* pNotify);
// Disconnection, logout, sink removal and shut-down in one call.
ZAMOTRADE_API void ZamoTradeFini2(const char* sUID, IZamoTradeNotify* pNotify);

// Accounts; a null sUID means every logged-in user.
ZAMOTRADE_API int ZamoTradeGetAIDByUID(const char* sUID, std::string& sResult);
ZAMOTRADE_API long ZamoTradeGetAccountCount(const char* sUID);
ZAMOTRADE_API int ZamoTradeGetAccount(int idx, std::string& sResult, const char* sUID);
ZAMOTRADE_API int ZamoTradeGetAccountList(std::string& sResult, const char* sUID);

// Settings.
// Chooses the log folder; only before start-up. sError explains a refusal or a warning.
ZAMOTRADE_API int ZamoTradeSetLogPath(const char* sLogPath, std::string& sError);
ZAMOTRADE_API int ZamoTradeSetLotSizeData(const char* sLotSizeData);
ZAMOTRADE_API int ZamoTradeSetILotSize(IQuorLotSize* pLotSize);
ZAMOTRADE_API int ZamoTrade_SetTDate(const char* sService, int nType, MIVS_TDATE* pTDate);
ZAMOTRADE_API int ZamoTrade_SetID2SubTT(const char* sService, const char* sID, int nSubTT,
                                        int nValue);
ZAMOTRADE_API int ZamoTrade_SetSubTT2Session(const char* sService, int nSubTT, int nSession);
// The trade dates of the stock and the Hong Kong markets.
ZAMOTRADE_API int ZamoTrade_GetTDate(std::string& sResult);

// Orders and queries. Each acts for one account, named by sAccountID, and writes its answer
// into psResult: the output text of the answer, or with an asynchronous echo mode the
// immediate answer "<rc=1|cookie=N>" whose result arrives later as an event (101 orders,
// 102 queries, 103 MIX queries). A query reads the service's cache unless nForceQuery is 1.

// Taiwan stocks.
ZAMOTRADE_API int ZamoTradeStock_NewOrder(const char* sAccountID, int lTradeDate, int nTT, int nOT,
                                          int nBS, const char* sStockID, int lQty, int nPT,
                                          const char* sPrice, const char* sBroker, int nPayType,
                                          int nOrderType, const char* sCond,
                                          std::string& psResult);
ZAMOTRADE_API int ZamoTradeStock_ModifyOrder(const char* sAccountID, int nTradeDate, int nTT,
                                             int nOT, const char* sOID, const char* sOrderNo,
                                             const char* sStockID, int nBS, int nQty,
                                             int nQcurrent, int nQmatch, int nPreOrder,
                                             const char* sNewPrice, const char* szNewPT,
                                             int bChangePrice, const char* szNewCond,
                                             const char* szCond, std::string& psResult);
ZAMOTRADE_API int ZamoTradeStock_CancelOrder(const char* sAccountID, int nTradeDate, int nTT,
                                             int nOT, const char* sOID, const char* sOrderNo,
                                             const char* sStockID, int nBS, int nQty,
                                             int nQcurrent, int nQmatch, int nPreOrder,
                                             const char* szPrice, int nPT, const char* szCond,
                                             std::string& psResult);
ZAMOTRADE_API int ZamoTradeStock_QueryOrder(const char* sAccountID, int nForceQuery,
                                            std::string& psResult);
// One order, named by sOID when it is not empty, otherwise by sOrderNo.
ZAMOTRADE_API int ZamoTradeStock_QueryOneOrder(const char* sAccountID, int nTT, const char* sOID,
                                               const char* sOrderNo, int nForceQuery,
                                               std::string& psResult);
// Unlike the other queries, answers 0 (psResult untouched) when the call itself fails.
ZAMOTRADE_API int ZamoTradeStock_QueryMatch(const char* sAccountID, int nForceQuery,
                                            std::string& psResult);
ZAMOTRADE_API int ZamoTradeStock_QueryPosition(const char* sAccountID, int nTradeDate,
                                               int nForceQuery, std::string& psResult);

// Taiwan futures and options; a second leg (sTradeID2, nBS2) makes a spread.
ZAMOTRADE_API int ZamoTradeFutOpt_NewOrder(const char* sAccountID, int nTradeDate, int nTT,
                                           const char* sTradeID1, int nBS1, int nPT,
                                           const char* sPrice, int nQty, int nOffset, int nCond,
                                           const char* sTradeID2, int nBS2, int nPreOrder,
                                           std::string& psResult);
ZAMOTRADE_API int ZamoTradeFutOpt_ModifyOrder(const char* sAccountID, int nType, int nTradeDate,
                                              const char* sOID, const char* sOrderNo, int nQty,
                                              int nTT, int nQcurrent, int nQmatch, int nPreOrder,
                                              int nNewPT, const char* sNewPrice, int nNewCond,
                                              const char* sCommID1, const char* sCommID2,
                                              int nBS1, int nBS2, int nCond, int nOffset,
                                              int nQtyOriginal, const char* strOriPrice,
                                              std::string& psResult);
ZAMOTRADE_API int ZamoTradeFutOpt_CancelOrder(const char* sAccountID, int nTradeDate,
                                              const char* sOID, const char* sOrderNo, int nQty,
                                              int nTT, int nQcurrent, int nQmatch, int nPreOrder,
                                              const char* sCommID1, const char* sCommID2,
                                              int nBS1, int nBS2, int nCond, int nOffset,
                                              std::string& psResult);
ZAMOTRADE_API int ZamoTradeFutOpt_QueryOrder(const char* sAccountID, int nTT, int nForceQuery,
                                             std::string& psResult);
ZAMOTRADE_API int ZamoTradeFutOpt_QueryOneOrder(const char* sAccountID, int nTT,
                                                const char* sOID, const char* sOrderNo,
                                                int nForceQuery, std::string& psResult);
ZAMOTRADE_API int ZamoTradeFutOpt_QueryMatch(const char* sAccountID, int nForceQuery,
                                             std::string& psResult);
ZAMOTRADE_API int ZamoTradeFutOpt_QueryOI(const char* sAccountID, int nTradeDate, int nForceQuery,
                                          std::string& psResult);

// Hong Kong stocks; the account may be of any type.
ZAMOTRADE_API int ZamoTradeHK_NewOrder(const char* sAccountID, int lTradeDate, int nTT, int nOT,
                                       int nBS, const char* sStockID, int lQty, int nPT,
                                       const char* sPrice, std::string& psResult);
ZAMOTRADE_API int ZamoTradeHK_ModifyOrder(const char* sAccountID, int nTradeDate, int nTT, int nOT,
                                          const char* sOID, const char* sStockID, int nBS,
                                          int nOrgQty, int nNewQty, int nPreOrder,
                                          const char* sPrice, const char* sOrderNo,
                                          std::string& psResult);
ZAMOTRADE_API int ZamoTradeHK_QueryOrder(const char* sAccountID, int nForceQuery,
                                         std::string& psResult);
ZAMOTRADE_API int ZamoTradeHK_QueryMatch(const char* sAccountID, int nForceQuery,
                                         std::string& psResult);
ZAMOTRADE_API int ZamoTradeHK_QueryPosition(const char* sAccountID, int nTradeDate,
                                            int nForceQuery, std::string& psResult);

// Any further query the broker's service offers: sAPI names it, sParamString gives its
// parameters as "p0=..&p1=..". The answer is the header followed by the raw result document.
// nAccType is the account's type (1 stock, 2 futures/options; -1 any).
ZAMOTRADE_API int ZamoTradeMIX_QueryData(const char* sAccountID, int nAccType, const char* sAPI,
                                         const char* sParamString, std::string& psResult);

// Certificates. CASignCheck signs the certificate's check text and has the broker verify it,
// answering the broker's verdict; CALocalSignTest only signs a fixed text (1, sResult
// untouched, when the account's certificate can sign).
ZAMOTRADE_API int ZamoTrade_CASignCheck(const char* sAccountID, std::string& sResult);
ZAMOTRADE_API int ZamoTrade_CALocalSignTest(const char* sAccountID, std::string& sResult);
