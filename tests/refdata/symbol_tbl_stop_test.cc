// Stopping the symbol table manager against the simulator's table service while that service
// holds its replies back: once Stop returns, the manager asks the broker for nothing more,
// changes no table and ends as soon as its last thread does.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "refdata/symbol_tbl_mgr.h"
#include "sim/engine.h"
#include "sim/fixture.h"
#include "sim/web_services.h"

namespace {

using namespace std::chrono_literals;

constexpr char kSymbolPath[] = "/GetSymbolTable.aspx";
constexpr auto kBound = 20s;

// What the manager's outputs saw, and when the manager was destroyed (its outputs go with it).
class Observer {
 public:
  // A token that the outputs hold; its end is the manager's.
  struct Token {
    explicit Token(Observer* o) : observer(o) {}
    ~Token() { observer->Ended(); }
    Observer* observer;
  };

  CSymbolTblMgr::Outputs Outputs() {
    auto token = std::make_shared<Token>(this);
    CSymbolTblMgr::Outputs out;
    out.table_ready = [this, token](const std::string& path) {
      std::lock_guard<std::mutex> lock(mutex_);
      announced_.push_back(path);
    };
    out.lot_sizes = [token](const std::string&) { return true; };
    return out;
  }
  bool WaitForEnd() {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, kBound, [this] { return ended_; });
  }
  size_t Announced() {
    std::lock_guard<std::mutex> lock(mutex_);
    return announced_.size();
  }

 private:
  void Ended() {
    std::lock_guard<std::mutex> lock(mutex_);
    ended_ = true;
    cv_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> announced_;
  bool ended_ = false;
};

class SymbolTblStopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    okapa::sim::Fixture fixture;
    std::string error;
    ASSERT_TRUE(ParseFixture(okapa::sim::BuiltinFixtureText(), &fixture, &error)) << error;
    fixture.service.web = "http";
    engine_ = std::make_unique<okapa::sim::Engine>(std::move(fixture));
    ASSERT_TRUE(engine_->StartWebServices(&error)) << error;
    okapa::sim::WebFault delay;
    delay.kind = okapa::sim::WebFault::Kind::kDelay;
    engine_->web().SetFault(kSymbolPath, delay);
    // No cache: the first tick downloads both tables.
    folder_ = std::filesystem::current_path() /
              ("symstop_" + std::to_string(std::random_device()()));
  }
  void TearDown() override {
    if (engine_) engine_->web().ReleaseDelayed();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  std::shared_ptr<CSymbolTblMgr> Make() {
    auto mgr = std::make_shared<CSymbolTblMgr>(engine_->IssueSessionKey("A123456789"),
                                               engine_->web().BaseUrl(), observer_.Outputs());
    mgr->SetCacheFolder(folder_.string());
    mgr->SetRequestTimeout(60000);
    mgr->SetTickInterval(20ms);
    mgr->SetStopTimeout(50ms);
    return mgr;
  }
  size_t Requests() { return engine_->web().RequestCount(kSymbolPath); }

  std::unique_ptr<okapa::sim::Engine> engine_;
  std::filesystem::path folder_;
  Observer observer_;
};

TEST_F(SymbolTblStopTest, StopDuringTheFirstLoadKeepsTheClockFromStarting) {
  std::shared_ptr<CSymbolTblMgr> mgr = Make();
  // Each Stop comes while the first load of its run is still on its way.
  for (int round = 0; round < 20; ++round) {
    mgr->Start();
    mgr->Stop();
  }
  EXPECT_FALSE(mgr->IsStarted());
  const size_t at_stop = Requests();
  // Whatever was asked before the last Stop may answer now.
  engine_->web().ReleaseDelayed();
  mgr.reset();
  ASSERT_TRUE(observer_.WaitForEnd()) << "the manager still lives: its clock runs";
  EXPECT_EQ(at_stop, Requests());
}

TEST_F(SymbolTblStopTest, DownloadThatOutlastsTheStopBoundChangesNothingAndRestartsNothing) {
  std::shared_ptr<CSymbolTblMgr> mgr = Make();
  mgr->Start();
  // The first tick's download of the stock table waits in the broker.
  ASSERT_TRUE(engine_->web().WaitForDelayed(1, kBound));
  mgr->Stop();  // gives up on the clock's thread after its bound
  const size_t at_stop = Requests();
  EXPECT_EQ(1u, at_stop);
  // The held download now completes on the thread that was left running.
  engine_->web().ReleaseDelayed();
  mgr.reset();
  ASSERT_TRUE(observer_.WaitForEnd()) << "the manager still lives: its clock was restarted";
  EXPECT_EQ(at_stop, Requests());
  EXPECT_EQ(0u, observer_.Announced());
}

}  // namespace
