// Runs every benchmark, then prints one table: each figure beside its floor from the same run,
// their ratio and the goal. Benchmarks report through two counters: "items" (what one
// iteration handles, for a cost per item) and "value" (a figure that is not a time, such as a
// resident size, in the row's unit).

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

// What one benchmark measured, in seconds per item, or its own value.
struct Measured {
  double seconds_per_item = 0;
  double value = NAN;
};

class TableReporter : public benchmark::ConsoleReporter {
 public:
  // Colours only on a terminal, so that a saved run reads plainly.
  TableReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred || run.run_type != Run::RT_Iteration || run.iterations == 0) continue;
      Measured m;
      double items = 1;
      auto it = run.counters.find("items");
      if (it != run.counters.end() && it->second.value > 0) items = it->second.value;
      // Work on one thread is timed by its CPU time, which other load on a shared machine
      // disturbs least; work that crosses threads (UseRealTime) by the wall clock.
      const bool real = run.run_name.time_type.find("real_time") != std::string::npos;
      const double seconds = real ? run.real_accumulated_time : run.cpu_accumulated_time;
      m.seconds_per_item = seconds / static_cast<double>(run.iterations) / items;
      it = run.counters.find("value");
      if (it != run.counters.end()) m.value = it->second.value;
      // Of repeated runs the least disturbed one counts: load from elsewhere only adds time.
      auto seen = measured_.find(run.run_name.function_name);
      if (seen != measured_.end() && std::isnan(m.value) &&
          seen->second.seconds_per_item <= m.seconds_per_item) {
        continue;
      }
      measured_[run.run_name.function_name] = m;
      // The slowest calls of a run that timed each one, beside its median.
      it = run.counters.find("tail_max");
      if (it != run.counters.end()) {
        measured_[run.run_name.function_name + "/slowest"].value = it->second.value;
        measured_[run.run_name.function_name + "/p99"].value = run.counters.at("tail_p99").value;
        measured_[run.run_name.function_name + "/median"].value =
            run.counters.at("tail_median").value;
      }
      // Further figures a benchmark measured on the way ("shown_NAME"), for rows of their own.
      for (const auto& counter : run.counters) {
        if (counter.first.compare(0, 6, "shown_") != 0) continue;
        measured_[run.run_name.function_name + "/" + counter.first.substr(6)].value =
            counter.second.value;
      }
      // A benchmark that measures its own floor reports it beside its value.
      it = run.counters.find("floor");
      if (it != run.counters.end()) {
        measured_[run.run_name.function_name + "/figure"] = m;
        measured_[run.run_name.function_name + "/floor"].value = it->second.value;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  const Measured* Find(const std::string& name) const {
    auto it = measured_.find(name);
    return it == measured_.end() ? nullptr : &it->second;
  }

 private:
  std::map<std::string, Measured> measured_;
};

// How a row shows its figures: a time per item scaled to the unit, a rate per second, or the
// benchmarks' own values.
enum class Show { kTime, kRate, kValue };

struct Row {
  const char* label;
  const char* figure;
  const char* floor;  // empty: the row has no floor
  Show show;
  double scale;  // seconds -> unit (kTime), or items/s -> unit (kRate)
  const char* unit;
  const char* goal;
  double max_ratio;   // 0: not a ratio goal
  double max_figure;  // 0: not a ceiling on the figure
  double min_figure;  // 0: not a floor on the figure
  const char* cause = nullptr;  // where a miss of this goal is explained, when it is
};

double Shown(const Row& row, const Measured& m) {
  switch (row.show) {
    case Show::kTime: return m.seconds_per_item * row.scale;
    case Show::kRate: return m.seconds_per_item > 0 ? row.scale / m.seconds_per_item : 0;
    case Show::kValue: return m.value;
  }
  return NAN;
}

// Figure over floor in cost: a rate's ratio is the floor's rate over the figure's.
double Ratio(const Row& row, double figure, double floor) {
  if (row.show == Show::kRate) return figure > 0 ? floor / figure : NAN;
  return floor > 0 ? figure / floor : NAN;
}

constexpr char kSlowCallCauses[] = "named: docs/performance.md";

const std::vector<Row>& Rows() {
  static const std::vector<Row> rows = {
      {"1 round trip: order", "rt/order/figure", "rt/order/floor", Show::kTime, 1e6, "us/call",
       "<= 2x", 2, 0, 0},
      {"1 round trip: query (5 orders)", "rt/query5/figure", "rt/query5/floor", Show::kTime, 1e6,
       "us/call", "<= 2x", 2, 0, 0},
      {"1 order: 99th percentile call", "rt/order/figure/p99", "rt/order/figure/median",
       Show::kValue, 1, "us (median)", "<= 10x median", 10, 0, 0},
      {"1 order: slowest call", "rt/order/figure/slowest", "rt/order/figure/median",
       Show::kValue, 1, "us (median)", "<= 10x or named", 10, 0, 0, kSlowCallCauses},
      {"1 query: 99th percentile call", "rt/query5/figure/p99", "rt/query5/figure/median",
       Show::kValue, 1, "us (median)", "<= 10x median", 10, 0, 0},
      {"1 query: slowest call", "rt/query5/figure/slowest", "rt/query5/figure/median",
       Show::kValue, 1, "us (median)", "<= 10x or named", 10, 0, 0, kSlowCallCauses},
      {"2 answer path N=100", "answer/100/figure", "answer/100/floor", Show::kTime, 1e9,
       "ns/record", "<= 3x, flat", 3, 0, 0},
      {"2 answer path N=1000", "answer/1000/figure", "answer/1000/floor", Show::kTime, 1e9,
       "ns/record", "<= 3x, flat", 3, 0, 0},
      {"2 answer path N=10000", "answer/10000/figure", "answer/10000/floor", Show::kTime, 1e9,
       "ns/record", "<= 3x, flat", 3, 0, 0},
      {"2 answer path N=100000", "answer/100000/figure", "answer/100000/floor", Show::kTime, 1e9,
       "ns/record", "<= 3x, flat", 3, 0, 0},
      {"3 forced query, 10,000 orders", "query10k/figure", "query10k/floor", Show::kTime, 1e3,
       "ms/query", "< 50 ms", 0, 50, 0},
      {"4 push: instant data 02", "push/02/figure", "push/02/floor", Show::kRate, 1e-6,
       "M rec/s", ">= 1 M/s", 0, 0, 1},
      {"4 push: instant data 03", "push/03/figure", "push/03/floor", Show::kRate, 1e-6,
       "M rec/s", ">= 1 M/s", 0, 0, 1},
      {"4 push: instant data 04", "push/04/figure", "push/04/floor", Show::kRate, 1e-6,
       "M rec/s", ">= 1 M/s", 0, 0, 1},
      {"4 push: instant data 06", "push/06/figure", "push/06/floor", Show::kRate, 1e-6,
       "M rec/s", ">= 1 M/s", 0, 0, 1},
      {"5 hub: post to sink", "hub/figure", "hub/floor", Show::kRate, 1e-3, "k events/s",
       ">= 500 k/s", 0, 0, 500},
      {"6 futures/options table load", "table/figure", "table/floor", Show::kTime, 1e3, "ms",
       "<= 2x", 2, 0, 0},
      {"net: order over tcp://", "net/call/tcp", "net/call/sim", Show::kValue, 1,
       "us (embedded)", "", 0, 0, 0},
      {"net: added by tcp:// (median)", "net/call/figure", "net/call/floor", Show::kValue, 1,
       "us (pingpong)", "<= 1.5x", 1.5, 0, 0},
      {"net: restart after 1 s: connected", "net/restart/1000/connected", "", Show::kValue, 1,
       "ms", "", 0, 0, 0},
      {"net: restart after 1 s: replayed", "net/restart/1000", "", Show::kValue, 1, "ms",
       "< 2000 ms", 0, 2000, 0},
      {"net: restart after 3 s: connected", "net/restart/3000/connected", "", Show::kValue, 1,
       "ms", "", 0, 0, 0},
      {"net: restart after 3 s: replayed", "net/restart/3000", "", Show::kValue, 1, "ms",
       "< 2000 ms", 0, 2000, 0},
      {"journal: replay 100,000 pushes", "journal/replay/figure", "journal/replay/floor",
       Show::kRate, 1e-3, "k pushes/s", "> 200 k/s", 0, 0, 200},
      {"7 memory: per order+query", "mem/orders/figure", "mem/orders/floor", Show::kValue, 1,
       "B/order", "flat (<= 2x sim)", 2, 0, 0},
      {"7 memory: log-in/out cycles", "mem/logins/figure", "mem/logins/floor", Show::kValue, 1,
       "MiB RSS", "flat (<= 1.05x)", 1.05, 0, 0},
  };
  return rows;
}

const char* Verdict(const Row& row, double figure, double ratio) {
  if (std::isnan(figure)) return "n/a";
  if (row.goal[0] == '\0') return "";  // a figure shown beside another, with no goal of its own
  bool met = true;
  if (row.max_ratio > 0) met = met && !std::isnan(ratio) && ratio <= row.max_ratio;
  if (row.max_figure > 0) met = met && figure <= row.max_figure;
  if (row.min_figure > 0) met = met && figure >= row.min_figure;
  if (met) return "met";
  return row.cause != nullptr ? row.cause : "missed";
}

void PrintTable(const TableReporter& reporter) {
  std::printf("\n%-32s %12s %12s %-11s %8s  %-17s %s\n", "figure", "value", "floor", "unit",
              "ratio", "goal", "");
  for (const Row& row : Rows()) {
    const Measured* figure = reporter.Find(row.figure);
    if (figure == nullptr) continue;  // filtered out of this run
    const Measured* floor = reporter.Find(row.floor);
    const double f = Shown(row, *figure);
    const double fl = floor != nullptr ? Shown(row, *floor) : NAN;
    const double ratio = Ratio(row, f, fl);
    if (row.floor[0] == '\0') {
      std::printf("%-32s %12.3f %12s %-11s %8s  %-17s %s\n", row.label, f, "", row.unit, "",
                  row.goal, Verdict(row, f, ratio));
      continue;
    }
    std::printf("%-32s %12.3f %12.3f %-11s %7.2fx  %-17s %s\n", row.label, f, fl, row.unit, ratio,
                row.goal, Verdict(row, f, ratio));
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  TableReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  PrintTable(reporter);
  benchmark::Shutdown();
  return 0;
}
