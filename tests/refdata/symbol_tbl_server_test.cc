// The symbol table manager against a real web server: downloads of expired tables, retries,
// and the cache written on the way.

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "refdata/symbol_tbl_mgr.h"
#include "sim/web_server.h"

namespace {

using okapa::sim::WebRequest;
using okapa::sim::WebResponse;
using okapa::sim::WebServer;

// Expiry lies far ahead, so nothing refetches it; only an LT other than 1000 reaches LotSizes,
// which makes 2332 the only entry ("2332=500").
constexpr char kStocks[] =
    "<Result Code='0'><Symbol ExpireTime='20991231-235959'>"
    "<Item ID='2330' Name='A' P='1' U='2' D='3' LT='1000' TDate='20240102'/>"
    "<Item ID='2332' Name='C' P='1' U='2' D='3' LT='500' TDate='20240102'/>"
    "</Symbol></Result>";
// Sent for every request whose p0 is not "1".
constexpr char kFutures[] =
    "<Result Code='0'><Symbol ExpireTime='20991231-235959'>"
    "<Item ID='TXFA4' TradeID='TX01' Name='f' P='' U='' D='' Cost=''/>"
    "</Symbol></Result>";

// A broker's symbol service that records what it was asked and can fail the first requests.
class SymbolService {
 public:
  // If the server cannot start, server_ stays empty, the error text goes into the failed
  // expectation, and Prefix falls back to a loopback port where nothing listens.
  explicit SymbolService(int failures) : failures_left_(failures) {
    std::string error;
    server_ = WebServer::Start([this](const WebRequest& r) { return Answer(r); }, false, &error);
    EXPECT_TRUE(server_) << error;
  }
  std::string Prefix() const { return server_ ? server_->BaseUrl() : "http://127.0.0.1:1/"; }
  // Waits (bounded) for n requests; the request targets so far.
  std::vector<std::string> WaitForRequests(size_t n) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Bounded to 20 seconds so a manager that never sends n requests fails the checks that follow
    // instead of hanging the test.
    cv_.wait_for(lock, std::chrono::seconds(20), [&] { return targets_.size() >= n; });
    return targets_;
  }
  std::vector<std::string> Cookies() {
    std::lock_guard<std::mutex> lock(mutex_);
    return cookies_;
  }

 private:
  // Records the target and the SORL-COOKIE header under the lock and wakes waiters before deciding
  // the reply, so refused requests are counted too; while failures_left_ is positive each request
  // is answered with status 500 and no body.
  WebResponse Answer(const WebRequest& request) {
    WebResponse response;
    std::lock_guard<std::mutex> lock(mutex_);
    targets_.push_back(request.target);
    cookies_.push_back(request.Header("SORL-COOKIE"));
    cv_.notify_all();
    if (failures_left_ > 0) {
      --failures_left_;
      response.status = 500;
      return response;
    }
    response.body = request.Param("p0") == "1" ? kStocks : kFutures;
    return response;
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> targets_;
  std::vector<std::string> cookies_;
  // Requests still to refuse, one less per request until 0.
  int failures_left_;
  std::unique_ptr<WebServer> server_;
};

// Collects the paths the manager's thread passes to table_ready, so a test can wait for a given
// number of them.
class Announced {
 public:
  void Add(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    paths_.push_back(path);
    cv_.notify_all();
  }
  std::vector<std::string> WaitFor(size_t n) {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait_for(lock, std::chrono::seconds(20), [&] { return paths_.size() >= n; });
    return paths_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> paths_;
};

class SymbolTblServerTest : public ::testing::Test {
 protected:
  // The random suffix gives each test its own folder under the working directory, so no cache
  // exists at start and runs share no files.
  SymbolTblServerTest()
      : folder_(std::filesystem::current_path() /
                ("symsrv_" + std::to_string(std::random_device()()))) {}
  ~SymbolTblServerTest() override {
    // Stops the manager first so its thread no longer writes into the folder being removed.
    if (mgr_) mgr_->Stop();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  void Make(const std::string& prefix) {
    CSymbolTblMgr::Outputs outputs;
    outputs.table_ready = [this](const std::string& path) { announced_.Add(path); };
    // Accepts every lot-size text, so no refusal is logged.
    outputs.lot_sizes = [](const std::string&) { return true; };
    mgr_ = std::make_shared<CSymbolTblMgr>("session-key-1", prefix, outputs);
    mgr_->SetCacheFolder(folder_.string());
    mgr_->SetRequestTimeout(5000);
    // A 20 ms tick keeps the retries of the failure test quick.
    mgr_->SetTickInterval(std::chrono::milliseconds(20));
  }
  std::string ReadCache(const char* name) {
    std::ifstream in(folder_ / name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::filesystem::path folder_;
  Announced announced_;
  std::shared_ptr<CSymbolTblMgr> mgr_;
};

// Without caches, Start fetches the stock table (p0=1) and then futures (p0=2), sends the session
// key as SORL-COOKIE, writes each body verbatim to Stock.xml and Future.xml, and announces the
// paths in that order.
TEST_F(SymbolTblServerTest, MissingCachesAreDownloadedCachedAndAnnounced) {
  SymbolService service(0);
  Make(service.Prefix());
  mgr_->Start();
  const std::vector<std::string> paths = announced_.WaitFor(2);
  ASSERT_EQ(2u, paths.size());
  EXPECT_EQ((folder_ / "Stock.xml").string(), paths[0]);
  EXPECT_EQ((folder_ / "Future.xml").string(), paths[1]);
  const std::vector<std::string> targets = service.WaitForRequests(2);
  EXPECT_EQ("/GetSymbolTable.aspx?p0=1", targets.at(0));
  EXPECT_EQ("/GetSymbolTable.aspx?p0=2", targets.at(1));
  EXPECT_EQ("session-key-1", service.Cookies().at(0));
  EXPECT_EQ(kStocks, ReadCache("Stock.xml"));
  EXPECT_EQ(kFutures, ReadCache("Future.xml"));
  EXPECT_EQ("2332=500", mgr_->LotSizes());
}

// Three refused requests plus one success per table make at least 5 requests before both tables
// are announced; the stock table then holds its 2 items.
TEST_F(SymbolTblServerTest, FailedDownloadIsRetriedOnTheNextTick) {
  SymbolService service(3);
  Make(service.Prefix());
  mgr_->Start();
  // Two failing ticks' worth of requests, then both tables arrive.
  const std::vector<std::string> paths = announced_.WaitFor(2);
  EXPECT_EQ(2u, paths.size());
  EXPECT_GE(service.WaitForRequests(5).size(), 5u);
  EXPECT_EQ(2u, mgr_->Count(1));
}

}  // namespace
