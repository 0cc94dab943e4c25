// The module's COM entry points: the class object of TradeApp, the unload check, and the
// registration of the class, its ProgIDs and the type library.

#include <windows.h>
// After windows.h, which they need.
#include <ocidl.h>
#include <olectl.h>
#include <oleauto.h>

#include <new>
#include <string>

#include "com/trade_app_com.h"
#include "platform/apartment.h"
#include "platform/win32/com_holders.h"
#include "platform/win32/module_win32.h"

namespace okapa::com {
namespace {

constexpr wchar_t kClassName[] = L"TradeApp Class";
constexpr wchar_t kProgID[] = L"ZAMOTRADEOBJLibOKAPAAP.TradeApp.1";
constexpr wchar_t kVersionIndependentProgID[] = L"ZAMOTRADEOBJLibOKAPAAP.TradeApp";
constexpr wchar_t kClsid[] = L"{04DACAF1-D987-4e28-8C41-7BDCC849278F}";
constexpr wchar_t kLibid[] = L"{E1CEEDD9-E0AB-4d38-9FEB-F00EC678BF60}";

class CTradeAppFactory final : public IClassFactory {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IClassFactory)) {
      *ppv = static_cast<IClassFactory*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // The class object is static: it lives as long as the module.
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }

  STDMETHODIMP CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    if (pUnkOuter != nullptr) return CLASS_E_NOAGGREGATION;
    return CTradeApp::Create(riid, ppv);
  }
  STDMETHODIMP LockServer(BOOL fLock) override {
    if (fLock) {
      ++ModuleLockCount();
    } else {
      --ModuleLockCount();
    }
    return S_OK;
  }
};

CTradeAppFactory g_factory;

std::wstring ModulePath() {
  wchar_t path[MAX_PATH];
  const DWORD n = GetModuleFileNameW(okapa::platform::ThisModule(), path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return std::wstring();
  return std::wstring(path, n);
}

// Writes one value under HKEY_CLASSES_ROOT\key (the default value when name is null),
// creating the key.
LONG SetValue(const std::wstring& key, const wchar_t* name, const std::wstring& value) {
  HKEY h = nullptr;
  LONG rc = RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE,
                            nullptr, &h, nullptr);
  if (rc != ERROR_SUCCESS) return rc;
  rc = RegSetValueExW(h, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                      static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(h);
  return rc;
}

LONG CreateKey(const std::wstring& key) {
  HKEY h = nullptr;
  const LONG rc = RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE,
                                  nullptr, &h, nullptr);
  if (rc == ERROR_SUCCESS) RegCloseKey(h);
  return rc;
}

// Removes a key of HKEY_CLASSES_ROOT with everything under it; an absent key is no error.
LONG DeleteTree(const std::wstring& key) {
  const LONG rc = RegDeleteTreeW(HKEY_CLASSES_ROOT, key.c_str());
  return rc == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : rc;
}

LONG UnregisterKeys() {
  LONG rc = DeleteTree(kProgID);
  if (rc == ERROR_SUCCESS) rc = DeleteTree(kVersionIndependentProgID);
  if (rc == ERROR_SUCCESS) rc = DeleteTree(std::wstring(L"CLSID\\") + kClsid);
  return rc;
}

LONG RegisterKeys(const std::wstring& module) {
  const std::wstring clsid_key = std::wstring(L"CLSID\\") + kClsid;
  // The class key is rewritten whole, so that nothing of an earlier registration stays.
  LONG rc = DeleteTree(clsid_key);
  const std::wstring prog = kProgID;
  const std::wstring indep = kVersionIndependentProgID;
  if (rc == ERROR_SUCCESS) rc = SetValue(prog, nullptr, kClassName);
  if (rc == ERROR_SUCCESS) rc = SetValue(prog + L"\\CLSID", nullptr, kClsid);
  if (rc == ERROR_SUCCESS) rc = SetValue(indep, nullptr, kClassName);
  if (rc == ERROR_SUCCESS) rc = SetValue(indep + L"\\CLSID", nullptr, kClsid);
  if (rc == ERROR_SUCCESS) rc = SetValue(indep + L"\\CurVer", nullptr, prog);
  if (rc == ERROR_SUCCESS) rc = SetValue(clsid_key, nullptr, kClassName);
  if (rc == ERROR_SUCCESS) rc = SetValue(clsid_key + L"\\ProgID", nullptr, prog);
  if (rc == ERROR_SUCCESS) {
    rc = SetValue(clsid_key + L"\\VersionIndependentProgID", nullptr, indep);
  }
  if (rc == ERROR_SUCCESS) rc = CreateKey(clsid_key + L"\\Programmable");
  if (rc == ERROR_SUCCESS) rc = SetValue(clsid_key + L"\\InprocServer32", nullptr, module);
  if (rc == ERROR_SUCCESS) {
    rc = SetValue(clsid_key + L"\\InprocServer32", L"ThreadingModel", L"Apartment");
  }
  if (rc == ERROR_SUCCESS) rc = SetValue(clsid_key + L"\\TypeLib", nullptr, kLibid);
  return rc;
}

SYSKIND ThisSysKind() { return sizeof(void*) == 8 ? SYS_WIN64 : SYS_WIN32; }

}  // namespace
}  // namespace okapa::com

using okapa::com::ModuleLockCount;

extern "C" HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  if (!IsEqualCLSID(rclsid, CLSID_TradeApp)) return CLASS_E_CLASSNOTAVAILABLE;
  return okapa::com::g_factory.QueryInterface(riid, ppv);
}

// Whether nothing needs the module: no object, lock or relay of ours, and the library not
// started. A client that started the library and released every object without shutting it
// down leaves its threads running in this module's code, so unloading it would pull that
// code from under them.
extern "C" HRESULT STDAPICALLTYPE DllCanUnloadNow() {
  if (ModuleLockCount().load() != 0 || okapa::platform::ProcessApartmentHeld()) return S_FALSE;
  return S_OK;
}

namespace okapa::com {
namespace {

HRESULT RegisterServer() {
  const std::wstring module = ModulePath();
  if (module.empty()) return SELFREG_E_CLASS;
  if (RegisterKeys(module) != ERROR_SUCCESS) {
    UnregisterKeys();
    return SELFREG_E_CLASS;
  }
  okapa::platform::ComPtr<ITypeLib> lib;
  HRESULT hr = LoadTypeLibEx(module.c_str(), REGKIND_NONE, lib.Receive());
  std::wstring path = module;  // the call takes a writable string
  if (SUCCEEDED(hr)) hr = RegisterTypeLib(lib.get(), &path[0], nullptr);
  if (FAILED(hr)) {
    UnregisterKeys();
    return SELFREG_E_TYPELIB;
  }
  return S_OK;
}

HRESULT UnregisterServer() {
  const LONG keys = UnregisterKeys();
  const HRESULT lib = UnRegisterTypeLib(LIBID_ZAMOTRADEOBJLibOKAPAAP, 1, 0, 0x409, ThisSysKind());
  // A type library that is not registered is what unregistration wants.
  if (FAILED(lib) && lib != TYPE_E_REGISTRYACCESS && lib != TYPE_E_CANTLOADLIBRARY) {
    return SELFREG_E_TYPELIB;
  }
  return keys == ERROR_SUCCESS ? S_OK : SELFREG_E_CLASS;
}

// Runs a registration step; the texts it builds may not fit in memory, and nothing thrown
// may leave an entry point.
template <class Step>
HRESULT Guarded(Step step) noexcept {
  try {
    return step();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_UNEXPECTED;
  }
}

}  // namespace
}  // namespace okapa::com

extern "C" HRESULT STDAPICALLTYPE DllRegisterServer() {
  return okapa::com::Guarded(okapa::com::RegisterServer);
}

extern "C" HRESULT STDAPICALLTYPE DllUnregisterServer() {
  return okapa::com::Guarded(okapa::com::UnregisterServer);
}
