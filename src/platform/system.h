#pragma once
// Where this module and the running program live on disk.

#include <string>

namespace okapa::platform {

// Full file name of the module (shared library or executable) that holds this code.
std::string ModuleFileName();
// Folder of that module, with a trailing path separator.
std::string ModuleFolder();
// Folder of the running executable, with a trailing path separator.
std::string ExecutableFolder();
// The platform's path separator: '\\' on Windows, '/' elsewhere.
char PathSeparator();

// The folder the log files go to when the program chose none. Windows: "LogAPI" beside the
// module. Linux, where the library lives in a system folder its users cannot write:
// $OKAPA_HOME/LogAPI, else $XDG_STATE_HOME/okapa/LogAPI (by default ~/.local/state).
std::string DefaultLogFolder();
// The folder the symbol tables are cached in. Windows: "ConfigAPI" beside the program.
// Linux: $OKAPA_HOME/ConfigAPI, else $XDG_CACHE_HOME/okapa/ConfigAPI (by default ~/.cache).
// Empty when there is none.
std::string DefaultCacheFolder();

}  // namespace okapa::platform
