#pragma once
// CTradeApp: the COM object TradeApp, a thin adapter over the C++ TradeApp. It serves
// ITradeApp (dual; IDispatch through the embedded type library), the free-threaded
// marshaler, one connection point for _ITradeAppEvents and IProvideClassInfo2, and turns the
// library's events into OnDataResponse calls on every connected sink.
//
// Thread-safe: the object aggregates the free-threaded marshaler, so any apartment calls it
// directly. Sinks are kept in the process's global interface table, so each event reaches
// each sink through a proxy fetched for that event in the event thread's apartment.

#include <windows.h>
// After windows.h, which they need.
#include <ocidl.h>
#include <olectl.h>
#include <oleauto.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "com/trade_app_idl.h"
#include "zamotrade/trade_app.h"

namespace okapa::com {

// Objects and server locks alive in this module; DllCanUnloadNow answers S_OK at 0.
std::atomic<long>& ModuleLockCount();

// The type library embedded in this module (resource TYPELIB 1), loaded once per process
// and kept; null when it cannot be loaded.
ITypeLib* ModuleTypeLib();

class CTradeApp;

// The connection point for _ITradeAppEvents. Part of its CTradeApp: it shares the object's
// reference count.
class CTradeAppEventsPoint final : public IConnectionPoint {
 public:
  explicit CTradeAppEventsPoint(CTradeApp* owner) : m_owner(owner) {}
  ~CTradeAppEventsPoint();

  // IUnknown
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;
  // IConnectionPoint
  STDMETHODIMP GetConnectionInterface(IID* pIID) override;
  STDMETHODIMP GetConnectionPointContainer(IConnectionPointContainer** ppCPC) override;
  STDMETHODIMP Advise(IUnknown* pUnkSink, DWORD* pdwCookie) override;
  STDMETHODIMP Unadvise(DWORD dwCookie) override;
  STDMETHODIMP EnumConnections(IEnumConnections** ppEnum) override;

  // Calls OnDataResponse on every connected sink, in order of connection; the result of
  // each call is ignored. Called on the library's event thread (a single-threaded apartment).
  void Fire(long nEventID, const std::string& sResponseData);
  // Drops every connection.
  void DisconnectAll();

 private:
  struct Connection {
    DWORD cookie;
    DWORD git_cookie;  // the sink's IDispatch in the global interface table
  };

  CTradeApp* m_owner;
  std::mutex m_lock;  // guards the two fields below; never held while a sink is called
  std::vector<Connection> m_connections;
  DWORD m_nextCookie = 1;
};

class CTradeApp final : public ITradeApp,
                        public IConnectionPointContainer,
                        public IProvideClassInfo2 {
 public:
  // Creates an object with one reference, or answers the failure (E_OUTOFMEMORY, or that of
  // the free-threaded marshaler).
  static HRESULT Create(REFIID riid, void** ppv);

  // IUnknown
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;
  // IDispatch
  STDMETHODIMP GetTypeInfoCount(UINT* pctinfo) override;
  STDMETHODIMP GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) override;
  STDMETHODIMP GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid,
                             DISPID* rgDispId) override;
  STDMETHODIMP Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags,
                      DISPPARAMS* pDispParams, VARIANT* pVarResult, EXCEPINFO* pExcepInfo,
                      UINT* puArgErr) override;
  // IConnectionPointContainer
  STDMETHODIMP EnumConnectionPoints(IEnumConnectionPoints** ppEnum) override;
  STDMETHODIMP FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) override;
  // IProvideClassInfo2
  STDMETHODIMP GetClassInfo(ITypeInfo** ppTI) override;
  STDMETHODIMP GetGUID(DWORD dwGuidKind, GUID* pGUID) override;

  // ITradeApp
  STDMETHODIMP Init(BSTR sTradeMIVS, LONG* pnErrCode, BSTR* psErrMsg, LONG* pnRet) override;
  STDMETHODIMP Fini() override;
  STDMETHODIMP Login(BSTR sUID, BSTR sPassword, LONG* pnErrCode, BSTR* psErrMsg,
                     LONG* pnRet) override;
  STDMETHODIMP Logout(BSTR sUID) override;
  STDMETHODIMP Connect(LONG* pnRet) override;
  STDMETHODIMP Disconnect() override;
  STDMETHODIMP Init2(BSTR sTradeMIVS, BSTR sUID, BSTR sPassword, LONG* pnErrCode,
                     BSTR* psErrMsg, LONG* pnRet) override;
  STDMETHODIMP Fini2(BSTR sUID) override;
  STDMETHODIMP GetAccountCount(LONG* pnRet) override;
  STDMETHODIMP GetAccount(LONG idx, BSTR* psResult) override;
  STDMETHODIMP GetAccountList(BSTR* psResult) override;
  STDMETHODIMP SetLogPath(BSTR sLogPath, BSTR* psError) override;
  STDMETHODIMP SetLotSizeData(BSTR sLotSizeData) override;
  STDMETHODIMP SetExecOrderType(LONG lType) override;
  STDMETHODIMP SetEchoType(LONG lCmdType, LONG lEchoType) override;
  STDMETHODIMP GetAIDByUID(BSTR sUID, BSTR* psResult) override;
  STDMETHODIMP Stock_NewOrder(BSTR sAccountID, LONG lTradeDate, LONG nTT, LONG nOT, LONG nBS,
                              BSTR sStockID, LONG lQty, LONG nPT, BSTR sPrice, BSTR sBroker,
                              LONG nPayType, LONG nOrderType, BSTR sCond,
                              BSTR* psResult) override;
  STDMETHODIMP Stock_ModifyOrder(BSTR sAccountID, LONG nTradeDate, LONG nTT, LONG nOT,
                                 BSTR sOID, BSTR sOrderNo, BSTR sStockID, LONG nBS, LONG nQty,
                                 LONG nQcurrent, LONG nQmatch, LONG nPreOrder, BSTR sNewPrice,
                                 BSTR szNewPT, LONG bChangePrice, BSTR szNewCond, BSTR szCond,
                                 BSTR* psResult) override;
  STDMETHODIMP Stock_QueryOrder(BSTR sAccountID, LONG nForceQuery, BSTR* psResult) override;
  STDMETHODIMP Stock_QueryMatch(BSTR sAccountID, LONG nForceQuery, BSTR* psResult) override;
  STDMETHODIMP Stock_QueryPosition(BSTR sAccountID, LONG nTradeDate, LONG nForceQuery,
                                   BSTR* psResult) override;
  STDMETHODIMP FutOpt_NewOrder(BSTR sAccountID, LONG nTradeDate, LONG nTT, BSTR sTradeID1,
                               LONG nBS1, LONG nPT, BSTR sPrice, LONG nQty, LONG nOffset,
                               LONG nCond, BSTR sTradeID2, LONG nBS2, LONG nPreOrder,
                               BSTR* psResult) override;
  STDMETHODIMP FutOpt_ModifyOrder(BSTR sAccountID, LONG nType, LONG nTradeDate, BSTR sOID,
                                  BSTR sOrderNo, LONG nQty, LONG nTT, LONG nQcurrent,
                                  LONG nQmatch, LONG nPreOrder, LONG nNewPT, BSTR sNewPrice,
                                  LONG nNewCond, BSTR sCommID1, BSTR sCommID2, LONG nBS1,
                                  LONG nBS2, LONG nCond, LONG nOffset, LONG nQtyOriginal,
                                  BSTR strOriPrice, BSTR* psResult) override;
  STDMETHODIMP FutOpt_QueryOrder(BSTR sAccountID, LONG nTT, LONG nForceQuery,
                                 BSTR* psResult) override;
  STDMETHODIMP FutOpt_QueryMatch(BSTR sAccountID, LONG nForceQuery, BSTR* psResult) override;
  STDMETHODIMP FutOpt_QueryOI(BSTR sAccountID, LONG nTradeDate, LONG nForceQuery,
                              BSTR* psResult) override;
  STDMETHODIMP HK_NewOrder(BSTR sAccountID, LONG lTradeDate, LONG nTT, LONG nOT, LONG nBS,
                           BSTR sStockID, LONG lQty, LONG nPT, BSTR sPrice,
                           BSTR* psResult) override;
  STDMETHODIMP HK_ModifyOrder(BSTR sAccountID, LONG nTradeDate, LONG nTT, LONG nOT, BSTR sOID,
                              BSTR sStockID, LONG nBS, LONG nOrgQty, LONG nNewQty,
                              LONG nPreOrder, BSTR sPrice, BSTR sOrderNo,
                              BSTR* psResult) override;
  STDMETHODIMP HK_QueryOrder(BSTR sAccountID, LONG nForceQuery, BSTR* psResult) override;
  STDMETHODIMP HK_QueryMatch(BSTR sAccountID, LONG nForceQuery, BSTR* psResult) override;
  STDMETHODIMP HK_QueryPosition(BSTR sAccountID, LONG nTradeDate, LONG nForceQuery,
                                BSTR* psResult) override;
  STDMETHODIMP MIX_QueryData(BSTR sAccountID, BSTR sAPI, BSTR sParamString,
                             BSTR* psResult) override;
  STDMETHODIMP Stock_CancelOrder(BSTR sAccountID, LONG nTradeDate, LONG nTT, LONG nOT,
                                 BSTR sOID, BSTR sOrderNo, BSTR sStockID, LONG nBS, LONG nQty,
                                 LONG nQcurrent, LONG nQmatch, LONG nPreOrder, BSTR szPrice,
                                 LONG nPT, BSTR szCond, BSTR* psResult) override;
  STDMETHODIMP FutOpt_CancelOrder(BSTR sAccountID, LONG nTradeDate, BSTR sOID, BSTR sOrderNo,
                                  LONG nQty, LONG nTT, LONG nQcurrent, LONG nQmatch,
                                  LONG nPreOrder, BSTR sCommID1, BSTR sCommID2, LONG nBS1,
                                  LONG nBS2, LONG nCond, LONG nOffset,
                                  BSTR* psResult) override;

 private:
  // Receives the library's events from the C++ object and fires them.
  class EventReceiver final : public ITradeAppEvents {
   public:
    explicit EventReceiver(CTradeAppEventsPoint* point) : m_point(point) {}
    void OnDataResponse(long nEventID, const std::string& sResponseData) override;

   private:
    CTradeAppEventsPoint* m_point;
  };

  CTradeApp();
  ~CTradeApp();
  HRESULT Construct();
  // Destroys the C++ object, which waits for an event being delivered.
  void StopEvents();
  // Runs a step that may wait for the library's event thread. On a thread in a
  // single-threaded apartment the step runs on a helper thread while this one keeps serving
  // COM calls, so that an event on its way to a sink of this very thread can finish; else
  // it runs here.
  static void RunServingCalls(const std::function<void()>& step);

  std::atomic<ULONG> m_refs{1};
  IUnknown* m_ftm = nullptr;  // the aggregated free-threaded marshaler; owned
  CTradeAppEventsPoint m_point;
  EventReceiver m_receiver;
  std::unique_ptr<TradeApp> m_app;
  unsigned long m_appCookie = 0;
};

}  // namespace okapa::com
