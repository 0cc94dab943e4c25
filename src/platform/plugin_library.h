#pragma once
// Libraries loaded at run time (certificate plug-ins), and the error box that tells the
// person at the screen when one fails.

#include <memory>
#include <string>

namespace okapa::platform {

struct PluginLibraryUnload {
  void operator()(void* library) const;
};
// A loaded library; unloads it when dropped unless released to stay for the process's life.
using PluginLibrary = std::unique_ptr<void, PluginLibraryUnload>;

// Loads the library file at path while folder is the process's current directory, so that
// the libraries it depends on are found beside it; the previous current directory is
// restored on every path. Loads are serialised process-wide, since every thread shares the
// current directory. Null when it cannot be loaded.
PluginLibrary LoadPluginLibrary(const std::string& folder, const std::string& path);
// The exported function name of library; null when it has none.
void* PluginSymbol(void* library, const char* name);

// A modal error box with text where the platform has one (it blocks the calling thread until
// it is closed); nothing elsewhere.
void ShowErrorBox(const std::string& text);

}  // namespace okapa::platform
