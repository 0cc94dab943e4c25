#include <windows.h>

#include "platform/module_handle.h"
#include "platform/win32/module_win32.h"

namespace okapa::platform {

void* ModuleHandle() { return ThisModule(); }

bool OtherThreadsEnded() {
  // The loader's own answer to "is the process detaching its modules at exit"; at that point
  // every other thread has been ended. Looked up at run time: the import libraries do not
  // offer it.
  using ShutdownInProgressFn = BOOLEAN(WINAPI*)();
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  if (ntdll == nullptr) return false;
  auto fn = reinterpret_cast<ShutdownInProgressFn>(
      reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlDllShutdownInProgress")));
  return fn != nullptr && fn() != FALSE;
}

}  // namespace okapa::platform
