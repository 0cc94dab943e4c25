#include "component_log.h"

namespace okapa::quorobj {

CMivLog& Log() {
  // Never destroyed, like the state the component's threads use (see ComponentState::Get).
  union Storage {
    CMivLog log;
    Storage() : log() {}
    ~Storage() {}
  };
  static Storage storage;
  return storage.log;
}

void SetLogFolder(const char* folder) { Log().storage(folder, "MIV", "QuorObj", true, false); }

}  // namespace okapa::quorobj
