#include "support/log.h"

namespace {

// Built when the module is loaded and never destroyed: threads that outlive an exit or an
// unload without shut-down (the transport's, an export still running) may still log. A union
// member is not destroyed with its union.
union LogStorage {
  CMivLog log;
  LogStorage() : log() {}
  ~LogStorage() {}
};

LogStorage g_log_storage;

}  // namespace

// Bound at compile time, so code that runs before this file's initialisation finds it too.
CMivLog& g_Log = g_log_storage.log;
