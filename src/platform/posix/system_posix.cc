#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include "platform/system.h"

namespace okapa::platform {
namespace {

std::string FolderOf(const std::string& path) {
  size_t cut = path.rfind('/');
  return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

std::string Absolute(const char* path) {
  char resolved[PATH_MAX];
  return realpath(path, resolved) ? std::string(resolved) : std::string(path);
}

}  // namespace

std::string ModuleFileName() {
  // The loader may know this module by a relative name, which only means something against
  // the current directory of the moment the module was loaded: resolved once, at load, and
  // never again while a plug-in load has moved the current directory elsewhere.
  static const std::string name = [] {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&ModuleFileName), &info) == 0 || !info.dli_fname)
      return std::string();
    return Absolute(info.dli_fname);
  }();
  return name;
}

namespace {
const bool kModuleFileNameResolvedAtLoad = !ModuleFileName().empty();
}  // namespace

std::string ModuleFolder() { return FolderOf(ModuleFileName()); }

std::string ExecutableFolder() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  if (n <= 0) return std::string();
  return FolderOf(std::string(buf, static_cast<size_t>(n)));
}

char PathSeparator() { return '/'; }

}  // namespace okapa::platform
