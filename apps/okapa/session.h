#pragma once
// One TradeApp session of a command: the library started on a channel, a user logged in, and
// everything undone in reverse order when the session ends.

#include <ostream>
#include <string>

#include "okapa/commands.h"
#include "zamotrade/trade_app.h"

namespace okapa_cli {

class Session {
 public:
  enum class Stage { kNone, kStarted, kLoggedIn };

  Session(TradeApp& app, const SessionOptions& options) : app_(app), options_(options) {}
  ~Session();  // logs out as far as Open went, and shuts the library down
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Reaches `stage`; false with the reason written to err.
  bool Open(Stage stage, std::ostream& err);

 private:
  TradeApp& app_;
  const SessionOptions options_;
  Stage reached_ = Stage::kNone;
};

}  // namespace okapa_cli
