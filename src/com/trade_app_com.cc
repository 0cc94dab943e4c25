#include "com/trade_app_com.h"

#include <exception>
#include <functional>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/win32/com_holders.h"
#include "platform/win32/module_win32.h"

namespace okapa::com {

using okapa::platform::ComPtr;

std::atomic<long>& ModuleLockCount() {
  static std::atomic<long> count{0};
  return count;
}

ITypeLib* ModuleTypeLib() {
  static ITypeLib* const lib = []() -> ITypeLib* {
    wchar_t path[MAX_PATH];
    const DWORD n = GetModuleFileNameW(okapa::platform::ThisModule(), path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return nullptr;
    ITypeLib* loaded = nullptr;
    // Kept for the life of the process: the module may be unloaded and loaded again, but a
    // type library released at unload time could be released after COM itself went.
    if (FAILED(LoadTypeLibEx(path, REGKIND_NONE, &loaded))) return nullptr;
    return loaded;
  }();
  return lib;
}

namespace {

HRESULT TypeInfoOf(REFGUID guid, ITypeInfo** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  ITypeLib* lib = ModuleTypeLib();
  if (lib == nullptr) return TYPE_E_CANTLOADLIBRARY;
  return lib->GetTypeInfoOfGuid(guid, out);
}

// Text of a BSTR argument in the ANSI code page; a null BSTR is the empty text.
std::string Text(BSTR s) {
  return okapa::platform::WideToActive(s, s != nullptr ? static_cast<int>(SysStringLen(s)) : 0);
}

// A new BSTR for a text result; the empty text is the null BSTR. Throws std::bad_alloc.
BSTR NewBstr(const std::string& text) {
  if (text.empty()) return nullptr;
  const std::wstring wide = okapa::platform::ActiveToWide(text);
  BSTR s = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
  if (s == nullptr) throw std::bad_alloc();
  return s;
}

// Runs one method body; nothing thrown inside leaves through the interface.
template <class Body>
HRESULT Guarded(Body&& body) noexcept {
  try {
    return static_cast<HRESULT>(body());
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_UNEXPECTED;
  }
}

// A method whose one out value is a text. The BSTR slot is cleared first, as an [out] slot
// must be, and receives the text the body wrote (nothing when it wrote none).
template <class Body>
HRESULT WithText(BSTR* out, Body&& body) noexcept {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  return Guarded([&] {
    std::string text;
    const int result = body(text);
    *out = NewBstr(text);
    return result;
  });
}

// A method whose one out value is a number. The caller's value is handed in, so that a path
// that does not write it leaves it as it was.
template <class Body>
HRESULT WithNumber(LONG* out, Body&& body) noexcept {
  if (out == nullptr) return E_POINTER;
  return Guarded([&] {
    long value = *out;
    const int result = body(value);
    *out = value;
    return result;
  });
}

// Init, Login and Init2: error code, error text and the result flag.
template <class Body>
HRESULT WithLoginResult(LONG* pnErrCode, BSTR* psErrMsg, LONG* pnRet, Body&& body) noexcept {
  if (pnErrCode == nullptr || psErrMsg == nullptr || pnRet == nullptr) return E_POINTER;
  *psErrMsg = nullptr;
  return Guarded([&] {
    long code = *pnErrCode;
    long ret = *pnRet;
    std::string message;
    const int result = body(code, message, ret);
    *psErrMsg = NewBstr(message);
    *pnErrCode = code;
    *pnRet = ret;
    return result;
  });
}

// Enumerates the object's one connection point.
class CEnumTradeAppPoints final : public IEnumConnectionPoints {
 public:
  CEnumTradeAppPoints(IConnectionPoint* point, ULONG position) : m_point(point), m_pos(position) {
    m_point->AddRef();
  }
  CEnumTradeAppPoints(const CEnumTradeAppPoints&) = delete;
  CEnumTradeAppPoints& operator=(const CEnumTradeAppPoints&) = delete;

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IEnumConnectionPoints)) {
      *ppv = static_cast<IEnumConnectionPoints*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++m_refs; }
  STDMETHODIMP_(ULONG) Release() override {
    const ULONG left = --m_refs;
    if (left == 0) delete this;
    return left;
  }
  STDMETHODIMP Next(ULONG count, LPCONNECTIONPOINT* points, ULONG* fetched) override {
    if (points == nullptr) return E_POINTER;
    if (count > 1 && fetched == nullptr) return E_INVALIDARG;
    ULONG n = 0;
    if (count > 0 && m_pos == 0) {
      points[0] = m_point;
      m_point->AddRef();
      m_pos = 1;
      n = 1;
    }
    if (fetched != nullptr) *fetched = n;
    return n == count ? S_OK : S_FALSE;
  }
  STDMETHODIMP Skip(ULONG count) override {
    const bool all = count <= 1 - m_pos;
    m_pos = all ? m_pos + count : 1;
    return all ? S_OK : S_FALSE;
  }
  STDMETHODIMP Reset() override {
    m_pos = 0;
    return S_OK;
  }
  STDMETHODIMP Clone(IEnumConnectionPoints** copy) override {
    if (copy == nullptr) return E_POINTER;
    *copy = new (std::nothrow) CEnumTradeAppPoints(m_point, m_pos);
    return *copy != nullptr ? S_OK : E_OUTOFMEMORY;
  }

 private:
  ~CEnumTradeAppPoints() { m_point->Release(); }

  std::atomic<ULONG> m_refs{1};
  IConnectionPoint* m_point;  // holds a reference (and so its object)
  ULONG m_pos;                // 0 before the point, 1 after it; one client thread at a time
};

}  // namespace

// ---- the connection point ----

CTradeAppEventsPoint::~CTradeAppEventsPoint() { DisconnectAll(); }

STDMETHODIMP CTradeAppEventsPoint::QueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IConnectionPoint)) {
    *ppv = static_cast<IConnectionPoint*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CTradeAppEventsPoint::AddRef() { return m_owner->AddRef(); }
STDMETHODIMP_(ULONG) CTradeAppEventsPoint::Release() { return m_owner->Release(); }

STDMETHODIMP CTradeAppEventsPoint::GetConnectionInterface(IID* pIID) {
  if (pIID == nullptr) return E_POINTER;
  *pIID = DIID__ITradeAppEvents;
  return S_OK;
}

STDMETHODIMP CTradeAppEventsPoint::GetConnectionPointContainer(IConnectionPointContainer** ppCPC) {
  if (ppCPC == nullptr) return E_POINTER;
  *ppCPC = static_cast<IConnectionPointContainer*>(m_owner);
  m_owner->AddRef();
  return S_OK;
}

STDMETHODIMP CTradeAppEventsPoint::Advise(IUnknown* pUnkSink, DWORD* pdwCookie) {
  if (pUnkSink == nullptr || pdwCookie == nullptr) return E_POINTER;
  *pdwCookie = 0;
  ComPtr<IDispatch> sink;
  if (FAILED(pUnkSink->QueryInterface(DIID__ITradeAppEvents,
                                      reinterpret_cast<void**>(sink.Receive()))) ||
      !sink) {
    return CONNECT_E_CANNOTCONNECT;
  }
  ComPtr<IGlobalInterfaceTable> git;
  if (FAILED(CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER,
                              IID_IGlobalInterfaceTable,
                              reinterpret_cast<void**>(git.Receive())))) {
    return CONNECT_E_CANNOTCONNECT;
  }
  // Kept as IDispatch: its proxy is the system's own, whatever the sink's type library.
  DWORD git_cookie = 0;
  if (FAILED(git->RegisterInterfaceInGlobal(sink.get(), IID_IDispatch, &git_cookie))) {
    return CONNECT_E_CANNOTCONNECT;
  }
  try {
    std::lock_guard<std::mutex> lock(m_lock);
    const DWORD cookie = m_nextCookie++;
    if (m_nextCookie == 0) m_nextCookie = 1;
    m_connections.push_back(Connection{cookie, git_cookie});
    *pdwCookie = cookie;
    return S_OK;
  } catch (...) {
    git->RevokeInterfaceFromGlobal(git_cookie);
    return CONNECT_E_ADVISELIMIT;
  }
}

STDMETHODIMP CTradeAppEventsPoint::Unadvise(DWORD dwCookie) {
  DWORD git_cookie = 0;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    auto it = m_connections.begin();
    while (it != m_connections.end() && it->cookie != dwCookie) ++it;
    if (it == m_connections.end()) return CONNECT_E_NOCONNECTION;
    git_cookie = it->git_cookie;
    m_connections.erase(it);
  }
  ComPtr<IGlobalInterfaceTable> git;
  if (SUCCEEDED(CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER,
                                 IID_IGlobalInterfaceTable,
                                 reinterpret_cast<void**>(git.Receive())))) {
    git->RevokeInterfaceFromGlobal(git_cookie);
  }
  return S_OK;
}

STDMETHODIMP CTradeAppEventsPoint::EnumConnections(IEnumConnections** ppEnum) {
  // Enumeration of connections is optional for a connection point; hosts find their own
  // connection by its cookie.
  if (ppEnum == nullptr) return E_POINTER;
  *ppEnum = nullptr;
  return E_NOTIMPL;
}

void CTradeAppEventsPoint::Fire(long nEventID, const std::string& sResponseData) {
  std::vector<DWORD> targets;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_connections.empty()) return;
    for (const Connection& c : m_connections) targets.push_back(c.git_cookie);
  }
  ComPtr<IGlobalInterfaceTable> git;
  if (FAILED(CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER,
                              IID_IGlobalInterfaceTable,
                              reinterpret_cast<void**>(git.Receive())))) {
    return;
  }
  const std::wstring wide = okapa::platform::ActiveToWide(sResponseData);
  okapa::platform::BStr text(wide);
  for (DWORD git_cookie : targets) {
    // A sink disconnected since the list was copied is no longer in the table.
    ComPtr<IDispatch> sink;
    if (FAILED(git->GetInterfaceFromGlobal(git_cookie, IID_IDispatch,
                                           reinterpret_cast<void**>(sink.Receive()))) ||
        !sink) {
      continue;
    }
    // Automation takes the arguments last to first.
    VARIANTARG args[2];
    VariantInit(&args[0]);
    VariantInit(&args[1]);
    args[0].vt = VT_BSTR;
    args[0].bstrVal = text.get();
    args[1].vt = VT_I4;
    args[1].lVal = nEventID;
    DISPPARAMS params = {args, nullptr, 2, 0};
    sink->Invoke(1, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, nullptr, nullptr,
                 nullptr);
  }
}

void CTradeAppEventsPoint::DisconnectAll() {
  std::vector<Connection> gone;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    gone.swap(m_connections);
  }
  if (gone.empty()) return;
  ComPtr<IGlobalInterfaceTable> git;
  if (FAILED(CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER,
                              IID_IGlobalInterfaceTable,
                              reinterpret_cast<void**>(git.Receive())))) {
    return;
  }
  for (const Connection& c : gone) git->RevokeInterfaceFromGlobal(c.git_cookie);
}

// ---- the object ----

void CTradeApp::EventReceiver::OnDataResponse(long nEventID, const std::string& sResponseData) {
  try {
    m_point->Fire(nEventID, sResponseData);
  } catch (...) {
    // An event that cannot be converted is dropped; the library's thread goes on.
  }
}

CTradeApp::CTradeApp() : m_point(this), m_receiver(&m_point) {
  ++ModuleLockCount();
}

CTradeApp::~CTradeApp() {
  StopEvents();
  m_point.DisconnectAll();
  if (m_ftm != nullptr) m_ftm->Release();
  --ModuleLockCount();
}

HRESULT CTradeApp::Create(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  CTradeApp* object = new (std::nothrow) CTradeApp();
  if (object == nullptr) return E_OUTOFMEMORY;
  // From here the object owns itself through its reference count.
  HRESULT hr = object->Construct();
  if (SUCCEEDED(hr)) hr = object->QueryInterface(riid, ppv);
  object->Release();
  return hr;
}

HRESULT CTradeApp::Construct() {
  HRESULT hr = CoCreateFreeThreadedMarshaler(static_cast<ITradeApp*>(this), &m_ftm);
  if (FAILED(hr)) return hr;
  return Guarded([&] {
    // Constructing the C++ object makes it the library's one receiver of events. That waits
    // for an event being delivered, maybe to a sink of this very thread.
    RunServingCalls([this] { m_app = std::make_unique<TradeApp>(); });
    const int result = m_app->Advise(&m_receiver, &m_appCookie);
    return result == kTradeAppOk ? S_OK : E_FAIL;
  });
}

void CTradeApp::StopEvents() {
  if (m_app) RunServingCalls([this] { m_app.reset(); });
}

void CTradeApp::RunServingCalls(const std::function<void()>& step) {
  APTTYPE type;
  APTTYPEQUALIFIER qualifier;
  const bool sta = SUCCEEDED(CoGetApartmentType(&type, &qualifier)) &&
                   (type == APTTYPE_STA || type == APTTYPE_MAINSTA);
  HANDLE done = sta ? CreateEventW(nullptr, TRUE, FALSE, nullptr) : nullptr;
  if (done == nullptr) {
    step();
    return;
  }
  std::exception_ptr failure;
  try {
    std::thread helper([&step, &failure, done] {
      try {
        step();
      } catch (...) {
        failure = std::current_exception();
      }
      SetEvent(done);
    });
    DWORD index = 0;
    CoWaitForMultipleHandles(0, INFINITE, 1, &done, &index);
    helper.join();
  } catch (const std::system_error&) {
    // No thread to wait with: run it here.
    CloseHandle(done);
    step();
    return;
  }
  CloseHandle(done);
  // The caller's guard turns it into a result.
  if (failure) std::rethrow_exception(failure);
}

STDMETHODIMP CTradeApp::QueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch) ||
      IsEqualIID(riid, IID_ITradeApp)) {
    *ppv = static_cast<ITradeApp*>(this);
  } else if (IsEqualIID(riid, IID_IConnectionPointContainer)) {
    *ppv = static_cast<IConnectionPointContainer*>(this);
  } else if (IsEqualIID(riid, IID_IProvideClassInfo) ||
             IsEqualIID(riid, IID_IProvideClassInfo2)) {
    *ppv = static_cast<IProvideClassInfo2*>(this);
  } else if (IsEqualIID(riid, IID_IMarshal) && m_ftm != nullptr) {
    return m_ftm->QueryInterface(riid, ppv);
  } else {
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

STDMETHODIMP_(ULONG) CTradeApp::AddRef() { return ++m_refs; }

STDMETHODIMP_(ULONG) CTradeApp::Release() {
  const ULONG left = --m_refs;
  if (left == 0) delete this;
  return left;
}

STDMETHODIMP CTradeApp::GetTypeInfoCount(UINT* pctinfo) {
  if (pctinfo == nullptr) return E_POINTER;
  *pctinfo = 1;
  return S_OK;
}

STDMETHODIMP CTradeApp::GetTypeInfo(UINT iTInfo, LCID, ITypeInfo** ppTInfo) {
  if (ppTInfo == nullptr) return E_POINTER;
  *ppTInfo = nullptr;
  if (iTInfo != 0) return DISP_E_BADINDEX;
  return TypeInfoOf(IID_ITradeApp, ppTInfo);
}

STDMETHODIMP CTradeApp::GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID,
                                      DISPID* rgDispId) {
  if (!IsEqualIID(riid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
  ComPtr<ITypeInfo> info;
  const HRESULT hr = TypeInfoOf(IID_ITradeApp, info.Receive());
  if (FAILED(hr)) return hr;
  return DispGetIDsOfNames(info.get(), rgszNames, cNames, rgDispId);
}

STDMETHODIMP CTradeApp::Invoke(DISPID dispIdMember, REFIID riid, LCID, WORD wFlags,
                               DISPPARAMS* pDispParams, VARIANT* pVarResult,
                               EXCEPINFO* pExcepInfo, UINT* puArgErr) {
  if (!IsEqualIID(riid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
  ComPtr<ITypeInfo> info;
  const HRESULT hr = TypeInfoOf(IID_ITradeApp, info.Receive());
  if (FAILED(hr)) return hr;
  return DispInvoke(static_cast<ITradeApp*>(this), info.get(), dispIdMember, wFlags,
                    pDispParams, pVarResult, pExcepInfo, puArgErr);
}

STDMETHODIMP CTradeApp::EnumConnectionPoints(IEnumConnectionPoints** ppEnum) {
  if (ppEnum == nullptr) return E_POINTER;
  *ppEnum = new (std::nothrow) CEnumTradeAppPoints(&m_point, 0);
  return *ppEnum != nullptr ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CTradeApp::FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) {
  if (ppCP == nullptr) return E_POINTER;
  *ppCP = nullptr;
  if (!IsEqualIID(riid, DIID__ITradeAppEvents)) return CONNECT_E_NOCONNECTION;
  *ppCP = &m_point;
  AddRef();
  return S_OK;
}

STDMETHODIMP CTradeApp::GetClassInfo(ITypeInfo** ppTI) { return TypeInfoOf(CLSID_TradeApp, ppTI); }

STDMETHODIMP CTradeApp::GetGUID(DWORD dwGuidKind, GUID* pGUID) {
  if (pGUID == nullptr) return E_POINTER;
  if (dwGuidKind != GUIDKIND_DEFAULT_SOURCE_DISP_IID) {
    *pGUID = GUID_NULL;
    return E_INVALIDARG;
  }
  *pGUID = DIID__ITradeAppEvents;
  return S_OK;
}

// ---- ITradeApp: each method hands its arguments to the C++ object ----

STDMETHODIMP CTradeApp::Init(BSTR sTradeMIVS, LONG* pnErrCode, BSTR* psErrMsg, LONG* pnRet) {
  return WithLoginResult(pnErrCode, psErrMsg, pnRet, [&](long& code, std::string& msg, long& ret) {
    return m_app->Init(Text(sTradeMIVS), code, msg, ret);
  });
}

STDMETHODIMP CTradeApp::Fini() {
  // Shut-down stops the event thread, which may be delivering to a sink of this thread.
  return Guarded([&] {
    int result = kTradeAppOk;
    RunServingCalls([&] { result = m_app->Fini(); });
    return result;
  });
}

STDMETHODIMP CTradeApp::Login(BSTR sUID, BSTR sPassword, LONG* pnErrCode, BSTR* psErrMsg,
                              LONG* pnRet) {
  return WithLoginResult(pnErrCode, psErrMsg, pnRet, [&](long& code, std::string& msg, long& ret) {
    return m_app->Login(Text(sUID), Text(sPassword), code, msg, ret);
  });
}

STDMETHODIMP CTradeApp::Logout(BSTR sUID) {
  return Guarded([&] { return m_app->Logout(Text(sUID)); });
}

STDMETHODIMP CTradeApp::Connect(LONG* pnRet) {
  return WithNumber(pnRet, [&](long& ret) { return m_app->Connect(ret); });
}

STDMETHODIMP CTradeApp::Disconnect() {
  return Guarded([&] { return m_app->Disconnect(); });
}

STDMETHODIMP CTradeApp::Init2(BSTR sTradeMIVS, BSTR sUID, BSTR sPassword, LONG* pnErrCode,
                              BSTR* psErrMsg, LONG* pnRet) {
  return WithLoginResult(pnErrCode, psErrMsg, pnRet, [&](long& code, std::string& msg, long& ret) {
    return m_app->Init2(Text(sTradeMIVS), Text(sUID), Text(sPassword), code, msg, ret);
  });
}

STDMETHODIMP CTradeApp::Fini2(BSTR sUID) {
  return Guarded([&] {
    const std::string uid = Text(sUID);
    int result = kTradeAppOk;
    RunServingCalls([&] { result = m_app->Fini2(uid); });
    return result;
  });
}

STDMETHODIMP CTradeApp::GetAccountCount(LONG* pnRet) {
  return WithNumber(pnRet, [&](long& ret) { return m_app->GetAccountCount(ret); });
}

STDMETHODIMP CTradeApp::GetAccount(LONG idx, BSTR* psResult) {
  return WithText(psResult, [&](std::string& r) { return m_app->GetAccount(idx, r); });
}

STDMETHODIMP CTradeApp::GetAccountList(BSTR* psResult) {
  return WithText(psResult, [&](std::string& r) { return m_app->GetAccountList(r); });
}

STDMETHODIMP CTradeApp::SetLogPath(BSTR sLogPath, BSTR* psError) {
  return WithText(psError, [&](std::string& r) { return m_app->SetLogPath(Text(sLogPath), r); });
}

STDMETHODIMP CTradeApp::SetLotSizeData(BSTR sLotSizeData) {
  return Guarded([&] { return m_app->SetLotSizeData(Text(sLotSizeData)); });
}

STDMETHODIMP CTradeApp::SetExecOrderType(LONG lType) {
  return Guarded([&] { return m_app->SetExecOrderType(lType); });
}

STDMETHODIMP CTradeApp::SetEchoType(LONG lCmdType, LONG lEchoType) {
  return Guarded([&] { return m_app->SetEchoType(lCmdType, lEchoType); });
}

STDMETHODIMP CTradeApp::GetAIDByUID(BSTR sUID, BSTR* psResult) {
  return WithText(psResult, [&](std::string& r) { return m_app->GetAIDByUID(Text(sUID), r); });
}

STDMETHODIMP CTradeApp::Stock_NewOrder(BSTR sAccountID, LONG lTradeDate, LONG nTT, LONG nOT,
                                       LONG nBS, BSTR sStockID, LONG lQty, LONG nPT, BSTR sPrice,
                                       BSTR sBroker, LONG nPayType, LONG nOrderType, BSTR sCond,
                                       BSTR* psResult) {
  return WithText(psResult, [&](std::string& r) {
    return m_app->Stock_NewOrder(Text(sAccountID), lTradeDate, nTT, nOT, nBS, Text(sStockID),
                                 lQty, nPT, Text(sPrice), Text(sBroker), nPayType, nOrderType,
                                 Text(sCond), r);
  });
}

STDMETHODIMP CTradeApp::Stock_ModifyOrder(BSTR sAccountID, LONG nTradeDate, LONG nTT, LONG nOT,
                                          BSTR sOID, BSTR sOrderNo, BSTR sStockID, LONG nBS,
                                          LONG nQty, LONG nQcurrent, LONG nQmatch,
                                          LONG nPreOrder, BSTR sNewPrice, BSTR szNewPT,
                                          LONG bChangePrice, BSTR szNewCond, BSTR szCond,
                                          BSTR* psResult) {
  return WithText(psResult, [&](std::string& r) {
    return m_app->Stock_ModifyOrder(Text(sAccountID), nTradeDate, nTT, nOT, Text(sOID),
                                    Text(sOrderNo), Text(sStockID), nBS, nQty, nQcurrent,
                                    nQmatch, nPreOrder, Text(sNewPrice), Text(szNewPT),
                                    bChangePrice, Text(szNewCond), Text(szCond), r);
  });
}

STDMETHODIMP CTradeApp::Stock_QueryOrder(BSTR sAccountID, LONG nForceQuery, BSTR* psResult) {
  return WithText(psResult, [&](std::string& r) {
    return m_app->Stock_QueryOrder(Text(sAccountID), nForceQuery, r);
  });
}

STDMETHODIMP CTradeApp::Stock_QueryMatch(BSTR sAccountID, LONG nForceQuery, BSTR* psResult) {
  return WithText(psResult, [&](std::string& r) {
    return m_app->Stock_QueryMatch(Text(sAccountID), nForceQuery, r);
  });
}

STDMETHODIMP CTradeApp::Stock_QueryPosition(BSTR sAccountID, LONG nTradeDate, LONG nForceQuery,
                                            BSTR* psResult) {
  return WithText(psResult, [&](std::string& r) {
    return m_app->Stock_QueryPosition(Text(sAccountID), nTradeDate, nForceQuery, r);
  });
}

STDMETHODIMP CTradeApp::FutOpt_NewOrder(BSTR sAccountID, LONG nTradeDate, LONG nTT,
                                        BSTR sTradeID1, LONG nBS1, LONG nPT, BSTR sPrice,
                                        LONG nQty, LONG nOffset, LONG nCond, BSTR sTradeID2,
                                        LONG nBS2, LONG nPreOrder, BSTR* psResult) {
  return WithText(psResult, [&](std::string& r) {
    return m_app->FutOpt_NewOrder(Text(sAccountID), nTradeDate, nTT, Text(sTradeID1), nBS1, nPT,
                                  Text(sPrice), nQty, nOffset, nCond, Text(sTradeID2), nBS2,
                                  nPreOrder, r);
  });
}

STDMETHODIMP CTradeApp::FutOpt_ModifyOrder(BSTR sAccountID, LONG nType, LONG nTradeDate,
                                           BSTR sOID, BSTR sOrderNo, LONG nQty, LONG nTT,
                                           LONG nQcurrent, LONG nQmatch, LONG nPreOrder,
                                           LONG nNewPT, BSTR sNewPrice, LONG nNewCond,
                                           BSTR sCommID1, BSTR sCommID2, LONG nBS1, LONG nBS2,
                                           LONG nCond, LONG nOffset, LONG nQtyOriginal,
                                           BSTR strOriPrice, BSTR* psResult) {
  return WithText(psResult, [&](std::string& r) {
    return m_app->FutOpt_ModifyOrder(Text(sAccountID), nType, nTradeDate, Text(sOID),
                                     Text(sOrderNo), nQty, nTT, nQcurrent, nQmatch, nPreOrder,
                                     nNewPT, Text(sNewPrice), nNewCond, Text(sCommID1),
                                     Text(sCommID2), nBS1, nBS2, nCond, nOffset, nQtyOriginal,
                                     Text(strOriPrice), r);
  });
}

STDMETHODIMP CTradeApp::FutOpt_QueryOrder(BSTR sAccountID, LONG nTT, LONG nForceQuery,
                                          BSTR* psResult) {
  return WithText(psResult, [&](std::string& r) {
    return m_app->FutOpt_QueryOrder(Text(sAccountID), nTT, nForceQuery, r);
  });
}

STDMETHODIMP CTradeApp::FutOpt_QueryMatch(BSTR sAccountID, LONG nForceQuery, BSTR* psResult) {
  return WithText(psResult, [&](std::string& r) {
    return m_app->FutOpt_QueryMatch(Text(sAccountID), nForceQuery, r);
  });
}

STDMETHODIMP CTradeApp::FutOpt_QueryOI(BSTR sAccountID, LONG nTradeDate, LONG nForceQuery,
                                       BSTR* psResult) {
  return WithText(psResult, [&](std::string& r) {
    return m_app->FutOpt_QueryOI(Text(sAccountID), nTradeDate, nForceQuery, r);
  });
}

STDMETHODIMP CTradeApp::HK_NewOrder(BSTR sAccountID, LONG lTradeDate, LONG nTT, LONG nOT,
                                    LONG nBS, BSTR sStockID, LONG lQty, LONG nPT, BSTR sPrice,
                                    BSTR* psResult) {
  return WithText(psResult, [&](std::string& r) {
    return m_app->HK_NewOrder(Text(sAccountID), lTradeDate, nTT, nOT, nBS, Text(sStockID), lQty,
                              nPT, Text(sPrice), r);
  });
}

STDMETHODIMP CTradeApp::HK_ModifyOrder(BSTR sAccountID, LONG nTradeDate, LONG nTT, LONG nOT,
                                       BSTR sOID, BSTR sStockID, LONG nBS, LONG nOrgQty,
                                       LONG nNewQty, LONG nPreOrder, BSTR sPrice, BSTR sOrderNo,
                                       BSTR* psResult) {
  return WithText(psResult, [&](std::string& r) {
    return m_app->HK_ModifyOrder(Text(sAccountID), nTradeDate, nTT, nOT, Text(sOID),
                                 Text(sStockID), nBS, nOrgQty, nNewQty, nPreOrder, Text(sPrice),
                                 Text(sOrderNo), r);
  });
}

STDMETHODIMP CTradeApp::HK_QueryOrder(BSTR sAccountID, LONG nForceQuery, BSTR* psResult) {
  return WithText(psResult, [&](std::string& r) {
    return m_app->HK_QueryOrder(Text(sAccountID), nForceQuery, r);
  });
}

STDMETHODIMP CTradeApp::HK_QueryMatch(BSTR sAccountID, LONG nForceQuery, BSTR* psResult) {
  return WithText(psResult, [&](std::string& r) {
    return m_app->HK_QueryMatch(Text(sAccountID), nForceQuery, r);
  });
}

STDMETHODIMP CTradeApp::HK_QueryPosition(BSTR sAccountID, LONG nTradeDate, LONG nForceQuery,
                                         BSTR* psResult) {
  return WithText(psResult, [&](std::string& r) {
    return m_app->HK_QueryPosition(Text(sAccountID), nTradeDate, nForceQuery, r);
  });
}

STDMETHODIMP CTradeApp::MIX_QueryData(BSTR sAccountID, BSTR sAPI, BSTR sParamString,
                                      BSTR* psResult) {
  return WithText(psResult, [&](std::string& r) {
    return m_app->MIX_QueryData(Text(sAccountID), Text(sAPI), Text(sParamString), r);
  });
}

STDMETHODIMP CTradeApp::Stock_CancelOrder(BSTR sAccountID, LONG nTradeDate, LONG nTT, LONG nOT,
                                          BSTR sOID, BSTR sOrderNo, BSTR sStockID, LONG nBS,
                                          LONG nQty, LONG nQcurrent, LONG nQmatch,
                                          LONG nPreOrder, BSTR szPrice, LONG nPT, BSTR szCond,
                                          BSTR* psResult) {
  return WithText(psResult, [&](std::string& r) {
    return m_app->Stock_CancelOrder(Text(sAccountID), nTradeDate, nTT, nOT, Text(sOID),
                                    Text(sOrderNo), Text(sStockID), nBS, nQty, nQcurrent,
                                    nQmatch, nPreOrder, Text(szPrice), nPT, Text(szCond), r);
  });
}

STDMETHODIMP CTradeApp::FutOpt_CancelOrder(BSTR sAccountID, LONG nTradeDate, BSTR sOID,
                                           BSTR sOrderNo, LONG nQty, LONG nTT, LONG nQcurrent,
                                           LONG nQmatch, LONG nPreOrder, BSTR sCommID1,
                                           BSTR sCommID2, LONG nBS1, LONG nBS2, LONG nCond,
                                           LONG nOffset, BSTR* psResult) {
  return WithText(psResult, [&](std::string& r) {
    return m_app->FutOpt_CancelOrder(Text(sAccountID), nTradeDate, Text(sOID), Text(sOrderNo),
                                     nQty, nTT, nQcurrent, nQmatch, nPreOrder, Text(sCommID1),
                                     Text(sCommID2), nBS1, nBS2, nCond, nOffset, r);
  });
}

}  // namespace okapa::com
