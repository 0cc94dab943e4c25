#pragma once
// CTradeApp: the COM object TradeApp, a thin adapter over the C++ TradeApp. It serves
// ITradeApp (dual; IDispatch through the embedded type library), the free-threaded
// marshaler, one connection point for _ITradeAppEvents and IProvideClassInfo2, and turns the
// library's events into OnDataResponse calls on every connected sink.
//
// Thread-safe: the object aggregates the free-threaded marshaler, so any apartment calls it
// directly. Each sink is kept behind a relay in its own apartment, registered in the
// process's global interface table, so each event reaches it through a proxy fetched for
// that event in the event thread's apartment.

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
#include "platform/win32/com_holders.h"
#include "zamotrade/trade_app.h"

namespace okapa::com {

// Objects and server locks alive in this module; DllCanUnloadNow answers S_OK at 0.
std::atomic<long>& ModuleLockCount();

// The type library embedded in this module (resource TYPELIB 1), loaded once per process
// and kept; null when it cannot be loaded.
ITypeLib* ModuleTypeLib();

class CTradeApp;

// Stands for one connected sink in the apartment that connected it. Events reach it through
// a proxy, so they run where the sink lives (on its own thread, for a single-threaded
// apartment), and it calls the sink only while the connection stands: an event still queued
// for the sink's thread when the connection ends is dropped there. No free-threaded marshaler
// on purpose: only a proxy takes an event to the sink's apartment.
class CSinkRelay final : public IDispatch {
 public:
  // Creates a relay holding sink, with one reference; null when out of memory.
  static CSinkRelay* Create(IDispatch* sink);

  // IUnknown
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;
  // IDispatch: Invoke hands the call to the sink while connected; the rest describe nothing.
  STDMETHODIMP GetTypeInfoCount(UINT* pctinfo) override;
  STDMETHODIMP GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) override;
  STDMETHODIMP GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid,
                             DISPID* rgDispId) override;
  STDMETHODIMP Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags,
                      DISPPARAMS* pDispParams, VARIANT* pVarResult, EXCEPINFO* pExcepInfo,
                      UINT* puArgErr) override;

  // Ends the connection and releases the sink: no call of the sink starts after this returns.
  // A call in progress on another thread is waited for, with a wait that keeps serving this
  // thread's COM calls (so an event held for this very thread is delivered, not deadlocked);
  // a call in progress on this thread (the caller is inside its own event) is not.
  void Disconnect();

  struct HandleCloser {
    void operator()(HANDLE h) const { CloseHandle(h); }
  };
  // An owned event handle.
  using UniqueHandle = std::unique_ptr<void, HandleCloser>;

 private:
  CSinkRelay(IDispatch* sink, UniqueHandle call_ended);
  ~CSinkRelay();
  // Whether a call of the sink is in progress on a thread other than the calling one.
  bool CalledElsewhere() const;

  std::atomic<ULONG> m_refs{1};
  mutable std::mutex m_lock;  // guards the two fields below
  okapa::platform::ComPtr<IDispatch> m_sink;  // empty once disconnected
  std::vector<DWORD> m_callers;               // threads calling the sink now, one per call
  UniqueHandle m_callEnded;  // manual-reset, set whenever a call of the sink returns
};

// The connection point for _ITradeAppEvents. Part of its CTradeApp: it shares the object's
// reference count. Free-threaded like its object, with a marshaler of its own.
class CTradeAppEventsPoint final : public IConnectionPoint {
 public:
  explicit CTradeAppEventsPoint(CTradeApp* owner) : m_owner(owner) {}
  ~CTradeAppEventsPoint();
  // Creates the point's free-threaded marshaler.
  HRESULT Construct();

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
  // Drops every connection, as Unadvise drops one.
  void DisconnectAll() noexcept;

 private:
  struct Connection {
    DWORD cookie = 0;
    DWORD relay_entry = 0;  // the relay (IDispatch) in the global interface table
    DWORD sink_entry = 0;   // the sink (IUnknown) there, for enumeration; 0 when not yet
    okapa::platform::ComPtr<CSinkRelay> relay;
  };
  // Ends a connection taken off the list: its sink released, its entries revoked.
  static void Drop(const Connection& gone) noexcept;

  CTradeApp* m_owner;
  IUnknown* m_ftm = nullptr;  // the aggregated free-threaded marshaler; owned
  std::mutex m_lock;          // guards the two fields below; never held while a sink is called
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
  // The object's receiver of the library's events, the hub's event sink while the object
  // is the last one made. Shared with the hub, which keeps it for an event in hand; so it
  // may outlive its object's last release, and then frees the object when that event has
  // been delivered.
  class HubReceiver final : public IZamoTradeNotify {
   public:
    explicit HubReceiver(CTradeApp* owner) : m_owner(owner) {}
    // Fires the event at the object's sinks, unless the object has been released.
    int OnNotify(long nEventID, const std::string& sData) override;
    // Ends deliveries to the object: true when it may be deleted now, false when an event
    // is being fired, whose end deletes it.
    bool Detach();

   private:
    std::mutex m_lock;  // guards the three fields below
    CTradeApp* m_owner;
    int m_firing = 0;
    bool m_detached = false;
  };

  CTradeApp();
  ~CTradeApp();
  HRESULT Construct();
  // Ends the object at its last release; never waits for an event being delivered.
  void Destroy() noexcept;
  // Runs a step that may wait for the library's event thread. On a thread in a
  // single-threaded apartment the step runs on a helper thread while this one keeps serving
  // COM calls, so that an event on its way to a sink of this very thread can finish; else
  // it runs here.
  static void RunServingCalls(const std::function<void()>& step);

  std::atomic<ULONG> m_refs{1};
  IUnknown* m_ftm = nullptr;  // the aggregated free-threaded marshaler; owned
  CTradeAppEventsPoint m_point;
  std::shared_ptr<HubReceiver> m_receiver;  // null until the object is constructed
};

}  // namespace okapa::com
