// Figure 4: pushed instant data of each kind parsed into the event text, against copying the
// same bytes; records per second on one core.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "notify/push_parser.h"

namespace {

constexpr size_t kBatch = 1000;

// A batch of reports of kind: payloads of the kind's full length, digits that change from
// report to report.
std::vector<std::string> Reports(const std::string& kind, size_t payload) {
  std::vector<std::string> reports;
  for (size_t i = 0; i < kBatch; ++i) {
    std::string data = kind;
    for (size_t j = 0; j < payload; ++j) data += static_cast<char>('0' + (i + j * 7) % 10);
    reports.push_back(std::move(data));
  }
  return reports;
}

void PushFigure(benchmark::State& state, std::string kind, size_t payload) {
  const std::vector<std::string> reports = Reports(kind, payload);
  std::string text;
  for (auto _ : state) {
    for (const std::string& data : reports) {
      CPushParser parser;
      if (!parser.ParseInstantData(data, "9801-4444444")) state.SkipWithError("report refused");
      parser.WriteRecord(text);
      benchmark::DoNotOptimize(text.data());
    }
  }
  state.counters["items"] = kBatch;
}

void PushFloor(benchmark::State& state, std::string kind, size_t payload) {
  const std::vector<std::string> reports = Reports(kind, payload);
  std::string text;
  for (auto _ : state) {
    for (const std::string& data : reports) {
      text.assign(data);
      benchmark::DoNotOptimize(text.data());
    }
  }
  state.counters["items"] = kBatch;
}

const bool kRegistered = [] {
  const struct {
    const char* kind;
    size_t payload;
  } kinds[] = {{"02", 166}, {"03", 253}, {"04", 253}, {"06", 103}};
  for (const auto& k : kinds) {
    const std::string name = std::string("push/") + k.kind;
    benchmark::RegisterBenchmark((name + "/figure").c_str(), PushFigure, k.kind, k.payload)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark((name + "/floor").c_str(), PushFloor, k.kind, k.payload)
        ->Unit(benchmark::kMicrosecond);
  }
  return true;
}();

}  // namespace
