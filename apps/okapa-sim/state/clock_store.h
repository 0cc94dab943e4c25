#pragma once
// The broker's fixed clock on disk: where the last move of it left it, so that a restarted
// server goes on from there (with the last prices the book store kept) rather than from the
// fixture's time. A clock that runs with the machine is never written. Thread-safe: every
// operation takes the database's lock.

#include <cstdint>
#include <string>

#include "apps/okapa-sim/state/sqlite_db.h"

namespace okapa::sim {
class Engine;
}

namespace okapa::sim::state {

class ClockStore {
 public:
  // db must outlive the store.
  explicit ClockStore(Database& db) : db_(db) {}
  // Stops listening to the engine it was attached to.
  ~ClockStore();
  ClockStore(const ClockStore&) = delete;
  ClockStore& operator=(const ClockStore&) = delete;

  bool Open(std::string* error);
  // Committed when it returns true.
  bool Save(int64_t seconds, std::string* error);
  // The stored clock, seconds since 1970; 0 when none was stored.
  bool Load(int64_t* seconds, std::string* error);

  // Puts engine's clock where the file left it when the fixture fixes the clock and the
  // stored time is later than the fixture's (a fixture moved past it wins), then writes the
  // clock after every move of it. engine must outlive the store or be detached first.
  bool Attach(Engine& engine, std::string* error);
  void Detach();
  // The first write that failed while attached ("" when none).
  std::string write_error() const;

 private:
  Database& db_;
  Statement upsert_;
  Engine* attached_ = nullptr;
  std::string write_error_;  // under db_.mutex()
};

}  // namespace okapa::sim::state
