// okapa-sim's push journal: a replay of 100,000 journaled pushes (goal: over 200,000 a second)
// beside its floor, the same rows read from the same file without decoding them; and appends,
// one push per transaction as a server journals each push before sending it, and in batches.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "apps/okapa-sim/state/server_state.h"
#include "bench/bench_support.h"

namespace {

using okapa::sim::state::JournalRecord;
using okapa::sim::state::ServerState;

const std::vector<std::string>& Fields() {
  static const std::vector<std::string> fields = {"S",    "1", "9801-1234567", "0",
                                                  "2330", "",  "S0001",        "N"};
  return fields;
}

// A state folder whose journal holds pushes of one group, 1 to count.
class Journaled {
 public:
  explicit Journaled(long count) : folder_("okapa-bench-journal") {
    std::string error;
    state_ = ServerState::Open(folder_.path(), &error);
    if (state_ == nullptr) {
      error_ = error;
      return;
    }
    std::vector<JournalRecord> batch;
    for (long seq = 1; seq <= count; ++seq) {
      batch.push_back({"MS1", "G1", static_cast<uint64_t>(seq), 5, Fields()});
      if (batch.size() == 1000 || seq == count) {
        if (!state_->journal().AppendBatch(batch, &error)) error_ = error;
        batch.clear();
      }
    }
  }
  ServerState* state() { return state_.get(); }
  std::string file() const { return folder_.path() + "/" + okapa::sim::state::kStateFileName; }
  const std::string& error() const { return error_; }

 private:
  okapa_bench::TempFolder folder_;
  std::unique_ptr<ServerState> state_;
  std::string error_;
};

void ReplayFigure(benchmark::State& state) {
  const long count = okapa_bench::Scaled(100000);
  Journaled journaled(count);
  if (!journaled.error().empty()) return state.SkipWithError(journaled.error().c_str());
  std::vector<JournalRecord> back;
  std::string error;
  for (auto _ : state) {
    if (!journaled.state()->journal().After("MS1", "G1", 0, count, &back, &error) ||
        back.size() != static_cast<size_t>(count)) {
      return state.SkipWithError("the replay did not give every push");
    }
    benchmark::DoNotOptimize(back.data());
  }
  state.counters["items"] = static_cast<double>(count);
}

void ReplayFloor(benchmark::State& state) {
  const long count = okapa_bench::Scaled(100000);
  Journaled journaled(count);
  if (!journaled.error().empty()) return state.SkipWithError(journaled.error().c_str());
  // The same query on the same file, its rows stepped and their blobs touched, not decoded.
  okapa::sim::state::Database db;
  okapa::sim::state::Statement rows;
  std::string error;
  if (!db.Open(journaled.file(), &error) ||
      !db.Prepare("SELECT sequence, kind, fields FROM push_journal "
                  "WHERE server = ?1 AND grp = ?2 AND sequence > ?3 ORDER BY sequence LIMIT ?4",
                  &rows, &error)) {
    return state.SkipWithError(error.c_str());
  }
  for (auto _ : state) {
    rows.BindText(1, "MS1");
    rows.BindText(2, "G1");
    rows.BindInt(3, 0);
    rows.BindInt(4, count);
    size_t bytes = 0;
    long seen = 0;
    while (rows.Next() == okapa::sim::state::Statement::Step::kRow) {
      bytes += rows.BlobView(2).size() + static_cast<size_t>(rows.Int(0) + rows.Int(1));
      ++seen;
    }
    rows.Reset();
    if (seen != count) return state.SkipWithError("the floor did not read every push");
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["items"] = static_cast<double>(count);
}

// Appends to a journal that already holds some pushes, batch pushes a transaction.
void Append(benchmark::State& state, size_t batch_size) {
  Journaled journaled(okapa_bench::Scaled(10000));
  if (!journaled.error().empty()) return state.SkipWithError(journaled.error().c_str());
  auto& journal = journaled.state()->journal();
  uint64_t seq = journal.LastSequence("MS1", "G1");
  std::vector<JournalRecord> batch(batch_size, JournalRecord{"MS1", "G1", 0, 5, Fields()});
  std::string error;
  for (auto _ : state) {
    for (JournalRecord& record : batch) record.sequence = ++seq;
    if (!journal.AppendBatch(batch, &error)) return state.SkipWithError(error.c_str());
  }
  state.counters["items"] = static_cast<double>(batch_size);
}

const bool kRegistered = [] {
  // Wall-clock time: a replay's and an append's cost is partly the file's, outside the CPU.
  benchmark::RegisterBenchmark("journal/replay/figure", ReplayFigure)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark("journal/replay/floor", ReplayFloor)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark("journal/append/single", Append, 1)
      ->Unit(benchmark::kMicrosecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark("journal/append/batch500", Append, 500)
      ->Unit(benchmark::kMicrosecond)
      ->UseRealTime();
  return true;
}();

}  // namespace
