/*
 * Unit tests for CSymbolTblMgr with no reachable broker: the fixture aims the manager at a
 * loopback port where nothing listens and gives it a folder of its own for caches, while
 * Announcements records what the manager hands its table_ready and lot_sizes outputs. Most tests
 * call ParseStockTable or ParseFutureTable directly and inspect Count, FindByID, FindByTradeID,
 * LotSizes and Expiry. Others check ParseExpireTime's conversion to local time, cache saving and
 * loading with broken files, and a Start from fresh caches that must load both tables without a
 * download.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "platform/local_time.h"
#include "refdata/symbol_tbl_mgr.h"
#include "result/log_capture.h"

namespace {

// What a manager announced, for tests to wait on.
class Announcements {
 public:
  // Both callbacks lock mutex_ because the manager may call them from its own thread; lot_sizes
  // answers with accept_lot_sizes_, which decides whether the manager logs a refusal.
  CSymbolTblMgr::Outputs Outputs() {
    CSymbolTblMgr::Outputs out;
    out.table_ready = [this](const std::string& path) {
      std::lock_guard<std::mutex> lock(mutex_);
      paths_.push_back(path);
      cv_.notify_all();
    };
    out.lot_sizes = [this](const std::string& text) {
      std::lock_guard<std::mutex> lock(mutex_);
      lot_sizes_.push_back(text);
      return accept_lot_sizes_;
    };
    return out;
  }
  // Waits (bounded) until n tables were announced; the paths so far.
  std::vector<std::string> WaitForTables(size_t n) {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait_for(lock, std::chrono::seconds(20), [&] { return paths_.size() >= n; });
    return paths_;
  }
  std::vector<std::string> LotSizes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lot_sizes_;
  }
  // Not locked, so it is set before any parse runs.
  void RefuseLotSizes() { accept_lot_sizes_ = false; }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> paths_;
  std::vector<std::string> lot_sizes_;
  bool accept_lot_sizes_ = true;
};

class SymbolTblTest : public ::testing::Test {
 protected:
  SymbolTblTest() {
    folder_ = std::filesystem::current_path() /
              ("symtbl_" + std::to_string(std::random_device()()));
    // Nothing listens at this address, so any download fails and logs a request error, which the
    // Start test checks never appears.
    mgr_ = std::make_shared<CSymbolTblMgr>("key", "http://127.0.0.1:1/", events_.Outputs());
    mgr_->SetCacheFolder(folder_.string());
    mgr_->SetRequestTimeout(2000);
  }
  // Stops the manager before its cache folder is removed.
  ~SymbolTblTest() override {
    mgr_->Stop();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  void WriteCache(const char* name, const std::string& text) {
    std::filesystem::create_directories(folder_);
    std::ofstream(folder_ / name, std::ios::binary) << text;
  }

  std::filesystem::path folder_;
  Announcements events_;
  std::shared_ptr<CSymbolTblMgr> mgr_;
};

// Expected epoch seconds for a local date and time; tm_isdst of -1 lets the conversion decide
// daylight saving, and a failed conversion fails the test and returns -1.
int64_t LocalTime(int y, int mo, int d, int h, int mi, int s) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  tm.tm_isdst = -1;
  int64_t seconds = -1;
  EXPECT_TRUE(okapa::platform::LocalSeconds(tm, &seconds));
  return seconds;
}

TEST(SymbolTblParseExpireTime, FifteenCharactersGiveLocalTime) {
  // The text is YYYYMMDD-hhmmss, read as local time.
  EXPECT_EQ(LocalTime(2024, 1, 31, 23, 59, 59), CSymbolTblMgr::ParseExpireTime("20240131-235959"));
  EXPECT_EQ(LocalTime(2024, 1, 31, 23, 59, 15), CSymbolTblMgr::ParseExpireTime("20240131-235975"))
      << "a seconds field of 75 gives 15 seconds";
  // Empty, too short, too long, or with no dash after the date (the last case has 15 characters),
  // the result falls back to ten seconds from now, checked between two reads of the clock.
  for (const char* odd : {"", "20240131-23595", "20240131-2359599", "202401312359599"}) {
    SCOPED_TRACE(odd);
    const std::time_t before = std::time(nullptr);
    const int64_t got = CSymbolTblMgr::ParseExpireTime(odd);
    EXPECT_GE(got, before + 10);
    EXPECT_LE(got, std::time(nullptr) + 10);
  }
}

// ID 2332 appears twice and only the first (Name C, LT 500) is kept, giving 3 records; 2331's
// empty LT still yields "2331=", while 2330 with 1000 is left out.
constexpr char kStocks[] =
    "<Result Code='0'><Symbol ExpireTime='20991231-235959'>"
    "<Item ID='2330' Name='A' P='1' U='2' D='3' LT='1000' TDate='20240102'/>"
    "<Item ID='2331' Name='B' P='1' U='2' D='3' LT='' TDate='20240102'/>"
    "<Item ID='2332' Name='C' P='1' U='2' D='3' LT='500' TDate='20240102'/>"
    "<Item ID='2332' Name='C2' P='1' U='2' D='3' LT='100' TDate='20240102'/>"
    "</Symbol></Result>";

TEST_F(SymbolTblTest, StockTableKeepsFirstOfEachIdAndCollectsOddLotSizes) {
  ASSERT_EQ(1, mgr_->ParseStockTable(kStocks));
  EXPECT_EQ(3u, mgr_->Count(1));
  SymbolRec rec;
  ASSERT_TRUE(mgr_->FindByID("2332", 1, &rec));
  // Fields sit in text by position: 1 the ID, 2 the Name, 6 the LT value.
  EXPECT_EQ("C", rec.text[2]);
  EXPECT_EQ("2332", rec.text[1]);
  EXPECT_EQ("500", rec.text[6]);
  EXPECT_EQ("2331=|2332=500", mgr_->LotSizes());
  EXPECT_EQ(std::vector<std::string>{"2331=|2332=500"}, events_.LotSizes());
  EXPECT_EQ(LocalTime(2099, 12, 31, 23, 59, 59), mgr_->Expiry(1));
  // A second parse replaces the table and appends to the lot sizes.
  ASSERT_EQ(1, mgr_->ParseStockTable(kStocks));
  EXPECT_EQ(3u, mgr_->Count(1));
  EXPECT_EQ("2331=|2332=500|2331=|2332=500", mgr_->LotSizes());
  const std::string stock_path = (folder_ / "Stock.xml").string();
  // Each successful parse announces the Stock.xml path once.
  EXPECT_EQ((std::vector<std::string>{stock_path, stock_path}), events_.WaitForTables(2));
}

TEST_F(SymbolTblTest, LotSizesTheTransportRefusesAreLogged) {
  okapa::LogCapture log;
  events_.RefuseLotSizes();
  ASSERT_EQ(1, mgr_->ParseStockTable(kStocks));
  // The refused lot-size text appears in full in the logged error.
  EXPECT_EQ(1, log.Count(okapa::kLogError, "Set LotSize Error, Data=2331=|2332=500"));
}

// Both items share TradeID TX01; the later item takes the TradeID entry while each keeps its own
// ID entry, so Count(2) is 2 + 1 = 3, and Cost lands in text[6].
TEST_F(SymbolTblTest, FutureTradeIdLeadsToTheLatestItem) {
  ASSERT_EQ(1, mgr_->ParseFutureTable(
                   "<Result Code='0'><Symbol ExpireTime='20991231-235959'>"
                   "<Item ID='TXFA4' TradeID='TX01' Name='first' P='' U='' D='' Cost='9'/>"
                   "<Item ID='TXFB4' TradeID='TX01' Name='second' P='' U='' D='' Cost='8'/>"
                   "</Symbol></Result>"));
  SymbolRec rec;
  ASSERT_TRUE(mgr_->FindByTradeID("TX01", &rec));
  EXPECT_EQ("second", rec.text[2]);
  ASSERT_TRUE(mgr_->FindByID("TXFA4", 2, &rec));
  EXPECT_EQ("first", rec.text[2]);
  EXPECT_EQ("9", rec.text[6]);
  EXPECT_EQ("", rec.text[7]);
  EXPECT_FALSE(mgr_->FindByID("TXFA4", 1, &rec)) << "tables do not share keys";
  EXPECT_EQ(3u, mgr_->Count(2)) << "two ID records and one TradeID record";
  EXPECT_TRUE(mgr_->LotSizes().empty());
  // Clears the ID and TradeID entries alike.
  mgr_->ClearTable(2);
  EXPECT_EQ(0u, mgr_->Count(2));
  EXPECT_FALSE(mgr_->FindByTradeID("TX01", &rec));
}

TEST_F(SymbolTblTest, RefusedDocumentsChangeNothing) {
  okapa::LogCapture log;
  ASSERT_EQ(1, mgr_->ParseStockTable(kStocks));
  const char* refused[] = {
      "not xml",
      "<Other/>",
      "<Result Code='1'><Symbol ExpireTime='20991231-235959'><Item ID='1'/></Symbol></Result>",
      "<Result Code='0'/>",
  };
  // Each refused document answers 0 and leaves the 3 stock records in place; of them, only one
  // logs the no-data-node error, under the ParseSymbolFuture name.
  for (const char* text : refused) EXPECT_EQ(0, mgr_->ParseStockTable(text)) << text;
  EXPECT_EQ(1, log.Count(okapa::kLogError,
                         "CSymbolTblMgr::ParseSymbolFuture() Load XML no data node."));
  // A document without items answers 1 and keeps the table.
  EXPECT_EQ(1, mgr_->ParseStockTable(
                   "<Result Code='0'><Symbol ExpireTime='20991231-235959'/></Result>"));
  EXPECT_EQ(3u, mgr_->Count(1));
}

// A table never loaded counts as expired and needs refreshing; after a parse with an expiry in
// 2099 it needs neither. Table 3 reports not expired, and Download answers 0 for it.
TEST_F(SymbolTblTest, ExpiryDecidesRefresh) {
  EXPECT_EQ(1, mgr_->IsExpired(1)) << "a table never loaded is expired";
  EXPECT_TRUE(mgr_->NeedsRefresh(1));
  ASSERT_EQ(1, mgr_->ParseStockTable(kStocks));
  EXPECT_EQ(0, mgr_->IsExpired(1));
  EXPECT_FALSE(mgr_->NeedsRefresh(1));
  EXPECT_EQ(0, mgr_->IsExpired(3));
  std::string text;
  EXPECT_EQ(0, mgr_->Download(3, text)) << "only tables 1 and 2 are ever fetched";
}

// A missing cache answers 0 with an info line; a saved table reloads with its expiry logged,
// truncated XML logs a parse error at info level, and another root element logs the no-data-node
// error.
TEST_F(SymbolTblTest, CacheRoundTripAndBrokenCaches) {
  okapa::LogCapture log;
  EXPECT_EQ(0, mgr_->LoadCacheData(1));
  EXPECT_EQ(1, log.Count(okapa::kLogInfo,
                         "TblID:1 Cache not found in " + (folder_ / "Stock.xml").string()));
  mgr_->SaveToCacheFile(kStocks, 1);
  ASSERT_EQ(1, mgr_->LoadCacheData(1));
  EXPECT_EQ(3u, mgr_->Count(1));
  EXPECT_EQ(1, log.Count(okapa::kLogInfo, "Load TblID:1 cache success, Expire=20991231-235959"));

  WriteCache("Future.xml", "<Result Code='0'><Symbol ExpireTime='2099");
  EXPECT_EQ(0, mgr_->LoadCacheData(2));
  EXPECT_EQ(1, log.Count(okapa::kLogInfo, "TblID:2 Cache data ParseXML error"));
  WriteCache("Future.xml", "<Nothing/>");
  EXPECT_EQ(0, mgr_->LoadCacheData(2));
  EXPECT_EQ(1, log.Count(okapa::kLogError, "CSymbolTblMgr::LoadCacheData() Load XML no data node."));
}

TEST_F(SymbolTblTest, FirstLoadFromFreshCachesAnnouncesEachTableOnce) {
  WriteCache("Stock.xml", kStocks);
  // The newlines between elements do not stop the cache from loading.
  WriteCache("Future.xml",
             "<Result Code='0'>\n<Symbol ExpireTime='20991231-235959'>\n"
             "<Item ID='TXFA4' TradeID='TX01' Name='f' P='' U='' D='' Cost=''/>\n"
             "</Symbol>\n</Result>\n");
  okapa::LogCapture log;
  mgr_->Start();
  // Fresh caches are loaded on Start and announced stock first, then futures, once each; no
  // download is tried because neither table has expired.
  const std::vector<std::string> paths = events_.WaitForTables(2);
  EXPECT_EQ((std::vector<std::string>{(folder_ / "Stock.xml").string(),
                                      (folder_ / "Future.xml").string()}),
            paths);
  mgr_->Stop();
  // Stop drops the records but keeps each expiry, so neither table needs refreshing even though
  // Count is 0.
  EXPECT_FALSE(mgr_->NeedsRefresh(1));
  EXPECT_FALSE(mgr_->NeedsRefresh(2));
  EXPECT_EQ(0, log.Count(okapa::kLogError,
                         "Failed! Request error! Timeout=2000 Get "
                         "http://127.0.0.1:1/GetSymbolTable.aspx?p0=1"));
  EXPECT_EQ(0u, mgr_->Count(1)) << "stop clears the tables";
  EXPECT_FALSE(mgr_->IsStarted());
}

}  // namespace
