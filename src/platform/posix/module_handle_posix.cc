#include <dlfcn.h>

#include "platform/module_handle.h"

namespace okapa::platform {

void* ModuleHandle() {
  // The load address of the object that holds this function: the library, or the program
  // when the code is linked in statically.
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&ModuleHandle), &info) == 0) return nullptr;
  return info.dli_fbase;
}

// exit() and dlclose() run static destructors while the process's other threads still run.
bool OtherThreadsEnded() { return false; }

}  // namespace okapa::platform
