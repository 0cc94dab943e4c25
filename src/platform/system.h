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

}  // namespace okapa::platform
