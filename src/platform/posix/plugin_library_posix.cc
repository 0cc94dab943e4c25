#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <mutex>

#include "platform/plugin_library.h"

namespace okapa::platform {
namespace {

// Makes folder the current directory for its lifetime.
class CurrentDirectoryScope {
 public:
  explicit CurrentDirectoryScope(const std::string& folder) {
    char previous[PATH_MAX];
    if (getcwd(previous, sizeof previous) != nullptr) previous_ = previous;
    changed_ = !previous_.empty() && chdir(folder.c_str()) == 0;
  }
  ~CurrentDirectoryScope() {
    if (changed_ && chdir(previous_.c_str()) != 0) {
      // Nothing better to do: the directory went away while the library loaded.
    }
  }
  CurrentDirectoryScope(const CurrentDirectoryScope&) = delete;
  CurrentDirectoryScope& operator=(const CurrentDirectoryScope&) = delete;

 private:
  std::string previous_;
  bool changed_ = false;
};

}  // namespace

void PluginLibraryUnload::operator()(void* library) const {
  if (library != nullptr) dlclose(library);
}

PluginLibrary LoadPluginLibrary(const std::string& folder, const std::string& path) {
  // The current directory belongs to the whole process: two loads at once would each
  // remember the other's folder and one of them would leave the process in it.
  static std::mutex current_directory_lock;
  std::lock_guard<std::mutex> lock(current_directory_lock);
  CurrentDirectoryScope in_folder(folder);
  return PluginLibrary(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL));
}

void* PluginSymbol(void* library, const char* name) {
  return library != nullptr ? dlsym(library, name) : nullptr;
}

void ShowErrorBox(const std::string&) {}

}  // namespace okapa::platform
