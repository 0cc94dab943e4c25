#include "com/trade_app_com.h"

#include <algorithm>
#include <climits>
#include <cwchar>
#include <exception>
#include <functional>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/win32/com_holders.h"
#include "platform/win32/module_win32.h"
#include "api/zamo_trade_obj.h"
#include "support/log.h"
#include "support/no_destructor.h"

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

// An argument the library cannot take as it is: the method answers E_INVALIDARG before
// anything is sent, its number outs as they were.
class InvalidArgument : public std::exception {};

// Text of a BSTR argument in the ANSI code page; a null BSTR is the empty text, as automation
// defines it. A BSTR with a NUL inside is refused: the library's texts end at the first NUL,
// so the rest would be cut off without a word. Throws InvalidArgument.
std::string Text(BSTR s) {
  const UINT length = SysStringLen(s);
  if (length > 0 && wmemchr(s, L'\0', length) != nullptr) throw InvalidArgument();
  return okapa::platform::WideToActive(s, static_cast<int>(length));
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
  } catch (const InvalidArgument&) {
    return E_INVALIDARG;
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

// The process's global interface table as the calling thread sees it; empty on a thread where
// COM cannot be used (outside every apartment while no multithreaded one exists).
ComPtr<IGlobalInterfaceTable> GlobalTable() {
  ComPtr<IGlobalInterfaceTable> git;
  if (FAILED(CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER,
                              IID_IGlobalInterfaceTable,
                              reinterpret_cast<void**>(git.Receive())))) {
    git.Reset();
  }
  return git;
}

// Revokes entries of the global interface table, which hold connected sinks. A thread where
// COM cannot be used has a helper thread in the multithreaded apartment do it; entries that
// cannot be revoked even so are logged and tried again with the next revocation, so neither
// the entries nor the sinks they hold are lost.
class EntryRevoker {
 public:
  static EntryRevoker& Instance() {
    static EntryRevoker revoker;
    return revoker;
  }

  void Revoke(const DWORD* entries, size_t count) noexcept {
    std::vector<DWORD> pending;
    {
      std::lock_guard<std::mutex> lock(m_lock);
      pending.swap(m_pending);
    }
    Attempt(entries, count);
    if (!pending.empty()) Attempt(pending.data(), pending.size());
  }

 private:
  void Attempt(const DWORD* entries, size_t count) noexcept {
    if (RevokeHere(entries, count) || RevokeOnHelper(entries, count)) return;
    try {
      g_Log(okapa::kLogError)
          .Write("TradeApp::Unadvise() %u entries of ended connections cannot be revoked on "
                 "this thread; retried with the next.",
                 static_cast<unsigned>(count));
      std::lock_guard<std::mutex> lock(m_lock);
      m_pending.insert(m_pending.end(), entries, entries + count);
    } catch (...) {
      // Out of memory: the entries stay in the table for the life of the process.
    }
  }

  // False when COM cannot be used on this thread.
  static bool RevokeHere(const DWORD* entries, size_t count) {
    ComPtr<IGlobalInterfaceTable> git = GlobalTable();
    if (!git) return false;
    for (size_t i = 0; i < count; ++i) git->RevokeInterfaceFromGlobal(entries[i]);
    return true;
  }

  static bool RevokeOnHelper(const DWORD* entries, size_t count) {
    bool revoked = false;
    try {
      std::thread helper([&] {
        const HRESULT joined = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        if (FAILED(joined)) return;
        revoked = RevokeHere(entries, count);
        CoUninitialize();
      });
      helper.join();
    } catch (const std::system_error&) {
      return false;
    }
    return revoked;
  }

  std::mutex m_lock;  // guards m_pending
  std::vector<DWORD> m_pending;
};

// Waits for an event while serving the calling thread's COM calls (a single-threaded
// apartment's messages keep flowing; elsewhere it is a plain wait).
void WaitServingCalls(HANDLE event) {
  DWORD index = 0;
  if (FAILED(CoWaitForMultipleHandles(0, INFINITE, 1, &event, &index))) {
    WaitForSingleObject(event, INFINITE);
  }
}

// Lets Invoke take a reference to a VARIANT where a method has an out parameter, as script
// engines pass every variable, besides the typed reference the type library names. The
// method is given a typed reference to a value of ours, and what it writes there is copied
// into the caller's VARIANT afterwards: a text always (the method always sets it), a number
// only when the method wrote it, so a VARIANT it leaves alone keeps what it held. An in
// argument passed by reference to a VARIANT is handed on as the value it refers to.
class ScriptArguments {
 public:
  ScriptArguments() = default;
  ScriptArguments(const ScriptArguments&) = delete;
  ScriptArguments& operator=(const ScriptArguments&) = delete;
  ~ScriptArguments() {
    for (Out& out : m_outs) SysFreeString(out.text);
  }

  // The arguments to invoke member with: the caller's own when none needs adapting.
  // Throws std::bad_alloc.
  DISPPARAMS* Adapt(ITypeInfo* info, DISPID member, DISPPARAMS* given) {
    if (given == nullptr || !HasVariantReference(*given)) return given;
    std::vector<VARTYPE> outs;  // per parameter: the out type, or VT_EMPTY for an in one
    if (!OutTypes(info, member, &outs)) return given;
    m_args.assign(given->rgvarg, given->rgvarg + given->cArgs);
    m_outs.reserve(m_args.size());
    for (UINT i = 0; i < given->cArgs; ++i) {
      VARIANTARG& arg = m_args[i];
      if (arg.vt != (VT_BYREF | VT_VARIANT) || arg.pvarVal == nullptr) continue;
      const size_t param = i < given->cNamedArgs
                               ? static_cast<size_t>(given->rgdispidNamedArgs[i])
                               : static_cast<size_t>(given->cArgs - 1 - i);
      const VARTYPE out = param < outs.size() ? outs[param] : VARTYPE{VT_EMPTY};
      if (out == VT_I4 || out == VT_BSTR) {
        m_outs.push_back(Out{arg.pvarVal, out, SeedOf(arg.pvarVal), kUnset, nullptr});
        Out& slot = m_outs.back();
        slot.number = slot.seed;
        VariantInit(&arg);
        arg.vt = VT_BYREF | out;
        if (out == VT_I4) {
          arg.plVal = &slot.number;
        } else {
          arg.pbstrVal = &slot.text;
        }
      } else if (arg.pvarVal->vt != (VT_BYREF | VT_VARIANT)) {
        arg = *arg.pvarVal;  // a shallow copy: in arguments are only read
      }
    }
    m_params = *given;
    m_params.rgvarg = m_args.data();
    return &m_params;
  }

  // Copies what the method wrote into the caller's VARIANTs.
  void WriteBack() {
    for (Out& out : m_outs) {
      if (out.type == VT_BSTR) {
        VariantClear(out.target);
        out.target->vt = VT_BSTR;
        out.target->bstrVal = std::exchange(out.text, nullptr);
      } else if (out.number != out.seed) {
        VariantClear(out.target);
        out.target->vt = VT_I4;
        out.target->lVal = out.number;
      }
    }
  }

 private:
  // The seed of a number out: what the caller's VARIANT holds as a number, or a value no
  // method writes, so that a write shows.
  static constexpr LONG kUnset = LONG_MIN;
  struct Out {
    VARIANT* target;
    VARTYPE type;
    LONG seed;
    LONG number;
    BSTR text;
  };

  static bool HasVariantReference(const DISPPARAMS& params) {
    for (UINT i = 0; i < params.cArgs; ++i) {
      if (params.rgvarg[i].vt == (VT_BYREF | VT_VARIANT)) return true;
    }
    return false;
  }

  static LONG SeedOf(VARIANT* held) {
    if (held->vt == VT_EMPTY || held->vt == VT_NULL) return kUnset;
    VARIANT number;
    VariantInit(&number);
    if (FAILED(VariantChangeType(&number, held, 0, VT_I4))) return kUnset;
    return number.lVal;
  }

  // The out type of each parameter of member (VT_EMPTY for the others); false when the type
  // library does not describe it.
  static bool OutTypes(ITypeInfo* info, DISPID member, std::vector<VARTYPE>* outs) {
    TYPEATTR* attr = nullptr;
    if (FAILED(info->GetTypeAttr(&attr))) return false;
    const WORD count = attr->cFuncs;
    info->ReleaseTypeAttr(attr);
    for (WORD i = 0; i < count; ++i) {
      FUNCDESC* desc = nullptr;
      if (FAILED(info->GetFuncDesc(i, &desc))) continue;
      const bool found = desc->memid == member && desc->invkind == INVOKE_FUNC;
      if (found) {
        for (SHORT p = 0; p < desc->cParams; ++p) {
          const ELEMDESC& param = desc->lprgelemdescParam[p];
          const USHORT flags = param.paramdesc.wParamFlags;
          VARTYPE out = VT_EMPTY;
          if ((flags & PARAMFLAG_FOUT) && !(flags & PARAMFLAG_FRETVAL) &&
              param.tdesc.vt == VT_PTR && param.tdesc.lptdesc != nullptr) {
            out = param.tdesc.lptdesc->vt;
          }
          outs->push_back(out);
        }
      }
      info->ReleaseFuncDesc(desc);
      if (found) return true;
    }
    return false;
  }

  std::vector<VARIANTARG> m_args;
  std::vector<Out> m_outs;  // reserved up front: the arguments point into it
  DISPPARAMS m_params = {};
};

// Common ground of the enumerators: a reference count, an aggregated free-threaded marshaler
// (they are handed to any apartment as they are) and a position guarded by a lock.
template <class Interface>
class FreeThreadedEnum : public Interface {
 public:
  FreeThreadedEnum(const FreeThreadedEnum&) = delete;
  FreeThreadedEnum& operator=(const FreeThreadedEnum&) = delete;

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    if (IsEqualIID(riid, IID_IMarshal)) {
      return m_ftm != nullptr ? m_ftm->QueryInterface(riid, ppv) : E_NOINTERFACE;
    }
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, __uuidof(Interface))) {
      return E_NOINTERFACE;
    }
    *ppv = static_cast<Interface*>(this);
    this->AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++m_refs; }
  STDMETHODIMP_(ULONG) Release() override {
    const ULONG left = --m_refs;
    if (left == 0) delete this;
    return left;
  }

 protected:
  FreeThreadedEnum() { ++ModuleLockCount(); }
  virtual ~FreeThreadedEnum() {
    if (m_ftm != nullptr) m_ftm->Release();
    --ModuleLockCount();
  }
  // Completes a new enumerator: aggregates its marshaler, or releases it and answers why not.
  static HRESULT Finish(FreeThreadedEnum* made, Interface** out) {
    if (made == nullptr) return E_OUTOFMEMORY;
    const HRESULT hr = CoCreateFreeThreadedMarshaler(static_cast<Interface*>(made), &made->m_ftm);
    if (FAILED(hr)) {
      made->Release();
      return hr;
    }
    *out = made;
    return S_OK;
  }

  std::mutex m_lock;  // guards the position of the derived enumerator

 private:
  std::atomic<ULONG> m_refs{1};
  IUnknown* m_ftm = nullptr;  // owned
};

// Enumerates the object's one connection point.
class CEnumTradeAppPoints final : public FreeThreadedEnum<IEnumConnectionPoints> {
 public:
  static HRESULT Create(IConnectionPoint* point, ULONG position, IEnumConnectionPoints** out) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    return Finish(new (std::nothrow) CEnumTradeAppPoints(point, position), out);
  }

  STDMETHODIMP Next(ULONG count, LPCONNECTIONPOINT* points, ULONG* fetched) override {
    if (points == nullptr) return E_POINTER;
    if (count > 1 && fetched == nullptr) return E_INVALIDARG;
    ULONG n = 0;
    {
      std::lock_guard<std::mutex> lock(m_lock);
      if (count > 0 && m_pos == 0) {
        points[0] = m_point;
        m_point->AddRef();
        m_pos = 1;
        n = 1;
      }
    }
    if (fetched != nullptr) *fetched = n;
    return n == count ? S_OK : S_FALSE;
  }
  STDMETHODIMP Skip(ULONG count) override {
    std::lock_guard<std::mutex> lock(m_lock);
    const bool all = count <= 1 - m_pos;
    m_pos = all ? m_pos + count : 1;
    return all ? S_OK : S_FALSE;
  }
  STDMETHODIMP Reset() override {
    std::lock_guard<std::mutex> lock(m_lock);
    m_pos = 0;
    return S_OK;
  }
  STDMETHODIMP Clone(IEnumConnectionPoints** copy) override {
    ULONG position;
    {
      std::lock_guard<std::mutex> lock(m_lock);
      position = m_pos;
    }
    return Create(m_point, position, copy);
  }

 private:
  CEnumTradeAppPoints(IConnectionPoint* point, ULONG position) : m_point(point), m_pos(position) {
    m_point->AddRef();
  }
  ~CEnumTradeAppPoints() override { m_point->Release(); }

  IConnectionPoint* m_point;  // holds a reference (and so its object)
  ULONG m_pos;                // 0 before the point, 1 after it
};

// Enumerates the connections there were when it was made. It keeps each sink's entry in the
// global interface table, so Next hands out the sink as the calling apartment may use it; a
// connection ended since is passed over.
class CEnumTradeAppConnections final : public FreeThreadedEnum<IEnumConnections> {
 public:
  struct Entry {
    DWORD cookie;
    DWORD sink_entry;
  };

  static HRESULT Create(IConnectionPoint* point, std::vector<Entry> entries, size_t position,
                        IEnumConnections** out) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    return Finish(new (std::nothrow) CEnumTradeAppConnections(point, std::move(entries), position),
                  out);
  }

  STDMETHODIMP Next(ULONG count, CONNECTDATA* data, ULONG* fetched) override {
    if (data == nullptr) return E_POINTER;
    if (count > 1 && fetched == nullptr) return E_INVALIDARG;
    ComPtr<IGlobalInterfaceTable> git = GlobalTable();
    if (!git) return CO_E_NOTINITIALIZED;
    ULONG n = 0;
    std::lock_guard<std::mutex> lock(m_lock);
    while (n < count && m_pos < m_entries.size()) {
      const Entry& e = m_entries[m_pos++];
      IUnknown* sink = nullptr;
      if (FAILED(git->GetInterfaceFromGlobal(e.sink_entry, IID_IUnknown,
                                             reinterpret_cast<void**>(&sink))) ||
          sink == nullptr) {
        continue;
      }
      data[n].pUnk = sink;
      data[n].dwCookie = e.cookie;
      ++n;
    }
    if (fetched != nullptr) *fetched = n;
    return n == count ? S_OK : S_FALSE;
  }
  STDMETHODIMP Skip(ULONG count) override {
    std::lock_guard<std::mutex> lock(m_lock);
    const size_t left = m_entries.size() - m_pos;
    const bool all = count <= left;
    m_pos += all ? count : left;
    return all ? S_OK : S_FALSE;
  }
  STDMETHODIMP Reset() override {
    std::lock_guard<std::mutex> lock(m_lock);
    m_pos = 0;
    return S_OK;
  }
  STDMETHODIMP Clone(IEnumConnections** copy) override {
    return Guarded([&] {
      std::lock_guard<std::mutex> lock(m_lock);
      return Create(m_point, m_entries, m_pos, copy);
    });
  }

 private:
  CEnumTradeAppConnections(IConnectionPoint* point, std::vector<Entry> entries, size_t position)
      : m_point(point), m_entries(std::move(entries)), m_pos(position) {
    m_point->AddRef();
  }
  ~CEnumTradeAppConnections() override { m_point->Release(); }

  // Holds a reference, so the entries stay in the table while the object's connections do.
  IConnectionPoint* m_point;
  const std::vector<Entry> m_entries;
  size_t m_pos;
};

}  // namespace

// ---- the relay of one sink ----

CSinkRelay* CSinkRelay::Create(IDispatch* sink) {
  UniqueHandle ended(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!ended) return nullptr;
  return new (std::nothrow) CSinkRelay(sink, std::move(ended));
}

CSinkRelay::CSinkRelay(IDispatch* sink, UniqueHandle call_ended)
    : m_callEnded(std::move(call_ended)) {
  sink->AddRef();
  *m_sink.Receive() = sink;
  ++ModuleLockCount();
}

CSinkRelay::~CSinkRelay() { --ModuleLockCount(); }

STDMETHODIMP CSinkRelay::QueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch)) {
    *ppv = static_cast<IDispatch*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CSinkRelay::AddRef() { return ++m_refs; }

STDMETHODIMP_(ULONG) CSinkRelay::Release() {
  const ULONG left = --m_refs;
  if (left == 0) delete this;
  return left;
}

STDMETHODIMP CSinkRelay::GetTypeInfoCount(UINT* pctinfo) {
  if (pctinfo == nullptr) return E_POINTER;
  *pctinfo = 0;
  return S_OK;
}

STDMETHODIMP CSinkRelay::GetTypeInfo(UINT, LCID, ITypeInfo** ppTInfo) {
  if (ppTInfo != nullptr) *ppTInfo = nullptr;
  return DISP_E_BADINDEX;
}

STDMETHODIMP CSinkRelay::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) {
  return DISP_E_UNKNOWNNAME;
}

STDMETHODIMP CSinkRelay::Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags,
                                DISPPARAMS* pDispParams, VARIANT* pVarResult,
                                EXCEPINFO* pExcepInfo, UINT* puArgErr) {
  const DWORD me = GetCurrentThreadId();
  ComPtr<IDispatch> sink;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    // Disconnected while the event was on its way: it is dropped here.
    if (!m_sink) return S_OK;
    try {
      m_callers.push_back(me);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    sink = m_sink;
  }
  const HRESULT hr =
      sink->Invoke(dispIdMember, riid, lcid, wFlags, pDispParams, pVarResult, pExcepInfo, puArgErr);
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_callers.erase(std::find(m_callers.begin(), m_callers.end(), me));
    SetEvent(m_callEnded.get());
  }
  return hr;
}

bool CSinkRelay::CalledElsewhere() const {
  const DWORD me = GetCurrentThreadId();
  return std::any_of(m_callers.begin(), m_callers.end(), [me](DWORD t) { return t != me; });
}

void CSinkRelay::Disconnect() {
  ComPtr<IDispatch> gone;  // released last, outside the lock
  std::unique_lock<std::mutex> lock(m_lock);
  gone = std::move(m_sink);
  while (CalledElsewhere()) {
    ResetEvent(m_callEnded.get());
    lock.unlock();
    WaitServingCalls(m_callEnded.get());
    lock.lock();
  }
}

// ---- the connection point ----

CTradeAppEventsPoint::~CTradeAppEventsPoint() {
  DisconnectAll();
  if (m_ftm != nullptr) m_ftm->Release();
}

HRESULT CTradeAppEventsPoint::Construct() {
  return CoCreateFreeThreadedMarshaler(static_cast<IConnectionPoint*>(this), &m_ftm);
}

STDMETHODIMP CTradeAppEventsPoint::QueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  if (IsEqualIID(riid, IID_IMarshal)) {
    return m_ftm != nullptr ? m_ftm->QueryInterface(riid, ppv) : E_NOINTERFACE;
  }
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IConnectionPoint)) {
    *ppv = static_cast<IConnectionPoint*>(this);
    AddRef();
    return S_OK;
  }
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
  ComPtr<IUnknown> identity;
  ComPtr<IGlobalInterfaceTable> git = GlobalTable();
  if (!git || FAILED(sink.QueryInto(IID_IUnknown, &identity))) return CONNECT_E_CANNOTCONNECT;
  Connection added;
  *added.relay.Receive() = CSinkRelay::Create(sink.get());
  if (!added.relay) return E_OUTOFMEMORY;
  // The relay as IDispatch: its proxy is the system's own, whatever the sink's type library.
  if (FAILED(git->RegisterInterfaceInGlobal(added.relay.get(), IID_IDispatch,
                                            &added.relay_entry))) {
    added.relay->Disconnect();
    return CONNECT_E_CANNOTCONNECT;
  }
  if (FAILED(git->RegisterInterfaceInGlobal(identity.get(), IID_IUnknown, &added.sink_entry))) {
    Drop(added);
    return CONNECT_E_CANNOTCONNECT;
  }
  try {
    std::lock_guard<std::mutex> lock(m_lock);
    added.cookie = m_nextCookie;
    m_connections.push_back(added);
    if (++m_nextCookie == 0) m_nextCookie = 1;
    *pdwCookie = added.cookie;
    return S_OK;
  } catch (...) {
    Drop(added);
    return CONNECT_E_ADVISELIMIT;
  }
}

STDMETHODIMP CTradeAppEventsPoint::Unadvise(DWORD dwCookie) {
  Connection gone;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    auto it = std::find_if(m_connections.begin(), m_connections.end(),
                           [dwCookie](const Connection& c) { return c.cookie == dwCookie; });
    if (it == m_connections.end()) return CONNECT_E_NOCONNECTION;
    gone = *it;
    m_connections.erase(it);
  }
  Drop(gone);
  return S_OK;
}

STDMETHODIMP CTradeAppEventsPoint::EnumConnections(IEnumConnections** ppEnum) {
  if (ppEnum == nullptr) return E_POINTER;
  *ppEnum = nullptr;
  return Guarded([&] {
    std::vector<CEnumTradeAppConnections::Entry> entries;
    {
      std::lock_guard<std::mutex> lock(m_lock);
      for (const Connection& c : m_connections) entries.push_back({c.cookie, c.sink_entry});
    }
    return CEnumTradeAppConnections::Create(this, std::move(entries), 0, ppEnum);
  });
}

void CTradeAppEventsPoint::Fire(long nEventID, const std::string& sResponseData) {
  std::vector<DWORD> targets;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_connections.empty()) return;
    for (const Connection& c : m_connections) targets.push_back(c.relay_entry);
  }
  ComPtr<IGlobalInterfaceTable> git = GlobalTable();
  if (!git) return;
  const std::wstring wide = okapa::platform::ActiveToWide(sResponseData);
  okapa::platform::BStr text(wide);
  for (DWORD relay_entry : targets) {
    // A connection ended since the list was copied is no longer in the table.
    ComPtr<IDispatch> relay;
    if (FAILED(git->GetInterfaceFromGlobal(relay_entry, IID_IDispatch,
                                           reinterpret_cast<void**>(relay.Receive()))) ||
        !relay) {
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
    relay->Invoke(1, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, nullptr, nullptr,
                  nullptr);
  }
}

void CTradeAppEventsPoint::DisconnectAll() noexcept {
  std::vector<Connection> gone;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    gone.swap(m_connections);
  }
  for (const Connection& c : gone) Drop(c);
}

void CTradeAppEventsPoint::Drop(const Connection& gone) noexcept {
  // The sink is released here, whatever becomes of the table's entries.
  gone.relay->Disconnect();
  const DWORD entries[] = {gone.relay_entry, gone.sink_entry};
  EntryRevoker::Instance().Revoke(entries, gone.sink_entry != 0 ? 2 : 1);
}

// ---- the object ----

namespace {

// The C++ object whose method bodies every COM object runs. They act on the library's one
// session whichever object calls them, so one serves all; never destroyed, since the
// library's threads may reach it until the process ends.
TradeApp& Methods() {
  static okapa::NoDestructor<TradeApp> methods;
  return *methods;
}

}  // namespace

int CTradeApp::HubReceiver::OnNotify(long nEventID, const std::string& sData) {
  {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_detached) return 0;
    ++m_firing;
  }
  try {
    m_owner->m_point.Fire(nEventID, sData);
  } catch (...) {
    // An event that cannot be converted is dropped; the library's thread goes on.
  }
  CTradeApp* released = nullptr;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    if (--m_firing == 0 && m_detached) released = std::exchange(m_owner, nullptr);
  }
  // Released while this event was on its way: its memory goes now that nothing uses it.
  delete released;
  return 0;
}

bool CTradeApp::HubReceiver::Detach() {
  std::lock_guard<std::mutex> lock(m_lock);
  m_detached = true;
  if (m_firing > 0) return false;
  m_owner = nullptr;
  return true;
}

CTradeApp::CTradeApp() : m_point(this) { ++ModuleLockCount(); }

CTradeApp::~CTradeApp() {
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
  if (SUCCEEDED(hr)) hr = m_point.Construct();
  if (FAILED(hr)) return hr;
  return Guarded([&] {
    m_receiver = std::make_shared<HubReceiver>(this);
    Methods();
    // The object made last is the library's one receiver of events.
    TheTradeObj().Notify().AddEvent(m_receiver);
    return S_OK;
  });
}

void CTradeApp::Destroy() noexcept {
  // No sink hears from this object once its last reference is gone, and the library's
  // events stop (whichever object receives them), as they do for the C++ object.
  m_point.DisconnectAll();
  if (!m_receiver) {
    delete this;
    return;
  }
  try {
    TheTradeObj().Notify().RemoveEvent(m_receiver.get());
  } catch (...) {
    // Only its log line can fail, for want of memory; the sink is cleared before it.
  }
  // An event on its way through this object (a handler releasing its object, as VBA's
  // "Set x = Nothing" and script engines' collectors do) still runs in its memory: that
  // delivery frees it when it ends. Nothing here waits for it, since it may be waiting for
  // this very thread.
  if (m_receiver->Detach()) delete this;
}

void CTradeApp::RunServingCalls(const std::function<void()>& step) {
  APTTYPE type;
  APTTYPEQUALIFIER qualifier;
  const bool sta = SUCCEEDED(CoGetApartmentType(&type, &qualifier)) &&
                   (type == APTTYPE_STA || type == APTTYPE_MAINSTA);
  const CSinkRelay::UniqueHandle done(sta ? CreateEventW(nullptr, TRUE, FALSE, nullptr) : nullptr);
  if (!done) {
    step();
    return;
  }
  std::exception_ptr failure;
  try {
    std::thread helper([&step, &failure, event = done.get()] {
      try {
        step();
      } catch (...) {
        failure = std::current_exception();
      }
      SetEvent(event);
    });
    WaitServingCalls(done.get());
    helper.join();
  } catch (const std::system_error&) {
    // No thread to wait with: run it here.
    step();
    return;
  }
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
  if (left == 0) Destroy();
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
  try {
    ScriptArguments script;
    DISPPARAMS* params = script.Adapt(info.get(), dispIdMember, pDispParams);
    const HRESULT invoked = DispInvoke(static_cast<ITradeApp*>(this), info.get(), dispIdMember,
                                       wFlags, params, pVarResult, pExcepInfo, puArgErr);
    if (SUCCEEDED(invoked)) script.WriteBack();
    return invoked;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

STDMETHODIMP CTradeApp::EnumConnectionPoints(IEnumConnectionPoints** ppEnum) {
  if (ppEnum == nullptr) return E_POINTER;
  return CEnumTradeAppPoints::Create(&m_point, 0, ppEnum);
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
    return Methods().Init(Text(sTradeMIVS), code, msg, ret);
  });
}

STDMETHODIMP CTradeApp::Fini() {
  // Shut-down stops the event thread, which may be delivering to a sink of this thread.
  return Guarded([&] {
    int result = kTradeAppOk;
    RunServingCalls([&] { result = Methods().Fini(); });
    return result;
  });
}

STDMETHODIMP CTradeApp::Login(BSTR sUID, BSTR sPassword, LONG* pnErrCode, BSTR* psErrMsg,
                              LONG* pnRet) {
  return WithLoginResult(pnErrCode, psErrMsg, pnRet, [&](long& code, std::string& msg, long& ret) {
    return Methods().Login(Text(sUID), Text(sPassword), code, msg, ret);
  });
}

STDMETHODIMP CTradeApp::Logout(BSTR sUID) {
  return Guarded([&] { return Methods().Logout(Text(sUID)); });
}

STDMETHODIMP CTradeApp::Connect(LONG* pnRet) {
  return WithNumber(pnRet, [&](long& ret) { return Methods().Connect(ret); });
}

STDMETHODIMP CTradeApp::Disconnect() {
  return Guarded([&] { return Methods().Disconnect(); });
}

STDMETHODIMP CTradeApp::Init2(BSTR sTradeMIVS, BSTR sUID, BSTR sPassword, LONG* pnErrCode,
                              BSTR* psErrMsg, LONG* pnRet) {
  return WithLoginResult(pnErrCode, psErrMsg, pnRet, [&](long& code, std::string& msg, long& ret) {
    return Methods().Init2(Text(sTradeMIVS), Text(sUID), Text(sPassword), code, msg, ret);
  });
}

STDMETHODIMP CTradeApp::Fini2(BSTR sUID) {
  return Guarded([&] {
    const std::string uid = Text(sUID);
    int result = kTradeAppOk;
    RunServingCalls([&] { result = Methods().Fini2(uid); });
    return result;
  });
}

STDMETHODIMP CTradeApp::GetAccountCount(LONG* pnRet) {
  return WithNumber(pnRet, [&](long& ret) { return Methods().GetAccountCount(ret); });
}

STDMETHODIMP CTradeApp::GetAccount(LONG idx, BSTR* psResult) {
  return WithText(psResult, [&](std::string& r) { return Methods().GetAccount(idx, r); });
}

STDMETHODIMP CTradeApp::GetAccountList(BSTR* psResult) {
  return WithText(psResult, [&](std::string& r) { return Methods().GetAccountList(r); });
}

STDMETHODIMP CTradeApp::SetLogPath(BSTR sLogPath, BSTR* psError) {
  return WithText(psError, [&](std::string& r) { return Methods().SetLogPath(Text(sLogPath), r); });
}

STDMETHODIMP CTradeApp::SetLotSizeData(BSTR sLotSizeData) {
  return Guarded([&] { return Methods().SetLotSizeData(Text(sLotSizeData)); });
}

STDMETHODIMP CTradeApp::SetExecOrderType(LONG lType) {
  return Guarded([&] { return Methods().SetExecOrderType(lType); });
}

STDMETHODIMP CTradeApp::SetEchoType(LONG lCmdType, LONG lEchoType) {
  return Guarded([&] { return Methods().SetEchoType(lCmdType, lEchoType); });
}

STDMETHODIMP CTradeApp::GetAIDByUID(BSTR sUID, BSTR* psResult) {
  return WithText(psResult, [&](std::string& r) { return Methods().GetAIDByUID(Text(sUID), r); });
}

STDMETHODIMP CTradeApp::Stock_NewOrder(BSTR sAccountID, LONG lTradeDate, LONG nTT, LONG nOT,
                                       LONG nBS, BSTR sStockID, LONG lQty, LONG nPT, BSTR sPrice,
                                       BSTR sBroker, LONG nPayType, LONG nOrderType, BSTR sCond,
                                       BSTR* psResult) {
  return WithText(psResult, [&](std::string& r) {
    return Methods().Stock_NewOrder(Text(sAccountID), lTradeDate, nTT, nOT, nBS, Text(sStockID),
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
    return Methods().Stock_ModifyOrder(Text(sAccountID), nTradeDate, nTT, nOT, Text(sOID),
                                    Text(sOrderNo), Text(sStockID), nBS, nQty, nQcurrent,
                                    nQmatch, nPreOrder, Text(sNewPrice), Text(szNewPT),
                                    bChangePrice, Text(szNewCond), Text(szCond), r);
  });
}

STDMETHODIMP CTradeApp::Stock_QueryOrder(BSTR sAccountID, LONG nForceQuery, BSTR* psResult) {
  return WithText(psResult, [&](std::string& r) {
    return Methods().Stock_QueryOrder(Text(sAccountID), nForceQuery, r);
  });
}

STDMETHODIMP CTradeApp::Stock_QueryMatch(BSTR sAccountID, LONG nForceQuery, BSTR* psResult) {
  return WithText(psResult, [&](std::string& r) {
    return Methods().Stock_QueryMatch(Text(sAccountID), nForceQuery, r);
  });
}

STDMETHODIMP CTradeApp::Stock_QueryPosition(BSTR sAccountID, LONG nTradeDate, LONG nForceQuery,
                                            BSTR* psResult) {
  return WithText(psResult, [&](std::string& r) {
    return Methods().Stock_QueryPosition(Text(sAccountID), nTradeDate, nForceQuery, r);
  });
}

STDMETHODIMP CTradeApp::FutOpt_NewOrder(BSTR sAccountID, LONG nTradeDate, LONG nTT,
                                        BSTR sTradeID1, LONG nBS1, LONG nPT, BSTR sPrice,
                                        LONG nQty, LONG nOffset, LONG nCond, BSTR sTradeID2,
                                        LONG nBS2, LONG nPreOrder, BSTR* psResult) {
  return WithText(psResult, [&](std::string& r) {
    return Methods().FutOpt_NewOrder(Text(sAccountID), nTradeDate, nTT, Text(sTradeID1), nBS1, nPT,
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
    return Methods().FutOpt_ModifyOrder(Text(sAccountID), nType, nTradeDate, Text(sOID),
                                     Text(sOrderNo), nQty, nTT, nQcurrent, nQmatch, nPreOrder,
                                     nNewPT, Text(sNewPrice), nNewCond, Text(sCommID1),
                                     Text(sCommID2), nBS1, nBS2, nCond, nOffset, nQtyOriginal,
                                     Text(strOriPrice), r);
  });
}

STDMETHODIMP CTradeApp::FutOpt_QueryOrder(BSTR sAccountID, LONG nTT, LONG nForceQuery,
                                          BSTR* psResult) {
  return WithText(psResult, [&](std::string& r) {
    return Methods().FutOpt_QueryOrder(Text(sAccountID), nTT, nForceQuery, r);
  });
}

STDMETHODIMP CTradeApp::FutOpt_QueryMatch(BSTR sAccountID, LONG nForceQuery, BSTR* psResult) {
  return WithText(psResult, [&](std::string& r) {
    return Methods().FutOpt_QueryMatch(Text(sAccountID), nForceQuery, r);
  });
}

STDMETHODIMP CTradeApp::FutOpt_QueryOI(BSTR sAccountID, LONG nTradeDate, LONG nForceQuery,
                                       BSTR* psResult) {
  return WithText(psResult, [&](std::string& r) {
    return Methods().FutOpt_QueryOI(Text(sAccountID), nTradeDate, nForceQuery, r);
  });
}

STDMETHODIMP CTradeApp::HK_NewOrder(BSTR sAccountID, LONG lTradeDate, LONG nTT, LONG nOT,
                                    LONG nBS, BSTR sStockID, LONG lQty, LONG nPT, BSTR sPrice,
                                    BSTR* psResult) {
  return WithText(psResult, [&](std::string& r) {
    return Methods().HK_NewOrder(Text(sAccountID), lTradeDate, nTT, nOT, nBS, Text(sStockID), lQty,
                              nPT, Text(sPrice), r);
  });
}

STDMETHODIMP CTradeApp::HK_ModifyOrder(BSTR sAccountID, LONG nTradeDate, LONG nTT, LONG nOT,
                                       BSTR sOID, BSTR sStockID, LONG nBS, LONG nOrgQty,
                                       LONG nNewQty, LONG nPreOrder, BSTR sPrice, BSTR sOrderNo,
                                       BSTR* psResult) {
  return WithText(psResult, [&](std::string& r) {
    return Methods().HK_ModifyOrder(Text(sAccountID), nTradeDate, nTT, nOT, Text(sOID),
                                 Text(sStockID), nBS, nOrgQty, nNewQty, nPreOrder, Text(sPrice),
                                 Text(sOrderNo), r);
  });
}

STDMETHODIMP CTradeApp::HK_QueryOrder(BSTR sAccountID, LONG nForceQuery, BSTR* psResult) {
  return WithText(psResult, [&](std::string& r) {
    return Methods().HK_QueryOrder(Text(sAccountID), nForceQuery, r);
  });
}

STDMETHODIMP CTradeApp::HK_QueryMatch(BSTR sAccountID, LONG nForceQuery, BSTR* psResult) {
  return WithText(psResult, [&](std::string& r) {
    return Methods().HK_QueryMatch(Text(sAccountID), nForceQuery, r);
  });
}

STDMETHODIMP CTradeApp::HK_QueryPosition(BSTR sAccountID, LONG nTradeDate, LONG nForceQuery,
                                         BSTR* psResult) {
  return WithText(psResult, [&](std::string& r) {
    return Methods().HK_QueryPosition(Text(sAccountID), nTradeDate, nForceQuery, r);
  });
}

STDMETHODIMP CTradeApp::MIX_QueryData(BSTR sAccountID, BSTR sAPI, BSTR sParamString,
                                      BSTR* psResult) {
  return WithText(psResult, [&](std::string& r) {
    return Methods().MIX_QueryData(Text(sAccountID), Text(sAPI), Text(sParamString), r);
  });
}

STDMETHODIMP CTradeApp::Stock_CancelOrder(BSTR sAccountID, LONG nTradeDate, LONG nTT, LONG nOT,
                                          BSTR sOID, BSTR sOrderNo, BSTR sStockID, LONG nBS,
                                          LONG nQty, LONG nQcurrent, LONG nQmatch,
                                          LONG nPreOrder, BSTR szPrice, LONG nPT, BSTR szCond,
                                          BSTR* psResult) {
  return WithText(psResult, [&](std::string& r) {
    return Methods().Stock_CancelOrder(Text(sAccountID), nTradeDate, nTT, nOT, Text(sOID),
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
    return Methods().FutOpt_CancelOrder(Text(sAccountID), nTradeDate, Text(sOID), Text(sOrderNo),
                                     nQty, nTT, nQcurrent, nQmatch, nPreOrder, Text(sCommID1),
                                     Text(sCommID2), nBS1, nBS2, nCond, nOffset, r);
  });
}

}  // namespace okapa::com
