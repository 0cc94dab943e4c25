#pragma once
// What okapa-sim keeps under --state DIR, in one SQLite file (DIR/okapa-sim.db; its tables:
// schema.h): the push journal of every message group, the live session keys (hashed), the
// order book and the fixed clock. A server opens it at start, attaches its engine (the book,
// the keys and the clock it held before come back), then journals each push before sending it.
//
//   std::string error;
//   auto state = ServerState::Open(dir, &error);       // null: error says why
//   state->Attach(engine, &error);                     // before the first call is served
//   state->journal().Append(server, group, seq, kind, fields, &error);
//
// Thread-safe. The engine must outlive the state, or be detached first.

#include <memory>
#include <string>

#include "apps/okapa-sim/state/book_store.h"
#include "apps/okapa-sim/state/clock_store.h"
#include "apps/okapa-sim/state/push_journal.h"
#include "apps/okapa-sim/state/session_store.h"
#include "apps/okapa-sim/state/sqlite_db.h"

namespace okapa::sim {
class Engine;
}

namespace okapa::sim::state {

// The file's name inside the state folder.
constexpr char kStateFileName[] = "okapa-sim.db";

class ServerState {
 public:
  // Opens dir/okapa-sim.db, creating the file (not the folder) when it does not exist. Null
  // with *error when the folder or the file cannot be used: missing, unreadable, not a
  // database, or a database of another layout.
  static std::unique_ptr<ServerState> Open(const std::string& dir, std::string* error);
  ~ServerState();
  ServerState(const ServerState&) = delete;
  ServerState& operator=(const ServerState&) = delete;

  // Restores engine's order book, session keys and then its fixed clock from the file, then
  // records every later change of them. False with *error (engine untouched for the part that
  // failed) when the file cannot be read.
  bool Attach(Engine& engine, std::string* error);
  // Stops recording (the engine keeps what it holds).
  void Detach();

  PushJournal& journal() { return journal_; }
  SessionStore& sessions() { return sessions_; }
  BookStore& book() { return book_; }
  // The first failed write of the book, the keys or the clock since Attach ("" when none). A
  // server should log it: what happened since lives in memory but would be lost by a restart.
  std::string write_error() const;

 private:
  ServerState();

  Database db_;  // first: the stores refer to it
  PushJournal journal_;
  SessionStore sessions_;
  BookStore book_;
  ClockStore clock_;
};

}  // namespace okapa::sim::state
