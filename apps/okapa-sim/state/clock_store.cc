/*
 * Keeps the broker's fixed clock in the single row of broker_clock. Open prepares an upsert of row
 * 1, Save binds and runs it, and Load reads it back, giving 0 when the row is absent. Attach moves
 * the engine's clock forward to the stored value, then installs a listener that saves every later
 * move. Open must come before Save or Attach, because both run the prepared upsert.
 */
#include "apps/okapa-sim/state/clock_store.h"

#include "sim/engine.h"
#include "sim/result_text.h"

namespace okapa::sim::state {

namespace {
using Lock = std::lock_guard<std::mutex>;
}  // namespace

ClockStore::~ClockStore() { Detach(); }

bool ClockStore::Open(std::string* error) {
  Lock lock(db_.mutex());
  return db_.Prepare(
      "INSERT INTO broker_clock(id, seconds) VALUES(1, ?1) "
      "ON CONFLICT(id) DO UPDATE SET seconds = excluded.seconds",
      &upsert_, error);
}

bool ClockStore::Save(int64_t seconds, std::string* error) {
  Lock lock(db_.mutex());
  upsert_.BindInt(1, seconds);
  return upsert_.Run(error);
}

bool ClockStore::Load(int64_t* seconds, std::string* error) {
  Lock lock(db_.mutex());
  Statement read;
  if (!db_.Prepare("SELECT seconds FROM broker_clock WHERE id = 1", &read, error)) return false;
  const Statement::Step step = read.Next();
  if (step == Statement::Step::kError) {
    *error = read.Error();
    return false;
  }
  *seconds = step == Statement::Step::kRow ? read.Int(0) : 0;
  return true;
}

bool ClockStore::Attach(Engine& engine, std::string* error) {
  // Detaching first clears the listener of any engine attached before, so no two engines write the
  // same row.
  Detach();
  int64_t stored = 0;
  if (!Load(&stored, error)) return false;
  int64_t fixed = 0;
  const std::string& fixed_text = engine.fixture().service.fixed_time;
  // Example: with a fixture time of 1000 and a stored 1500, the clock goes to 1500. With a stored
  // 0 (no row) or 900, the fixture's time stands. Without a fixed time, or when it does not parse,
  // the stored value is ignored.
  if (!fixed_text.empty() && ParseServerTimeText(fixed_text, &fixed) && stored > fixed) {
    engine.RestoreClock(stored);
  }
  engine.SetClockListener([this](int64_t now) {
    std::string why;
    if (Save(now, &why)) return;
    // Save has already released the lock, so it is taken again here for write_error_. Only the
    // first failure is kept, and later moves still try to write.
    Lock lock(db_.mutex());
    if (write_error_.empty()) write_error_ = "clock: " + why;
  });
  attached_ = &engine;
  return true;
}

void ClockStore::Detach() {
  if (attached_ == nullptr) return;
  attached_->SetClockListener(nullptr);
  attached_ = nullptr;
}

std::string ClockStore::write_error() const {
  Lock lock(db_.mutex());
  return write_error_;
}

}  // namespace okapa::sim::state
