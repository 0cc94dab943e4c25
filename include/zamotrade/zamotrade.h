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
