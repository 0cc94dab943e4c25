// Figure 6: the futures and options symbol table (the simulator's market, about 27,000 items)
// loaded from its cache file, against reading the same file and parsing it with pugixml.

#include <benchmark/benchmark.h>

#include <fstream>
#include <memory>
#include <pugixml.hpp>
#include <string>

#include "bench/bench_support.h"
#include "refdata/symbol_tbl_mgr.h"
#include "sim/fixture.h"
#include "sim/symbol_tables.h"

namespace {

constexpr int kFutureTable = 2;

// The cache file of the futures and options table, written once into a folder of its own.
class CachedTable {
 public:
  CachedTable() : folder_("okapa_bench_symbols") {
    okapa::sim::Fixture fixture;
    std::string error;
    okapa::sim::ParseFixture(okapa_bench::ReadFile(OKAPA_TEST_DATA "/orders/permit_off.xml"),
                             &fixture, &error);
    const std::string text =
        okapa::sim::FutureSymbolDocument(fixture, "20261213", "20991231-235959");
    std::ofstream(path(), std::ios::binary) << text;
  }
  const std::string& folder() const { return folder_.path(); }
  std::string path() const { return folder_.path() + "/Future.xml"; }

 private:
  okapa_bench::TempFolder folder_;
};

void TableFigure(benchmark::State& state) {
  CachedTable table;
  CSymbolTblMgr::Outputs outputs;
  outputs.table_ready = [](const std::string&) {};
  outputs.lot_sizes = [](const std::string&) { return true; };
  auto mgr = std::make_shared<CSymbolTblMgr>("key", "http://127.0.0.1:1/", outputs);
  mgr->SetCacheFolder(table.folder());
  for (auto _ : state) {
    if (!mgr->LoadCacheData(kFutureTable)) state.SkipWithError("cache refused");
  }
  state.counters["entries"] = static_cast<double>(mgr->Count(kFutureTable));
  mgr->Stop();
}

void TableFloor(benchmark::State& state) {
  CachedTable table;
  size_t items = 0;
  for (auto _ : state) {
    const std::string text = okapa_bench::ReadFile(table.path());
    pugi::xml_document doc;
    if (!doc.load_buffer(text.data(), text.size())) state.SkipWithError("file refused");
    items = doc.child("Result").child("Symbol").select_nodes("Item").size();
  }
  state.counters["entries"] = static_cast<double>(items);
}

}  // namespace

BENCHMARK(TableFigure)->Name("table/figure")->Unit(benchmark::kMillisecond);
BENCHMARK(TableFloor)->Name("table/floor")->Unit(benchmark::kMillisecond);
