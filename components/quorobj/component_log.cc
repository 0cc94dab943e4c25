#include "component_log.h"

namespace okapa::quorobj {

CMivLog& Log() {
  static CMivLog log;
  return log;
}

void SetLogFolder(const char* folder) { Log().storage(folder, "MIV", "QuorObj", true, false); }

}  // namespace okapa::quorobj
