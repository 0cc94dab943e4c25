#include "platform/module_handle.h"
#include "platform/win32/module_win32.h"

namespace okapa::platform {

void* ModuleHandle() { return ThisModule(); }

}  // namespace okapa::platform
