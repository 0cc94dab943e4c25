#pragma once
// The opaque handle of the module that holds this code, for components that identify their
// caller by it.

namespace okapa::platform {

// Never null once the module is loaded.
void* ModuleHandle();

}  // namespace okapa::platform
