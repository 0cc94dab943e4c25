// The Linux build's default folders for logs and symbol tables, read from the environment.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/system.h"

namespace okapa::platform {
namespace {

// Sets or clears environment variables for one test and puts them back afterwards.
class EnvironmentScope {
 public:
  // Saves the previous value, or the fact that the variable was unset, before changing it. A null
  // value unsets the variable.
  void Set(const char* name, const char* value) {
    const char* old = std::getenv(name);
    saved_.push_back({name, old != nullptr, old ? old : ""});
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  // Restores in reverse order, so if one name was Set twice, the value saved first is the one left
  // in place.
  ~EnvironmentScope() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->was_set) {
        setenv(it->name.c_str(), it->value.c_str(), 1);
      } else {
        unsetenv(it->name.c_str());
      }
    }
  }

 private:
  struct Saved {
    std::string name;
    bool was_set;
    std::string value;
  };
  std::vector<Saved> saved_;
};

TEST(SystemPlatform, DefaultFoldersFollowOkapaHomeThenTheXdgFolders) {
  struct Case {
    const char* okapa_home;
    const char* state_home;
    const char* cache_home;
    const char* home;
    const char* log_folder;
    const char* cache_folder;
  };
  // A non-empty OKAPA_HOME wins, and its trailing slash is not doubled. An empty one falls through
  // to the absolute XDG folders, each with okapa added. Without those, HOME is used with
  // .local/state or .cache.
  const Case cases[] = {
      {"/srv/okapa", "/x/state", "/x/cache", "/home/u", "/srv/okapa/LogAPI",
       "/srv/okapa/ConfigAPI"},
      {"/srv/okapa/", nullptr, nullptr, "/home/u", "/srv/okapa/LogAPI", "/srv/okapa/ConfigAPI"},
      {"", "/x/state", "/x/cache", "/home/u", "/x/state/okapa/LogAPI", "/x/cache/okapa/ConfigAPI"},
      {nullptr, nullptr, nullptr, "/home/u", "/home/u/.local/state/okapa/LogAPI",
       "/home/u/.cache/okapa/ConfigAPI"},
      // A relative XDG folder means nothing and is passed over.
      {nullptr, "state", "cache", "/home/u/", "/home/u/.local/state/okapa/LogAPI",
       "/home/u/.cache/okapa/ConfigAPI"},
  };
  for (const Case& c : cases) {
    // Each case gets its own scope, so the variables go back to their earlier values before the
    // next case.
    EnvironmentScope env;
    env.Set("OKAPA_HOME", c.okapa_home);
    env.Set("XDG_STATE_HOME", c.state_home);
    env.Set("XDG_CACHE_HOME", c.cache_home);
    env.Set("HOME", c.home);
    EXPECT_EQ(c.log_folder, DefaultLogFolder()) << c.log_folder;
    EXPECT_EQ(c.cache_folder, DefaultCacheFolder()) << c.cache_folder;
  }
}

TEST(SystemPlatform, WithoutHomeTheFoldersComeFromThePasswordDatabase) {
  EnvironmentScope env;
  env.Set("OKAPA_HOME", nullptr);
  env.Set("XDG_STATE_HOME", nullptr);
  env.Set("HOME", nullptr);
  const std::string folder = DefaultLogFolder();
  // Only the last 13 bytes, "/okapa/LogAPI", are checked, because the home folder found without
  // HOME differs by machine. The path must still be absolute.
  EXPECT_EQ("/okapa/LogAPI", folder.substr(folder.size() - 13));
  EXPECT_EQ('/', folder.front());
}

}  // namespace
}  // namespace okapa::platform
