#pragma once
// What the COM client tests share: the module under test and its registration, registry
// reads, an event sink that records OnDataResponse, and a bounded wait that keeps the
// calling single-threaded apartment's messages flowing (events arrive as those messages).

#include <windows.h>
// After windows.h, which they need.
#include <objbase.h>
#include <ocidl.h>
#include <olectl.h>
#include <oleauto.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "com/trade_app_idl.h"

namespace com_test {

constexpr wchar_t kProgID[] = L"ZAMOTRADEOBJLibOKAPAAP.TradeApp.1";
constexpr wchar_t kVersionIndependentProgID[] = L"ZAMOTRADEOBJLibOKAPAAP.TradeApp";
constexpr wchar_t kClsidKey[] = L"CLSID\\{04DACAF1-D987-4E28-8C41-7BDCC849278F}";
constexpr wchar_t kTypeLibKey[] = L"TypeLib\\{E1CEEDD9-E0AB-4D38-9FEB-F00EC678BF60}";
constexpr wchar_t kInterfaceKey[] = L"Interface\\{7FB220B1-CA9F-4135-9040-42F52A82EB2A}";

// The module under test: beside this program.
inline std::wstring ModulePath() {
  wchar_t path[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring self(path, n);
  return self.substr(0, self.find_last_of(L"\\/") + 1) + L"apiOkapaAPd.dll";
}

// Runs the system's regsvr32 on the module silently; its exit code, or -1.
inline int RunRegsvr32(bool unregister) {
  std::wstring command = L"regsvr32.exe /s ";
  if (unregister) command += L"/u ";
  command += L"\"" + ModulePath() + L"\"";
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process)) {
    return -1;
  }
  DWORD code = static_cast<DWORD>(-1);
  if (WaitForSingleObject(process.hProcess, 120000) == WAIT_OBJECT_0) {
    GetExitCodeProcess(process.hProcess, &code);
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return static_cast<int>(code);
}

// A string value of HKEY_CLASSES_ROOT\key (name null: the default value); none when the
// key or value is absent.
inline std::optional<std::wstring> RegString(const std::wstring& key, const wchar_t* name) {
  wchar_t data[1024];
  DWORD size = sizeof(data);
  if (RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), name, RRF_RT_REG_SZ, nullptr, data, &size) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  return std::wstring(data);
}

inline bool KeyExists(const std::wstring& key) {
  HKEY h = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS) return false;
  RegCloseKey(h);
  return true;
}

// Text of a BSTR in the ANSI code page, as the library's answers are compared.
inline std::string Ansi(BSTR s) {
  if (s == nullptr) return std::string();
  const int length = static_cast<int>(SysStringLen(s));
  const int n = WideCharToMultiByte(CP_ACP, 0, s, length, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) WideCharToMultiByte(CP_ACP, 0, s, length, &out[0], n, nullptr, nullptr);
  return out;
}

// An owned BSTR made from wide text.
class Bstr {
 public:
  Bstr() = default;
  explicit Bstr(const wchar_t* text) : s_(SysAllocString(text)) {}
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  ~Bstr() { SysFreeString(s_); }
  BSTR get() const { return s_; }
  BSTR* out() {
    SysFreeString(s_);
    s_ = nullptr;
    return &s_;
  }
  std::string ansi() const { return Ansi(s_); }

 private:
  BSTR s_ = nullptr;
};

// An owned VARIANT, cleared when it goes.
class Variant {
 public:
  Variant() { VariantInit(&v_); }
  Variant(const Variant&) = delete;
  Variant& operator=(const Variant&) = delete;
  ~Variant() { VariantClear(&v_); }
  VARIANT* get() { return &v_; }

 private:
  VARIANT v_;
};

// A counted interface pointer.
template <class T>
class Ptr {
 public:
  Ptr() = default;
  Ptr(const Ptr&) = delete;
  Ptr& operator=(const Ptr&) = delete;
  ~Ptr() { Reset(); }
  void Reset() {
    if (p_ != nullptr) p_->Release();
    p_ = nullptr;
  }
  T** out() {
    Reset();
    return &p_;
  }
  void** out_void() { return reinterpret_cast<void**>(out()); }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

// A header value of an answer ("rc", "cookie", "err"); "" when absent.
inline std::string Header(const std::string& answer, const std::string& key) {
  std::smatch match;
  const std::regex pattern("^<[^>]*?\\b" + key + "=([^|>]*)");
  return std::regex_search(answer, match, pattern) ? match[1].str() : std::string();
}

// Keeps the calling apartment's messages flowing until done() holds or the bound passes;
// answers done().
inline bool PumpUntil(const std::function<bool()>& done,
                      std::chrono::seconds bound = std::chrono::seconds(60)) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return done();
    MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(left.count()), QS_ALLINPUT,
                                MWMO_INPUTAVAILABLE);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  return true;
}

// An _ITradeAppEvents sink that records every OnDataResponse with the thread it came on.
// Lives on the stack of its test; the test unadvises it before it goes.
class EventSink final : public IDispatch {
 public:
  struct Event {
    long id;
    std::string text;
    DWORD thread;
  };

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch) ||
        IsEqualIID(riid, DIID__ITradeAppEvents)) {
      *ppv = static_cast<IDispatch*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
  STDMETHODIMP_(ULONG) Release() override { return --refs_; }
  STDMETHODIMP GetTypeInfoCount(UINT* n) override {
    *n = 0;
    return S_OK;
  }
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
    return DISP_E_UNKNOWNNAME;
  }
  STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT*,
                      EXCEPINFO*, UINT*) override {
    if (id != 1 || !(flags & DISPATCH_METHOD) || params == nullptr || params->cArgs != 2 ||
        params->rgvarg[0].vt != VT_BSTR || params->rgvarg[1].vt != VT_I4) {
      ++malformed_;
      return DISP_E_MEMBERNOTFOUND;
    }
    Event event{params->rgvarg[1].lVal, Ansi(params->rgvarg[0].bstrVal), GetCurrentThreadId()};
    ++by_cookie_[{event.id, Header(event.text, "cookie")}];
    events_.push_back(std::move(event));
    return S_OK;
  }

  const std::vector<Event>& events() const { return events_; }
  // Texts of event id, in order.
  std::vector<std::string> Texts(long id) const {
    std::vector<std::string> texts;
    for (const Event& e : events_) {
      if (e.id == id) texts.push_back(e.text);
    }
    return texts;
  }
  // How many events of id carry cookie.
  size_t CountCookie(long id, const std::string& cookie) const {
    const auto it = by_cookie_.find({id, cookie});
    return it == by_cookie_.end() ? 0 : it->second;
  }
  int malformed() const { return malformed_; }
  ULONG refs() const { return refs_; }

 private:
  std::atomic<ULONG> refs_{1};
  // Touched only on the apartment's own thread.
  std::vector<Event> events_;
  std::map<std::pair<long, std::string>, size_t> by_cookie_;
  int malformed_ = 0;
};

// An object with no _ITradeAppEvents: what Advise must refuse.
class PlainUnknown final : public IUnknown {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown)) {
      *ppv = this;
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
};

// The connection point of an object's events.
inline HRESULT FindEvents(IUnknown* object, Ptr<IConnectionPoint>* point) {
  Ptr<IConnectionPointContainer> container;
  HRESULT hr = object->QueryInterface(IID_IConnectionPointContainer, container.out_void());
  if (FAILED(hr)) return hr;
  return container->FindConnectionPoint(DIID__ITradeAppEvents, point->out());
}

}  // namespace com_test
