#include <dlfcn.h>
#include <limits.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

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

namespace {

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

std::string Join(std::string folder, const std::string& leaf) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder + "/" + leaf;
}

std::string HomeFolder() {
  const std::string home = Env("HOME");
  if (!home.empty()) return home;
  // A service started without HOME still has its entry in the password database.
  struct passwd entry {};
  struct passwd* found = nullptr;
  char buffer[4096];
  if (getpwuid_r(getuid(), &entry, buffer, sizeof(buffer), &found) == 0 && found &&
      found->pw_dir && *found->pw_dir) {
    return found->pw_dir;
  }
  return std::string();
}

// $OKAPA_HOME/leaf, else <$xdg_variable>/okapa/leaf, else ~/<xdg_default>/okapa/leaf; empty
// for a user without a home. A relative XDG folder is ignored, as the XDG rules ask.
std::string UserFolder(const char* leaf, const char* xdg_variable, const char* xdg_default) {
  const std::string okapa_home = Env("OKAPA_HOME");
  if (!okapa_home.empty()) return Join(okapa_home, leaf);
  std::string base = Env(xdg_variable);
  if (base.empty() || base.front() != '/') {
    const std::string home = HomeFolder();
    if (home.empty()) return std::string();
    base = Join(home, xdg_default);
  }
  return Join(Join(base, "okapa"), leaf);
}

}  // namespace

std::string DefaultLogFolder() {
  const std::string folder = UserFolder("LogAPI", "XDG_STATE_HOME", ".local/state");
  return folder.empty() ? ModuleFolder() + "LogAPI" : folder;
}

std::string DefaultCacheFolder() {
  const std::string folder = UserFolder("ConfigAPI", "XDG_CACHE_HOME", ".cache");
  if (!folder.empty()) return folder;
  const std::string program = ExecutableFolder();
  return program.empty() ? std::string() : program + "ConfigAPI";
}

}  // namespace okapa::platform
