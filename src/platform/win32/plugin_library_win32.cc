#include <windows.h>

#include <mutex>

#include "platform/plugin_library.h"

namespace okapa::platform {
namespace {

// Makes folder the current directory for its lifetime.
class CurrentDirectoryScope {
 public:
  explicit CurrentDirectoryScope(const std::string& folder) {
    char previous[MAX_PATH + 1];
    const DWORD n = GetCurrentDirectoryA(sizeof previous, previous);
    if (n > 0 && n < sizeof previous) previous_.assign(previous, n);
    changed_ = !previous_.empty() && SetCurrentDirectoryA(folder.c_str()) != 0;
  }
  ~CurrentDirectoryScope() {
    if (changed_) SetCurrentDirectoryA(previous_.c_str());
  }
  CurrentDirectoryScope(const CurrentDirectoryScope&) = delete;
  CurrentDirectoryScope& operator=(const CurrentDirectoryScope&) = delete;

 private:
  std::string previous_;
  bool changed_ = false;
};

}  // namespace

void PluginLibraryUnload::operator()(void* library) const {
  if (library != nullptr) FreeLibrary(static_cast<HMODULE>(library));
}

PluginLibrary LoadPluginLibrary(const std::string& folder, const std::string& path) {
  // The current directory belongs to the whole process: two loads at once would each
  // remember the other's folder and one of them would leave the process in it.
  static std::mutex current_directory_lock;
  std::lock_guard<std::mutex> lock(current_directory_lock);
  CurrentDirectoryScope in_folder(folder);
  return PluginLibrary(LoadLibraryA(path.c_str()));
}

void* PluginSymbol(void* library, const char* name) {
  if (library == nullptr) return nullptr;
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void ShowErrorBox(const std::string& text) {
  MessageBoxA(nullptr, text.c_str(), "", MB_OK | MB_ICONERROR);
}

}  // namespace okapa::platform
