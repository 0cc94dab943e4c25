#include "apps/okapa-sim/state/server_state.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "apps/okapa-sim/state/schema.h"
#include "sim/engine.h"

namespace okapa::sim::state {

ServerState::ServerState() : journal_(db_), sessions_(db_), book_(db_), clock_(db_) {}

ServerState::~ServerState() { Detach(); }

std::unique_ptr<ServerState> ServerState::Open(const std::string& dir, std::string* error) {
  // SQLite would say only "unable to open database file" for a missing folder.
  struct stat info;
  if (stat(dir.c_str(), &info) != 0) {
    *error = "state folder " + dir + ": " + std::strerror(errno);
    return nullptr;
  }
  if (!S_ISDIR(info.st_mode)) {
    *error = "state folder " + dir + ": not a folder";
    return nullptr;
  }
  std::unique_ptr<ServerState> state(new ServerState());
  const std::string path = dir + "/" + kStateFileName;
  std::string why;
  if (!state->db_.Open(path, &why) || !PrepareSchema(state->db_, &why) ||
      !state->journal_.Open(&why) || !state->sessions_.Open(&why) || !state->book_.Open(&why) ||
      !state->clock_.Open(&why)) {
    *error = "state file " + path + ": " + why;
    return nullptr;
  }
  return state;
}

bool ServerState::Attach(Engine& engine, std::string* error) {
  // An order event and the pushes it causes are committed together.
  journal_.SetCompanion(&book_);
  // The clock after the book: its last prices are where the clock left them.
  return book_.Attach(engine.book(), error) && sessions_.Attach(engine.session_keys(), error) &&
         clock_.Attach(engine, error);
}

void ServerState::Detach() {
  journal_.SetCompanion(nullptr);
  book_.Detach();
  sessions_.Detach();
  clock_.Detach();
}

std::string ServerState::write_error() const {
  for (const std::string& error :
       {book_.write_error(), sessions_.write_error(), clock_.write_error()}) {
    if (!error.empty()) return error;
  }
  return std::string();
}

}  // namespace okapa::sim::state
