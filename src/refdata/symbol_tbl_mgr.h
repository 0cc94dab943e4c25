#pragma once
// The broker's two symbol tables (stocks, futures and options): loaded from a cache beside
// the running program, downloaded again whenever they expire, written back to the cache.
// Each fresh table is announced with the path of its cache file, and the stock lot sizes
// are handed to the transport.

#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/xml.h"
#include "refdata/timer_thread.h"

class CHttpClient;

// One table entry, its texts exactly as the document gives them. Stocks: ID, ID, Name, P,
// U, D, LT, TDate. Futures and options: ID, TradeID, Name, P, U, D, Cost, "".
struct SymbolRec {
  std::string text[8];
};

// Create it with std::make_shared: its timer thread co-owns it. Thread-safe.
class CSymbolTblMgr : public CTimerThread::Owner,
                      public std::enable_shared_from_this<CSymbolTblMgr> {
 public:
  static constexpr int kStockTable = 1;
  static constexpr int kFutureTable = 2;

  // Where the manager's results go. table_ready receives the cache file's path of a table
  // just parsed; lot_sizes receives the whole lot-size text and answers false when the
  // transport cannot take it (the library is not started).
  struct Outputs {
    std::function<void(const std::string& path)> table_ready;
    std::function<bool(const std::string& lot_sizes)> lot_sizes;
  };

  // session_key is sent with every request (a secret: never logged); server is the web
  // services' prefix, ending with '/'.
  CSymbolTblMgr(const std::string& session_key, const std::string& server, Outputs outputs);
  ~CSymbolTblMgr() override;
  CSymbolTblMgr(const CSymbolTblMgr&) = delete;
  CSymbolTblMgr& operator=(const CSymbolTblMgr&) = delete;

  // Runs the first load once, on a thread of its own; it then starts the refresh clock.
  void Start();
  // Stops the clock, clears both tables and allows a new Start. Once it returns, nothing of
  // this run starts the clock or changes the tables again: a first load still to come does
  // nothing, and a download in hand is dropped when it ends. It waits for a first load or the
  // caching of a download in hand (local work only); the clock's thread it waits for at most
  // the stop time-out, then leaves it to end on its own.
  void Stop();

  int OnTimerStart() override { return 0; }
  int OnTimerTick() override { return OnTick(); }
  int OnTimerEnd() override { return 0; }
  // Checks both tables and downloads the expired ones; the next check comes a minute later.
  int OnTick();

  // Fetches a table (ids 1 and 2 only) into text; 1 on success.
  int Download(int id, std::string& text);
  // Downloads, caches and parses a table; 1 when the download succeeded.
  int Refresh(int id);
  // Reads and parses a table's cache file; 1 on success.
  int LoadCacheData(int id);
  void SaveToCacheFile(const std::string& text, int id);
  // Makes sure the cache folder exists; 0 when the program's folder is unknown.
  int ChkCacheDirPath();
  // 1 (and the refresh flag set) when the table's expiry has passed.
  int IsExpired(int id);
  void ClearTable(int id);
  // "YYYYMMDD-HHMMSS" as local time; any other length gives now plus 10 seconds.
  static int64_t ParseExpireTime(const std::string& text);
  int ParseStockTable(const std::string& text);
  int ParseFutureTable(const std::string& text);

  // Read-only views for callers and tests.
  size_t Count(int id) const;
  bool FindByID(const std::string& id, int table, SymbolRec* out) const;
  bool FindByTradeID(const std::string& trade_id, SymbolRec* out) const;
  int64_t Expiry(int id) const;
  bool NeedsRefresh(int id) const;
  std::string LotSizes() const;
  bool IsStarted() const { return not_started_ == 0; }

  // The cache folder; beside the running program unless a test chooses another.
  std::string CacheFolder() const;
  void SetCacheFolder(const std::string& folder);
  // Settings of the clock; tests shorten them.
  void SetTickInterval(std::chrono::milliseconds interval) { tick_interval_ = interval; }
  void SetRequestTimeout(uint32_t timeout_ms) { request_timeout_ms_ = timeout_ms; }
  void SetStopTimeout(std::chrono::milliseconds timeout);

  // How many managers this process has made so far (for diagnostics and tests).
  static uint64_t CreatedCount();

 private:
  // Runs for Start's run number `run`; does nothing once that run was stopped.
  void FirstLoad(bool start_timer, uint64_t run);
  std::string CachePath(int id) const;
  bool Stopped();
  // Fills a table from the Item nodes of a parsed document (see the definition).
  int FillTable(int id, const std::string& text);
  // The same from the document's symbol node, whose ExpireTime is expire.
  int FillItems(int id, const okapa::platform::XmlNode& symbol, const std::string& expire);
  // REQUIRES: lock_ held.
  void ClearTableLocked(int id);
  void SetExpiry(int id, int64_t when);
  void SetRefresh(int id, bool refresh);
  static int Index(int id) { return id == kStockTable ? 0 : 1; }

  std::atomic<int> not_started_{1};
  mutable std::mutex lock_;
  int64_t expiry_[2];
  bool refresh_[2] = {false, false};
  // Items by ID, one map per table (stock, then futures and options); futures items by
  // TradeID too.
  std::unordered_map<std::string, SymbolRec*> by_id_[2];
  std::unordered_map<std::string, SymbolRec*> by_trade_id_;
  std::vector<std::unique_ptr<SymbolRec>> stocks_;
  std::vector<std::unique_ptr<SymbolRec>> futures_;
  std::string lot_sizes_;
  std::string cache_folder_;  // empty: beside the running program

  const std::string server_;
  Outputs outputs_;
  std::unique_ptr<CHttpClient> client_;  // used by the clock's thread alone

  // Serialises Start and Stop; guards first_load_.
  std::mutex start_stop_mutex_;
  // Guards the run state and every start of the clock. Held for a whole first load and while
  // a download is cached and parsed, never across the network.
  std::mutex run_mutex_;
  enum class RunState { kNeverStarted, kRunning, kStopped };
  RunState run_state_ = RunState::kNeverStarted;
  uint64_t run_ = 0;  // raised by every Start
  // Started only under run_mutex_ while running; stopped only by Stop (or the destructor).
  CTimerThread timer_;
  std::thread first_load_;
  std::chrono::milliseconds tick_interval_{60000};
  uint32_t request_timeout_ms_ = 120000;
};
