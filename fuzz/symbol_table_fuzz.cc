// The symbol tables: a downloaded reply, cached and parsed as a refresh does, or a cache file
// as a first load reads it. The first input byte chooses the table (bit 0: stocks or futures)
// and the source (bit 1: reply or cache file); the rest is the text. The cache folder is
// $OKAPA_FUZZ_FILES when set (scripts/fuzz.sh points it at a memory file system: a disk
// flushes every rewritten file and slows the run twentyfold), else "symbol-cache" in the
// current directory.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "fuzz_input.h"
#include "refdata/symbol_tbl_mgr.h"

namespace {

std::string CacheFolder() {
  static const std::string folder = [] {
    const char* chosen = std::getenv("OKAPA_FUZZ_FILES");
    if (chosen != nullptr && *chosen != '\0') return std::string(chosen);
    return (std::filesystem::current_path() / "symbol-cache").string();
  }();
  return folder;
}

// What the manager hands on: the cache file of a fresh table and the stock lot sizes.
struct Received {
  std::string path;
  std::string lot_sizes;
};

std::shared_ptr<CSymbolTblMgr> NewManager(Received* received) {
  CSymbolTblMgr::Outputs outputs;
  outputs.table_ready = [received](const std::string& path) { received->path = path; };
  outputs.lot_sizes = [received](const std::string& lot_sizes) {
    received->lot_sizes = lot_sizes;
    return true;
  };
  auto manager = std::make_shared<CSymbolTblMgr>("SESSION", "http://127.0.0.1:9/", outputs);
  manager->SetCacheFolder(CacheFolder());
  return manager;
}

// A cache file holding exactly these bytes, as another run of the library may have left it.
void WriteCacheFile(int table, const std::string& bytes) {
  std::filesystem::create_directories(CacheFolder());
  const char* name = table == CSymbolTblMgr::kStockTable ? "Stock.xml" : "Future.xml";
  std::ofstream out(CacheFolder() + "/" + name, std::ios::binary | std::ios::trunc);
  out << bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const int table = (data[0] & 1) ? CSymbolTblMgr::kFutureTable : CSymbolTblMgr::kStockTable;
  const bool from_cache = (data[0] & 2) != 0;
  Received received;
  std::shared_ptr<CSymbolTblMgr> manager = NewManager(&received);
  if (from_cache) {
    WriteCacheFile(table, okapa::fuzz::Bytes(data + 1, size - 1));
    manager->LoadCacheData(table);
  } else {
    // A reply is a C string once inflated; it is cached before it is parsed.
    const std::string reply = okapa::fuzz::CText(data + 1, size - 1);
    manager->SaveToCacheFile(reply, table);
    if (table == CSymbolTblMgr::kStockTable) {
      manager->ParseStockTable(reply);
    } else {
      manager->ParseFutureTable(reply);
    }
  }
  SymbolRec found;
  manager->FindByID("2330", table, &found);
  manager->FindByTradeID("TXF", &found);
  manager->Stop();
  return 0;
}
