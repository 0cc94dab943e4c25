#include <windows.h>

#include "platform/system.h"
#include "platform/win32/module_win32.h"

namespace okapa::platform {
namespace {

std::string ModuleName(HMODULE module) {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(module, &buf[0], static_cast<DWORD>(buf.size()));
    if (n == 0) return std::string();
    if (n < buf.size()) return WideToActive(buf.data(), static_cast<int>(n));
    buf.resize(buf.size() * 2);
  }
}

std::string FolderOf(const std::string& path) {
  size_t cut = path.find_last_of("\\/");
  return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

}  // namespace

HMODULE ThisModule() {
  HMODULE module = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                         GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&ThisModule), &module);
  return module;
}

std::string ModuleFileName() { return ModuleName(ThisModule()); }
std::string ModuleFolder() { return FolderOf(ModuleFileName()); }
std::string ExecutableFolder() { return FolderOf(ModuleName(nullptr)); }
char PathSeparator() { return '\\'; }

// The folder text keeps its own trailing separator and one more joins "LogAPI", so the
// default text has two separators before it, as callers have always seen it.
std::string DefaultLogFolder() { return ModuleFolder() + PathSeparator() + "LogAPI"; }

std::string DefaultCacheFolder() {
  const std::string program = ExecutableFolder();
  return program.empty() ? std::string() : program + "ConfigAPI";
}

}  // namespace okapa::platform
