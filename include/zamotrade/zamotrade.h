#pragma once
// The Okapa trading API: what a customer's program includes.

#include <string>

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
