#pragma once
// A fresh folder per test, removed with everything in it at the end; and the bytes of the
// state file and its write-ahead log, where a committed record may still sit.

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "apps/okapa-sim/state/server_state.h"

namespace okapa::sim::state::testing {

class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/okapa-sim-state-XXXXXX";
    const char* made = mkdtemp(pattern);
    if (made != nullptr) path_ = made;
  }
  ~TempDir() { RemoveTree(path_); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  static void RemoveTree(const std::string& path) {
    if (path.empty()) return;
    if (DIR* dir = opendir(path.c_str())) {
      while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        const std::string child = path + "/" + name;
        if (entry->d_type == DT_DIR) {
          RemoveTree(child);
        } else {
          unlink(child.c_str());
        }
      }
      closedir(dir);
    }
    rmdir(path.c_str());
  }

  std::string path_;
};

inline std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// The state file and its log together: what a reader of the folder would find.
inline std::string StateBytes(const TempDir& dir) {
  return ReadBytes(dir.File(kStateFileName)) +
         ReadBytes(dir.File(std::string(kStateFileName) + "-wal"));
}

}  // namespace okapa::sim::state::testing
