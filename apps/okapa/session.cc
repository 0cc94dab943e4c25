#include "okapa/session.h"

namespace okapa_cli {

Session::~Session() {
  if (reached_ == Stage::kLoggedIn) app_.Logout(options_.user);
  app_.Fini();  // also after a method that started the library itself (Init, Init2)
}

bool Session::Open(Stage stage, std::ostream& err) {
  if (stage == Stage::kNone) return true;
  // The library's own default folder: the user's, so that every user keeps a log.
  const std::string log_folder =
      "the library's log folder ($OKAPA_HOME/LogAPI, else $XDG_STATE_HOME/okapa/LogAPI, "
      "by default ~/.local/state/okapa/LogAPI)";
  long code = 0;
  long done = 0;
  std::string message;
  app_.Init(options_.channel, code, message, done);
  if (done != 1) {
    // The start-up writes no reason into its outs: the transport's log has it.
    err << "okapa: the library does not start on channel \"" << options_.channel
        << "\"; the reason is in the log files MIV_QuorObj_*.log and MIV_ZamoTrade_*.log of "
        << log_folder << "\n";
    return false;
  }
  reached_ = Stage::kStarted;
  if (stage == Stage::kStarted) return true;
  app_.Login(options_.user, options_.password, code, message, done);
  if (done != 1) {
    err << "okapa: login of " << options_.user << " refused: " << code << " " << message << "\n";
    return false;
  }
  reached_ = Stage::kLoggedIn;
  // Queries and MIX queries answer in the call's own text, not later as events.
  app_.SetEchoType(2, 0);
  app_.SetEchoType(3, 0);
  return true;
}

}  // namespace okapa_cli
