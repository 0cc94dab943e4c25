#pragma once
// TradeApp: the library's automation object as a plain C++ class. The same 34 methods, with
// the same names and arguments, as the COM object of the Windows build, which is a thin
// adapter over this class, so both builds run the same method bodies.
//
// Conventions of every method:
// - The result is HRESULT-like: kTradeAppOk (0) or kTradeAppFalse (1); only Advise and
//   Unadvise answer the other negative codes below. A failure of the operation itself is
//   reported the way its exported twin reports it: in psResult, in pnErrCode/psErrMsg, or by
//   pnRet 0.
// - An argument that its exported twin cannot hold is refused with kTradeAppInvalidArg before
//   anything is done or sent, every out left as it was: a number outside the twin's int
//   (-2147483648 to 2147483647), which the twin would cut to another value, and a text holding
//   a NUL character, which the twin would end there.
// - Text in and out is multibyte in the process's code page (UTF-8 on Linux, the ANSI code
//   page on Windows). Out values (pnRet, pnErrCode, psErrMsg, psResult, psError) are written
//   only on the paths the method documents; otherwise they keep what the caller put there.
// - No exception leaves a method.
// - The methods act on the library's one global session, as the exports do: every TradeApp
//   object sees the same logins and accounts.

#include <memory>
#include <string>

#include "zamotrade/zamotrade.h"

// The event interface: every asynchronous result and pushed notice of the library (the
// events of IZamoTradeNotify) as OnDataResponse. Called on the library's delivery thread,
// one event at a time, in posting order.
class ITradeAppEvents {
 public:
  virtual void OnDataResponse(long nEventID, const std::string& sResponseData) = 0;

 protected:
  virtual ~ITradeAppEvents() = default;
};

// Results of the methods, with the values of their COM counterparts.
constexpr int kTradeAppOk = 0;                         // S_OK
constexpr int kTradeAppFalse = 1;                      // S_FALSE
constexpr int kTradeAppPointer = -2147467261;          // E_POINTER (0x80004003)
constexpr int kTradeAppInvalidArg = -2147024809;       // E_INVALIDARG (0x80070057)
constexpr int kTradeAppNoConnection = -2147220992;     // CONNECT_E_NOCONNECTION (0x80040200)
constexpr int kTradeAppAdviseLimit = -2147220991;      // CONNECT_E_ADVISELIMIT (0x80040201)
constexpr int kTradeAppCannotConnect = -2147220990;    // CONNECT_E_CANNOTCONNECT (0x80040202)

// Thread-safe: methods may be called from any thread. Only the TradeApp object constructed
// last receives the library's events; destroying any TradeApp object stops them until another
// is constructed. An object may be made or destroyed anywhere, inside an OnDataResponse
// handler included; the destructor waits only for a call to one of its own sinks in progress
// on another thread, so that no sink hears from it once it has returned.
class ZAMOTRADE_API TradeApp {
 public:
  TradeApp();
  ~TradeApp();
  TradeApp(const TradeApp&) = delete;
  TradeApp& operator=(const TradeApp&) = delete;

  // Connections of event sinks. Advise answers kTradeAppPointer for a null sink or cookie
  // pointer; Unadvise answers kTradeAppNoConnection for an unknown cookie. A sink stays
  // owned by the caller and must outlive its connection; after Unadvise returns (from any
  // thread but the delivery thread itself) the sink is no longer called.
  int Advise(ITradeAppEvents* pSink, unsigned long* pdwCookie);
  int Unadvise(unsigned long dwCookie);

  // Whether the library is started: Init (or Init2) succeeded and no shut-down began since.
  // A wrapper asks before a call, so that its caller hears "not started" rather than the
  // empty answers a method gives before Init; another thread may still shut down meanwhile.
  bool IsStarted() const;

  // Each method below runs the checks and steps of its exported twin (ZamoTradeInit for
  // Init, and so on) and logs the same failures under its own name, without the "ZamoTrade"
  // prefix. Before Init, a method with pnRet sets it to 0 and leaves its other outs as they
  // were; the others leave every out as it was.

  // pnRet 1 and pnErrCode 0 once started; pnRet 0 otherwise.
  int Init(const std::string& sTradeMIVS, long& pnErrCode, std::string& psErrMsg, long& pnRet);
  int Fini();
  // Also loads the symbol tables (event 10). pnRet 1 and pnErrCode 0 on success; a refused
  // login gives pnRet 0 with the broker's code and text.
  int Login(const std::string& sUID, const std::string& sPassword, long& pnErrCode,
            std::string& psErrMsg, long& pnRet);
  int Logout(const std::string& sUID);
  // The message servers of every login.
  int Connect(long& pnRet);
  int Disconnect();
  // Init, Login (symbol tables included) and Connect of every login in one call; the
  // events come through the sinks. A failed connection gives psErrMsg "9100" and pnRet 0.
  int Init2(const std::string& sTradeMIVS, const std::string& sUID, const std::string& sPassword,
            long& pnErrCode, std::string& psErrMsg, long& pnRet);
  // Disconnects every login, logs sUID out and, if that succeeded, shuts the library down.
  int Fini2(const std::string& sUID);
  // The accounts of every login.
  int GetAccountCount(long& pnRet);
  int GetAccount(long idx, std::string& psResult);
  int GetAccountList(std::string& psResult);
  // SetLogPath, SetEchoType and GetAIDByUID answer kTradeAppFalse when the operation failed.
  // An empty sLogPath gives the warning "Warn: Set Use Default Setting".
  int SetLogPath(const std::string& sLogPath, std::string& psError);
  int SetLotSizeData(const std::string& sLotSizeData);
  int SetExecOrderType(long lType);
  int SetEchoType(long lCmdType, long lEchoType);
  // Logs its failures with its twin's texts.
  int GetAIDByUID(const std::string& sUID, std::string& psResult);

  // Orders and queries: psResult receives exactly what the twin writes to its output (the
  // immediate answer when the command type's results are asynchronous, see SetEchoType).
  int Stock_NewOrder(const std::string& sAccountID, long lTradeDate, long nTT, long nOT, long nBS,
                     const std::string& sStockID, long lQty, long nPT, const std::string& sPrice,
                     const std::string& sBroker, long nPayType, long nOrderType,
                     const std::string& sCond, std::string& psResult);
  int Stock_ModifyOrder(const std::string& sAccountID, long nTradeDate, long nTT, long nOT,
                        const std::string& sOID, const std::string& sOrderNo,
                        const std::string& sStockID, long nBS, long nQty, long nQcurrent,
                        long nQmatch, long nPreOrder, const std::string& sNewPrice,
                        const std::string& szNewPT, long bChangePrice,
                        const std::string& szNewCond, const std::string& szCond,
                        std::string& psResult);
  int Stock_QueryOrder(const std::string& sAccountID, long nForceQuery, std::string& psResult);
  int Stock_QueryMatch(const std::string& sAccountID, long nForceQuery, std::string& psResult);
  int Stock_QueryPosition(const std::string& sAccountID, long nTradeDate, long nForceQuery,
                          std::string& psResult);

  int FutOpt_NewOrder(const std::string& sAccountID, long nTradeDate, long nTT,
                      const std::string& sTradeID1, long nBS1, long nPT,
                      const std::string& sPrice, long nQty, long nOffset, long nCond,
                      const std::string& sTradeID2, long nBS2, long nPreOrder,
                      std::string& psResult);
  int FutOpt_ModifyOrder(const std::string& sAccountID, long nType, long nTradeDate,
                         const std::string& sOID, const std::string& sOrderNo, long nQty, long nTT,
                         long nQcurrent, long nQmatch, long nPreOrder, long nNewPT,
                         const std::string& sNewPrice, long nNewCond,
                         const std::string& sCommID1, const std::string& sCommID2, long nBS1,
                         long nBS2, long nCond, long nOffset, long nQtyOriginal,
                         const std::string& strOriPrice, std::string& psResult);
  int FutOpt_QueryOrder(const std::string& sAccountID, long nTT, long nForceQuery,
                        std::string& psResult);
  int FutOpt_QueryMatch(const std::string& sAccountID, long nForceQuery, std::string& psResult);
  int FutOpt_QueryOI(const std::string& sAccountID, long nTradeDate, long nForceQuery,
                     std::string& psResult);

  int HK_NewOrder(const std::string& sAccountID, long lTradeDate, long nTT, long nOT, long nBS,
                  const std::string& sStockID, long lQty, long nPT, const std::string& sPrice,
                  std::string& psResult);
  int HK_ModifyOrder(const std::string& sAccountID, long nTradeDate, long nTT, long nOT,
                     const std::string& sOID, const std::string& sStockID, long nBS,
                     long nOrgQty, long nNewQty, long nPreOrder, const std::string& sPrice,
                     const std::string& sOrderNo, std::string& psResult);
  int HK_QueryOrder(const std::string& sAccountID, long nForceQuery, std::string& psResult);
  int HK_QueryMatch(const std::string& sAccountID, long nForceQuery, std::string& psResult);
  int HK_QueryPosition(const std::string& sAccountID, long nTradeDate, long nForceQuery,
                       std::string& psResult);

  // Finds the account whatever its type.
  int MIX_QueryData(const std::string& sAccountID, const std::string& sAPI,
                    const std::string& sParamString, std::string& psResult);
  int Stock_CancelOrder(const std::string& sAccountID, long nTradeDate, long nTT, long nOT,
                        const std::string& sOID, const std::string& sOrderNo,
                        const std::string& sStockID, long nBS, long nQty, long nQcurrent,
                        long nQmatch, long nPreOrder, const std::string& szPrice, long nPT,
                        const std::string& szCond, std::string& psResult);
  int FutOpt_CancelOrder(const std::string& sAccountID, long nTradeDate, const std::string& sOID,
                         const std::string& sOrderNo, long nQty, long nTT, long nQcurrent,
                         long nQmatch, long nPreOrder, const std::string& sCommID1,
                         const std::string& sCommID2, long nBS1, long nBS2, long nCond,
                         long nOffset, std::string& psResult);

 private:
  class Impl;
  std::unique_ptr<Impl> m_impl;
};
