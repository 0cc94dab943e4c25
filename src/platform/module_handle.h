#pragma once
// The opaque handle of the module that holds this code, for components that identify their
// caller by it.

namespace okapa::platform {

// Never null once the module is loaded.
void* ModuleHandle();

// True while the module is being unloaded at the process's exit after the system has already
// ended every other thread of the process (Windows does that before it unloads modules at
// exit). Waiting for another thread then can only run out its bound. False elsewhere, and
// always on systems whose exit runs the module's clean-up beside the other threads.
bool OtherThreadsEnded();

}  // namespace okapa::platform
