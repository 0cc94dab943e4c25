// A client that reaches TradeApp only through COM, so that COM's unloading of unused
// libraries can unload the module. One thread starts the library and ends, releasing every
// object without shutting the library down; the main thread then asks COM to unload what is
// unused: the module must stay, because the library's threads still run in it. Another
// thread shuts the library down through a new object, and the main thread asks again: now
// the module goes. Exits 0 when both hold; the code says which step failed.
//
// Start-up and shut-down run on threads of their own because a thread that used the library
// keeps the module loaded until it ends (its thread-local state is destroyed by the module).

#include <windows.h>
// After windows.h, which they need.
#include <objbase.h>
#include <oleauto.h>

#include <cstdio>
#include <functional>
#include <thread>

#include "com/trade_app_idl.h"

namespace {

constexpr wchar_t kModule[] = L"apiOkapaAPd.dll";

ITradeApp* Create() {
  ITradeApp* app = nullptr;
  if (FAILED(CoCreateInstance(CLSID_TradeApp, nullptr, CLSCTX_INPROC_SERVER, IID_ITradeApp,
                              reinterpret_cast<void**>(&app)))) {
    return nullptr;
  }
  return app;
}

// Runs step with a TradeApp made on a thread of its own, in an apartment of its own, which
// it leaves before the thread ends.
bool OnOwnThread(const std::function<bool(ITradeApp*)>& step) {
  bool ok = false;
  std::thread own([&] {
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return;
    if (ITradeApp* app = Create()) {
      ok = step(app);
      app->Release();
    }
    CoUninitialize();
  });
  own.join();
  return ok;
}

int Probe() {
  if (GetModuleHandleW(kModule) != nullptr) return 10;  // loaded before COM loaded it
  // This apartment loads the module too, so that its unload check decides.
  ITradeApp* mine = Create();
  if (mine == nullptr) return 11;
  const bool started = OnOwnThread([](ITradeApp* app) {
    BSTR channel = SysAllocString(L"sim");
    BSTR message = nullptr;
    LONG code = -1, ret = -1;
    const HRESULT hr = app->Init(channel, &code, &message, &ret);
    SysFreeString(channel);
    SysFreeString(message);
    return SUCCEEDED(hr) && ret == 1;
  });
  mine->Release();
  if (!started) return 12;

  CoFreeUnusedLibrariesEx(0, 0);
  if (GetModuleHandleW(kModule) == nullptr) return 13;  // unloaded under running threads

  if (!OnOwnThread([](ITradeApp* app) { return SUCCEEDED(app->Fini()); })) return 14;
  CoFreeUnusedLibrariesEx(0, 0);
  if (GetModuleHandleW(kModule) != nullptr) return 15;  // kept although nothing needs it
  return 0;
}

}  // namespace

int main() {
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 2;
  const int result = Probe();
  CoUninitialize();
  std::printf("com_unload_probe: %d\n", result);
  std::fflush(stdout);
  return result;
}
