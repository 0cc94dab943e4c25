/*
 * Keeps two symbol tables, stocks and futures, loaded from a cache file at start and fetched again
 * from the server once their expiry passes. Start runs FirstLoad on a thread. FirstLoad reads both
 * caches, marks a missing or expired table and starts timer_. Each OnTick refreshes the tables
 * that have expired: it downloads, saves to the cache, parses, and restarts the clock. FillItems
 * builds the owning vectors and lookup maps under lock_, then reports lot sizes and the cache path
 * through outputs_. run_mutex_, run_state_ and run_ tie each load to one Start, so work outlasting
 * a Stop changes nothing. The thread and the timer hold shared_ptrs to the manager; without shared
 * ownership the first load runs on the caller's thread and no clock starts.
 */
#include "refdata/symbol_tbl_mgr.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string_view>

#include "platform/local_time.h"
#include "platform/system.h"
#include "platform/xml.h"
#include "refdata/http_client.h"
#include "support/log.h"
#include "support/text_util.h"
#include "support/xml_doc.h"

namespace {

using okapa::platform::XmlNode;
using okapa::platform::XmlNodeList;

// A stock item's ID fills both field 0 and field 1. Stock records therefore carry the ID where
// futures records carry the TradeID. Field 7 of a futures record is never read.
constexpr const char* kStockAttrs[8] = {"ID", "ID", "Name", "P", "U", "D", "LT", "TDate"};
constexpr const char* kFutureAttrs[8] = {"ID", "TradeID", "Name", "P", "U", "D", "Cost", nullptr};
// Field 6 is LT in a stock record and Cost in a futures record; only stock loads read it as a lot
// size.
constexpr int kLotSizeField = 6;
constexpr int kBoardLot = 1000;

// Seconds since 1970 of a local time; -1 (long past) when it cannot be converted.
int64_t LocalSecondsOr(const std::tm& tm) {
  int64_t seconds = -1;
  okapa::platform::LocalSeconds(tm, &seconds);
  return seconds;
}

// Now, in the expiry's seconds.
int64_t Now() { return static_cast<int64_t>(std::time(nullptr)); }

// The expiry of a table never loaded: long past.
int64_t LongAgo() {
  // 1 January 1970, 23:59:59 local time. Any current time is later, so IsExpired answers 1 until a
  // table sets its own expiry.
  std::tm tm{};
  tm.tm_year = 70;
  tm.tm_mday = 1;
  tm.tm_hour = 23;
  tm.tm_min = 59;
  tm.tm_sec = 59;
  tm.tm_isdst = -1;
  return LocalSecondsOr(tm);
}

// Any id other than the stock table's gives Future.xml.
const char* FileNameOf(int id) { return id == CSymbolTblMgr::kStockTable ? "Stock.xml" : "Future.xml"; }

// The Symbol node of a symbol document whose Result has Code 0; a null node otherwise.
XmlNode SymbolNode(const CXmlDoc& doc, const char* no_data_message) {
  XmlNode result = doc.root().SelectSingle("/Result");
  if (result.IsNull()) {
    g_Log(okapa::kLogError).Write("%s", no_data_message);
    return XmlNode();
  }
  long code = -1;
  try {
    // A missing or unconvertible Code, or any Code other than 0, gives a null node without a log
    // line.
    if (!GetXmlAttrInt(result, "Code", &code) || code != 0) return XmlNode();
  } catch (...) {
    return XmlNode();
  }
  return doc.root().SelectSingle("/Result/Symbol");
}

std::atomic<uint64_t> g_managers_made{0};

}  // namespace

CSymbolTblMgr::CSymbolTblMgr(const std::string& session_key, const std::string& server,
                             Outputs outputs)
    : server_(server), outputs_(std::move(outputs)), client_(std::make_unique<CHttpClient>()) {
  // Counted once for each manager ever built, whether or not it is started.
  ++g_managers_made;
  // Both tables start expired, so a table without a usable cache is downloaded on the first tick.
  expiry_[0] = expiry_[1] = LongAgo();
  client_->Open();
  // Both headers go with every request: the session key, and gzip, which lets the server compress
  // replies that HttpRequest then inflates.
  client_->AddHeader("SORL-COOKIE", session_key);
  client_->AddHeader("Accept-Encoding", "gzip");
}

CSymbolTblMgr::~CSymbolTblMgr() {
  Stop();
  client_->Close();
}

uint64_t CSymbolTblMgr::CreatedCount() { return g_managers_made.load(); }

void CSymbolTblMgr::SetStopTimeout(std::chrono::milliseconds timeout) {
  std::lock_guard<std::mutex> serial(start_stop_mutex_);
  timer_.SetStopTimeout(timeout);
}

void CSymbolTblMgr::Start() {
  std::lock_guard<std::mutex> serial(start_stop_mutex_);
  uint64_t run = 0;
  {
    std::lock_guard<std::mutex> lock(run_mutex_);
    // A second Start while running does nothing.
    if (run_state_ == RunState::kRunning) return;
    run_state_ = RunState::kRunning;
    // The run number marks this Start. A FirstLoad from an earlier Start that wakes after a Stop
    // and a new Start sees another number and ends.
    run = ++run_;
  }
  try {
    std::shared_ptr<CSymbolTblMgr> self = shared_from_this();
    // The thread holds self, so the manager lives at least until the first load ends.
    first_load_ = std::thread([self, run] { self->FirstLoad(true, run); });
  } catch (const std::exception&) {
    // Without a thread of its own the first load runs here, and without a clock.
    FirstLoad(false, run);
  }
}

void CSymbolTblMgr::Stop() {
  std::lock_guard<std::mutex> serial(start_stop_mutex_);
  {
    std::lock_guard<std::mutex> lock(run_mutex_);
    // Set under run_mutex_. FirstLoad holds that lock for its whole load, so Stop waits for one in
    // progress, and any FirstLoad or Refresh that locks afterwards changes nothing.
    run_state_ = RunState::kStopped;
  }
  // From here nothing starts the clock again, so Stop alone touches it.
  timer_.Stop();
  // A first load still to come finds the run stopped and ends; it co-owns this object, so
  // it is let go rather than waited for.
  if (first_load_.joinable()) first_load_.detach();
  // Tables are cleared but expiries are kept.
  ClearTable(kStockTable);
  ClearTable(kFutureTable);
  not_started_ = 1;
}

void CSymbolTblMgr::FirstLoad(bool start_timer, uint64_t run) {
  std::lock_guard<std::mutex> lock(run_mutex_);
  if (run_state_ != RunState::kRunning || run_ != run) return;
  g_Log(okapa::kLogInfo).Write("CSymbolTblMgr First Cache Check & Load");
  for (int id : {kStockTable, kFutureTable}) {
    // A table whose cache failed keeps its long-past expiry, so the next tick downloads it.
    if (!LoadCacheData(id) || IsExpired(id) == 1) SetRefresh(id, true);
  }
  // The first tick comes 100 ms after loading; OnTick then switches to tick_interval_.
  timer_.SetInterval(std::chrono::milliseconds(100));
  if (start_timer) {
    try {
      timer_.Start(shared_from_this());
    } catch (const std::exception&) {
    }
  }
  not_started_ = 0;
}

int CSymbolTblMgr::OnTick() {
  timer_.SetInterval(tick_interval_);
  for (int id : {kStockTable, kFutureTable}) {
    // A Stop that came during the previous download ends the tick: nothing more is asked.
    if (Stopped()) return -1;
    // IsExpired also records the table's refresh flag.
    if (IsExpired(id) == 1) Refresh(id);
  }
  return 0;
}

bool CSymbolTblMgr::Stopped() {
  std::lock_guard<std::mutex> lock(run_mutex_);
  return run_state_ == RunState::kStopped;
}

int CSymbolTblMgr::Download(int id, std::string& text) {
  if (id != kStockTable && id != kFutureTable) return 0;
  // The URL is the server prefix followed by "GetSymbolTable.aspx?p0=" and the table id.
  const std::string url = server_ + "GetSymbolTable.aspx?p0=" + std::to_string(id);
  std::unique_ptr<char[]> data;
  uint32_t length = 0;
  std::string error;
  if (!HttpRequest(client_.get(), url, &data, &length, &error, request_timeout_ms_)) {
    g_Log(okapa::kLogError).Write("Failed! %s Get %s", error.c_str(), url.c_str());
    return 0;
  }
  if (!data || length == 0) {
    g_Log(okapa::kLogInfo).Write("No Data %s", url.c_str());
    return 0;
  }
  text = data.get();
  return 1;
}

int CSymbolTblMgr::Refresh(int id) {
  std::string text;
  // A failed download leaves the expiry as it was, so the next tick tries again.
  if (!Download(id, text)) return 0;
  std::lock_guard<std::mutex> lock(run_mutex_);
  // A download that outlasted a Stop belongs to a run that is over: it changes nothing, and
  // above all does not start the clock again.
  if (run_state_ == RunState::kStopped) return 1;
  // The reply is cached before it is parsed, so a refused table is on disk all the same.
  SaveToCacheFile(text, id);
  if (id == kStockTable) {
    ParseStockTable(text);
  } else {
    ParseFutureTable(text);
  }
  try {
    // The clock is started again after each accepted download.
    timer_.Start(shared_from_this());
  } catch (const std::exception&) {
  }
  return 1;
}

std::string CSymbolTblMgr::CacheFolder() const {
  {
    std::lock_guard<std::mutex> guard(lock_);
    // The lock covers only reading the set folder; the platform default is asked for outside it.
    if (!cache_folder_.empty()) return cache_folder_;
  }
  return okapa::platform::DefaultCacheFolder();
}

void CSymbolTblMgr::SetCacheFolder(const std::string& folder) {
  std::lock_guard<std::mutex> guard(lock_);
  cache_folder_ = folder;
}

std::string CSymbolTblMgr::CachePath(int id) const {
  const std::string folder = CacheFolder();
  // With no folder the path is empty, which FillItems checks before table_ready. ChkCacheDirPath
  // refuses an empty folder before any file is opened.
  if (folder.empty()) return std::string();
  return folder + okapa::platform::PathSeparator() + FileNameOf(id);
}

int CSymbolTblMgr::ChkCacheDirPath() {
  try {
    const std::string folder = CacheFolder();
    if (folder.empty()) {
      g_Log(okapa::kLogError).Write("CSymbolTblMgr::GetModuleFileName failed (%d)", 0);
      return 0;
    }
    std::error_code ignored;
    // A folder that cannot be made shows up as a cache that cannot be read or written; the
    // user hears of it once, since a log folder in the same place may be unwritable too.
    if (!std::filesystem::is_directory(folder, ignored)) {
      std::error_code made;
      std::filesystem::create_directories(folder, made);
      if (made) {
        g_Log(okapa::kLogError).Write("CSymbolTblMgr cannot make %s: %s", folder.c_str(),
                                      made.message().c_str());
        static std::atomic<bool> told{false};
        if (!told.exchange(true)) {
          std::fprintf(stderr, "okapa: cannot make the symbol table folder %s: %s\n",
                       folder.c_str(), made.message().c_str());
        }
      }
    }
    return 1;
  } catch (...) {
    g_Log(okapa::kLogError).Write("CSymbolTblMgr::ChkCacheDirPath failed");
    return 0;
  }
}

void CSymbolTblMgr::SaveToCacheFile(const std::string& text, int id) {
  try {
    if (!ChkCacheDirPath()) return;
    // trunc replaces the previous cache file of this table.
    std::ofstream out(CachePath(id), std::ios::out | std::ios::trunc);
    out << text;
    out.close();
    // close flushes the stream; checking fail afterwards catches write errors, which then reach
    // the log through the handler.
    if (out.fail()) throw std::ios_base::failure("write");
  } catch (...) {
    g_Log(okapa::kLogError).Write("CSymbolTblMgr::SaveToCacheFile failed");
  }
}

int CSymbolTblMgr::LoadCacheData(int id) {
  if (!ChkCacheDirPath()) return 0;
  const std::string path = CachePath(id);
  std::ifstream in(path, std::ios::in | std::ios::binary);
  if (!in) {
    g_Log(okapa::kLogInfo).Write("TblID:%d Cache not found in %s", id, path.c_str());
    return 0;
  }
  // The file is read as lines joined without their line feeds.
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  text.erase(std::remove(text.begin(), text.end(), '\n'), text.end());
  CXmlDoc doc;
  if (!doc.LoadXML(text.c_str())) {
    g_Log(okapa::kLogInfo).Write("TblID:%d Cache data ParseXML error", id);
    return 0;
  }
  XmlNode symbol = SymbolNode(doc, "CSymbolTblMgr::LoadCacheData() Load XML no data node.");
  if (symbol.IsNull()) return 0;
  std::string expire;
  GetXmlAttr(symbol, "ExpireTime", expire);
  // The expiry is set even when the items turn out to be empty and the old table stays.
  SetExpiry(id, ParseExpireTime(expire));
  FillItems(id, symbol, expire);
  g_Log(okapa::kLogInfo).Write("Load TblID:%d cache success, Expire=%s", id, expire.c_str());
  return 1;
}

int CSymbolTblMgr::IsExpired(int id) {
  if (id != kStockTable && id != kFutureTable) return 0;
  std::lock_guard<std::mutex> guard(lock_);
  // An expiry of -1, from a time that could not be converted, always counts as expired.
  const bool expired = Now() >= expiry_[Index(id)];
  refresh_[Index(id)] = expired;
  return expired ? 1 : 0;
}

int64_t CSymbolTblMgr::ParseExpireTime(const std::string& text) {
  std::vector<unsigned> parts;
  // Only a 15-character text is split, split at '-' into a date number and a time number. The date
  // number gives the year as d / 10000, the month from its middle two digits and the day from its
  // last two. A time of 153045 gives 15:30:45; the seconds are taken mod 60.
  if (text.size() == 15) SplitIntList(text, parts, '-');
  // A text without both numbers is treated as one of the wrong length.
  if (parts.size() < 2) return Now() + 10;
  const unsigned d = parts[0], t = parts[1];
  std::tm tm{};
  tm.tm_year = static_cast<int>(d / 10000) - 1900;
  tm.tm_mon = static_cast<int>((d % 10000) / 100) - 1;
  tm.tm_mday = static_cast<int>(d % 100);
  tm.tm_hour = static_cast<int>(t / 10000);
  tm.tm_min = static_cast<int>((t % 10000) / 100);
  tm.tm_sec = static_cast<int>((t % 100) % 60);
  tm.tm_isdst = -1;
  return LocalSecondsOr(tm);
}

int CSymbolTblMgr::ParseStockTable(const std::string& text) { return FillTable(kStockTable, text); }

int CSymbolTblMgr::ParseFutureTable(const std::string& text) { return FillTable(kFutureTable, text); }

// Both parsers log the same text for a document without a Result node.
int CSymbolTblMgr::FillTable(int id, const std::string& text) {
  CXmlDoc doc;
  if (!doc.LoadXML(text.c_str())) return 0;
  XmlNode symbol = SymbolNode(doc, "CSymbolTblMgr::ParseSymbolFuture() Load XML no data node.");
  if (symbol.IsNull()) return 0;
  std::string expire;
  GetXmlAttr(symbol, "ExpireTime", expire);
  SetExpiry(id, ParseExpireTime(expire));
  return FillItems(id, symbol, expire);
}

namespace {

// The texts of an item's attributes, each into every field that names it.
void ReadItem(const XmlNode& item, const char* const (&names)[8], SymbolRec& rec) {
  item.ForEachAttribute([&names, &rec](std::string_view name, std::string_view value) {
    for (int f = 0; f < 8; ++f) {
      if (names[f] != nullptr && name == names[f]) rec.text[f].assign(value);
    }
  });
}

}  // namespace

int CSymbolTblMgr::FillItems(int id, const XmlNode& symbol, const std::string& expire) {
  const XmlNodeList items = symbol.SelectAll("Item");
  // With no items the old table stays and 1 is returned, though the caller has already set the new
  // expiry.
  if (items.Length() == 0) return 1;

  const bool stock = id == kStockTable;
  // ClearTable takes lock_ itself, so it runs before the guard below.
  ClearTable(id);
  int count = 0;
  std::string lot_sizes;
  {
    std::lock_guard<std::mutex> guard(lock_);
    auto& by_id = by_id_[Index(id)];
    by_id.reserve(items.Length());
    if (!stock) by_trade_id_.reserve(items.Length());
    for (size_t i = 0; i < items.Length(); ++i) {
      const XmlNode item = items.Item(i);
      auto rec = std::make_unique<SymbolRec>();
      ReadItem(item, stock ? kStockAttrs : kFutureAttrs, *rec);
      const std::string& id_key = rec->text[0];
      if (stock) {
        // With a repeated stock ID the first record wins; the later one is freed at the end of the
        // pass.
        if (by_id.count(id_key) != 0) continue;
        // The pointer is taken before the move; moving a unique_ptr keeps the address, so the map
        // stays valid.
        by_id[id_key] = rec.get();
        // atoi gives 0 for an empty or non-numeric LT, so such items are listed too. Entries read
        // "ID=LT" joined by '|', as in "A=500|B=2000".
        if (std::atoi(rec->text[kLotSizeField].c_str()) != kBoardLot) {
          if (!lot_sizes_.empty()) lot_sizes_ += "|";
          lot_sizes_ += rec->text[0] + "=" + rec->text[kLotSizeField];
        }
        stocks_.push_back(std::move(rec));
        ++count;
        continue;
      }
      // A futures item is found by its ID and by its TradeID; a TradeID seen before now
      // leads to this item's record.
      SymbolRec* same_id = nullptr;
      auto found = by_id.find(id_key);
      if (found == by_id.end()) {
        same_id = rec.get();
        by_id[id_key] = same_id;
        // count grows once for each new ID and once for each new TradeID, so one futures item can
        // count twice.
        ++count;
      } else {
        same_id = found->second;
      }
      const std::string& trade_key = rec->text[1];
      auto trade = by_trade_id_.find(trade_key);
      if (trade == by_trade_id_.end()) {
        // The copy makes futures_ own the TradeID entry separately, which is why Count for futures
        // can exceed the number of IDs.
        auto copy = std::make_unique<SymbolRec>(*rec);
        by_trade_id_[trade_key] = copy.get();
        futures_.push_back(std::move(copy));
        ++count;
      } else {
        trade->second = same_id;
      }
      // rec is kept only when it became its ID's record; otherwise it is freed when the pass ends.
      if (same_id == rec.get()) futures_.push_back(std::move(rec));
    }
    // Copied under the lock so that the callback below runs without lock_ held.
    lot_sizes = lot_sizes_;
  }
  if (stock && !lot_sizes.empty()) {
    // A missing callback is logged the same way as one that refused the data.
    if (!outputs_.lot_sizes || !outputs_.lot_sizes(lot_sizes)) {
      g_Log(okapa::kLogError).Write("Set LotSize Error, Data=%s", lot_sizes.c_str());
    }
  }
  g_Log(okapa::kLogInfo)
      .Write(stock ? "Load Stock Tbl cache count=%d ExpireTime=%s"
                   : "Load Future cache count=%d ExpireTime=%s",
             count, expire.c_str());
  const std::string path = CachePath(id);
  // table_ready gets the cache path whether the table came from the cache or from a download,
  // which is saved first.
  if (!path.empty() && outputs_.table_ready) outputs_.table_ready(path);
  return 1;
}

void CSymbolTblMgr::ClearTable(int id) {
  std::lock_guard<std::mutex> guard(lock_);
  ClearTableLocked(id);
}

void CSymbolTblMgr::ClearTableLocked(int id) {
  if (id == kStockTable) {
    by_id_[Index(id)].clear();
    stocks_.clear();
    // The refresh flag is cleared with the table.
    refresh_[0] = false;
  } else if (id == kFutureTable) {
    by_id_[Index(id)].clear();
    by_trade_id_.clear();
    futures_.clear();
    refresh_[1] = false;
  }
}

void CSymbolTblMgr::SetExpiry(int id, int64_t when) {
  std::lock_guard<std::mutex> guard(lock_);
  expiry_[Index(id)] = when;
}

void CSymbolTblMgr::SetRefresh(int id, bool refresh) {
  std::lock_guard<std::mutex> guard(lock_);
  refresh_[Index(id)] = refresh;
}

size_t CSymbolTblMgr::Count(int id) const {
  std::lock_guard<std::mutex> guard(lock_);
  // Any id other than the stock table's counts futures_, including the TradeID copies.
  return id == kStockTable ? stocks_.size() : futures_.size();
}

bool CSymbolTblMgr::FindByID(const std::string& id, int table, SymbolRec* out) const {
  std::lock_guard<std::mutex> guard(lock_);
  if (table != kStockTable && table != kFutureTable) return false;
  const auto& by_id = by_id_[Index(table)];
  auto it = by_id.find(id);
  if (it == by_id.end()) return false;
  *out = *it->second;
  return true;
}

bool CSymbolTblMgr::FindByTradeID(const std::string& trade_id, SymbolRec* out) const {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = by_trade_id_.find(trade_id);
  if (it == by_trade_id_.end()) return false;
  *out = *it->second;
  return true;
}

int64_t CSymbolTblMgr::Expiry(int id) const {
  std::lock_guard<std::mutex> guard(lock_);
  return expiry_[Index(id)];
}

bool CSymbolTblMgr::NeedsRefresh(int id) const {
  std::lock_guard<std::mutex> guard(lock_);
  return refresh_[Index(id)];
}

std::string CSymbolTblMgr::LotSizes() const {
  std::lock_guard<std::mutex> guard(lock_);
  return lot_sizes_;
}
