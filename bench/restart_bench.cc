// The time from a server's restart to the library being whole again: the library logged in
// and joined over tcp:// to a server in this process on a state folder, the server stopped
// and a new one started on the same folder and port, and pushes the library missed
// journaled by the new server before the library is back. Measured from the new server's
// Start to the library's event 1 (connected 1) of the stock message server, and to the last
// missed push delivered (the figure), against the goal of 2 s with the default backoff. The
// server stays down for 1 s (the library retries after 50 ms, then 100, 200...) or for 3 s,
// long enough for the library's retries to reach their 1 s cap. A server back within a few
// milliseconds is not measured: the library is back before the engine has taken a hundred
// orders, so nothing would be replayed.
//
// The missed pushes are the reports of orders the new server's engine takes straight after
// its Start, before the library reconnects: the library only knows the server went away and
// retries on its backoff, so it cannot be held off for them; a run where it came back before
// they were all made is not a replay and is done again. The figure therefore includes where
// the restart fell in the library's backoff, which is what a customer sees.

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "api/zamo_trade_obj.h"
#include "apps/okapa-sim/state/server_state.h"
#include "bench/bench_support.h"
#include "bench/order_documents.h"
#include "sim_server.h"
#include "support/settings.h"
#include "zamotrade/zamotrade.h"

namespace {

using Clock = std::chrono::steady_clock;
using okapa::simserver::SimServer;

constexpr char kFixture[] = OKAPA_TEST_DATA "/net/no_permit_fixture.xml";
constexpr char kUser[] = "A123456789";
constexpr char kAid[] = "9801-1234567";
constexpr std::chrono::seconds kBound(10);
constexpr int kAttempts = 5;

// The library's event 1 texts of the stock message server and its instant reports (event
// 100), with the time of the latest of each.
class Tally : public IZamoTradeNotify {
 public:
  int OnNotify(long id, const std::string& text) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (id == 1 && text == "1,1") {
      ++connected_;
      connected_at_ = Clock::now();
    } else if (id == 1 && text == "1,0") {
      ++lost_;
    } else if (id == 100) {
      ++reports_;
      report_at_ = Clock::now();
    }
    changed_.notify_all();
    return 0;
  }
  bool WaitConnected(int n) { return Wait([&] { return connected_ >= n; }); }
  bool WaitLost(int n) { return Wait([&] { return lost_ >= n; }); }
  bool WaitReports(long n) { return Wait([&] { return reports_ >= n; }); }
  long reports() {
    std::lock_guard<std::mutex> lock(mutex_);
    return reports_;
  }
  Clock::time_point connected_at() {
    std::lock_guard<std::mutex> lock(mutex_);
    return connected_at_;
  }
  Clock::time_point report_at() {
    std::lock_guard<std::mutex> lock(mutex_);
    return report_at_;
  }

 private:
  template <typename Ready>
  bool Wait(Ready ready) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kBound, ready);
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  int connected_ = 0, lost_ = 0;
  long reports_ = 0;
  Clock::time_point connected_at_, report_at_;
};

// A server on the fixture and the state folder, listening on port (0: any); null with *error.
std::unique_ptr<SimServer> StartServer(const std::string& folder, unsigned short port,
                                       Clock::time_point* started, std::string* error) {
  okapa::sim::Fixture fixture;
  if (!okapa::simserver::LoadServerFixture(kFixture, &fixture, error)) return nullptr;
  auto state = okapa::sim::state::ServerState::Open(folder, error);
  if (!state) return nullptr;
  auto server = std::make_unique<SimServer>(std::move(fixture), std::move(state));
  okapa::simserver::ServerOptions options;
  options.listen.port = port;
  *started = Clock::now();
  if (!server->Start(options, error)) return nullptr;
  return server;
}

unsigned short PortOf(const std::string& address) {
  return static_cast<unsigned short>(std::stoi(address.substr(address.rfind(':') + 1)));
}

// The library's session over tcp:// with the stock message server joined; shut down with the
// object.
class JoinedSession {
 public:
  JoinedSession(const std::string& address, Tally* tally) : logs_("okapa_bench_logs") {
    ZamoTradeFini();
    TheTradeObj().StoreLogPath(logs_.path());
    okapa::Settings::Instance().SetErrorBoxes(false);
    long code = 0;
    std::string message;
    joined_ = ZamoTradeInit(("tcp://" + address).c_str(), code, message) == 1 &&
              ZamoTradeAddNotify(tally) == 1 &&
              ZamoTradeLogin(kUser, "okapa1234", code, message) == 1 &&
              ZamoTradeConnect(kUser) == 1 && tally->WaitConnected(1);
    tally_ = tally;
  }
  ~JoinedSession() {
    ZamoTradeRemoveNotify(tally_);
    ZamoTradeFini();
  }
  JoinedSession(const JoinedSession&) = delete;
  JoinedSession& operator=(const JoinedSession&) = delete;
  bool joined() const { return joined_; }

 private:
  okapa_bench::TempFolder logs_;
  Tally* tally_ = nullptr;
  bool joined_ = false;
};

double MillisBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

void Restart(benchmark::State& state, long down_ms) {
  const std::chrono::milliseconds down(down_ms);
  const long pushes = okapa_bench::Quick() ? 5 : 100;
  okapa_bench::TempFolder folder("okapa_bench_restart");
  okapa_bench::OrderDocuments docs(kFixture, kUser, kAid);
  const std::string order = docs.OrderRequest();
  for (auto _ : state) {
    std::string error;
    Clock::time_point started;
    std::unique_ptr<SimServer> server = StartServer(folder.path(), 0, &started, &error);
    if (!server) return state.SkipWithError(("server: " + error).c_str());
    const unsigned short port = PortOf(server->listen_address());
    Tally tally;
    JoinedSession session(server->listen_address(), &tally);
    if (!session.joined()) return state.SkipWithError("the library did not join");
    for (int attempt = 1;; ++attempt) {
      if (attempt > kAttempts) {
        return state.SkipWithError("the library came back before the missed pushes were made");
      }
      server.reset();  // Stop: the library loses the server
      if (!tally.WaitLost(attempt)) return state.SkipWithError("the loss was not reported");
      const long before = tally.reports();
      std::this_thread::sleep_for(down);  // the server's downtime, not a wait for an event
      server = StartServer(folder.path(), port, &started, &error);
      if (!server) return state.SkipWithError(("restart: " + error).c_str());
      for (long i = 0; i < pushes; ++i) server->engine().Answer(order);
      const Clock::time_point placed = Clock::now();
      if (server->connection_count() != 0) continue;  // some pushes may have gone live
      if (!tally.WaitConnected(attempt + 1) || !tally.WaitReports(before + pushes)) {
        return state.SkipWithError("the library did not come back whole");
      }
      state.counters["shown_connected"] = MillisBetween(started, tally.connected_at());
      state.counters["value"] = MillisBetween(started, tally.report_at());
      state.counters["attempts"] = attempt;
      state.counters["placed_ms"] = MillisBetween(started, placed);
      break;
    }
  }
}

const bool kRegistered = [] {
  benchmark::RegisterBenchmark("net/restart/1000", Restart, 1000L)->Iterations(1)->UseRealTime();
  if (!okapa_bench::Quick()) {
    benchmark::RegisterBenchmark("net/restart/3000", Restart, 3000L)->Iterations(1)->UseRealTime();
  }
  return true;
}();

}  // namespace
