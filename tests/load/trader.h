#pragma once
// One thread of the load test: a customer of its own who places, changes, cancels and queries
// orders in the three markets, in whichever echo mode the library is in at each call (the
// traders switch it for everyone as they go), and keeps the book its answers describe.
// Everything it finds wrong is reported as a test failure, and it stops at the first.

#include <chrono>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "load/load_events.h"
#include "sim/order_book.h"

namespace okapa_load {

struct LoadSettings {
  int threads = 8;
  long calls = 40000;              // export calls of all threads, echo switches not counted
  double rate = 0;                 // export calls a second of all threads; 0: as fast as they go
  std::chrono::seconds bound{60};  // the longest wait for any one event
};

// An order as the answers describe it.
struct ModelOrder {
  okapa::sim::Market market = okapa::sim::Market::kStock;
  std::string aid;
  std::string oid;
  std::string order_no;
  int quantity = 0;
  int open = 0;
  int matched = 0;
  int cancelled = 0;
  int legs = 1;
  bool working() const { return open > 0; }
  okapa::sim::OrderState state() const;
};

class Trader {
 public:
  Trader(int index, const LoadSettings& settings, LoadEvents* events);

  // Logs in and connects; false (reported) on failure.
  bool Start();
  // Prices the trader's symbols and trades until it has made `calls` export calls, then
  // queries its lists once more and collects what is owed.
  void Run(long calls);

  const std::string& uid() const { return uid_; }
  const std::string& aid(okapa::sim::Market market) const;
  const std::vector<ModelOrder>& orders() const { return orders_; }
  long calls() const { return calls_; }
  long async_calls() const { return async_calls_; }
  long echo_switches() const { return echo_switches_; }
  bool failed() const { return failed_; }

 private:
  enum class Kind { kOrder = 1, kQuery = 2, kMix = 3 };
  using Export = std::function<int(std::string& answer)>;
  using Check = std::function<void(const Answer& answer)>;
  struct Deferred {
    std::string cookie;
    Kind kind;
    std::string what;
    Check check;
  };

  // Makes a call and gives its result: the answer, or the event of an asynchronous call.
  bool Now(Kind kind, const std::string& what, const Export& call, Answer* result);
  // Makes a call whose result is checked now when synchronous, at the next Collect otherwise.
  void Later(Kind kind, const std::string& what, const Export& call, Check check);
  void Collect();
  // Calls the export, paced and sometimes after switching the echo mode of its kind; true
  // with *async set when the export answered 1.
  bool Invoke(Kind kind, const std::string& what, const Export& call, std::string* answer,
              Answer* parsed, bool* async);
  bool TakeResult(Kind kind, const std::string& what, const std::string& cookie, Answer* result);
  void Pace();
  void Fail(const std::string& what, const std::string& detail);
  bool Expect(bool condition, const std::string& what, const std::string& detail);
  int Random(int below) { return std::uniform_int_distribution<int>(0, below - 1)(rng_); }

  // What one Taiwan market does to an order; the two markets share one cycle.
  struct OrderOps {
    bool (Trader::*place)(ModelOrder* order);
    bool (Trader::*reduce)(ModelOrder& order);
    bool (Trader::*reprice)(ModelOrder& order, bool at_market);
    bool (Trader::*cancel)(ModelOrder& order);
  };
  void TaiwanCycle(okapa::sim::Market market, const OrderOps& ops);
  void StockCycle();
  void FuturesCycle();
  void HongKongCycle();
  // Operations on one order; each answers false after a failure.
  bool PlaceStock(ModelOrder* order);
  bool StockReduce(ModelOrder& order);
  bool StockReprice(ModelOrder& order, bool at_market);
  bool StockCancel(ModelOrder& order);
  bool PlaceFutures(ModelOrder* order);
  bool FuturesReduce(ModelOrder& order);
  bool FuturesReprice(ModelOrder& order, bool at_market);
  bool FuturesCancel(ModelOrder& order);
  bool PlaceHongKong(ModelOrder* order);
  bool HongKongSetOpen(ModelOrder& order, int open);
  // Checks an answer that describes a change of order against the model after it.
  bool CheckChange(const Answer& answer, const ModelOrder& order, const std::string& what);
  bool CheckCancel(const Answer& answer, ModelOrder& order, const std::string& what);
  bool CheckReprice(const Answer& answer, ModelOrder& order, bool at_market, int filled_state,
                    const std::string& what);
  void QueryOne(const ModelOrder& order);
  void QueryLists(okapa::sim::Market market);
  static bool ListRound(long round);
  // Moves a symbol's reference price through the simulator's query API; crossing working
  // orders of the trader fill.
  bool SetPrice(okapa::sim::Market market, const std::string& symbol, int price);
  bool Sweep(okapa::sim::Market market);

  std::vector<ModelOrder> OrdersOf(okapa::sim::Market market) const;
  int FillRecords(okapa::sim::Market market) const;
  int64_t Net(okapa::sim::Market market) const;

  const int index_;
  const LoadSettings settings_;
  LoadEvents* events_;
  std::mt19937 rng_;
  std::string uid_;
  std::string stock_aid_, futures_aid_, hk_aid_;
  std::string stock_symbol_, futures_symbol_, leg2_symbol_, hk_symbol_;
  std::vector<ModelOrder> orders_;
  std::vector<Deferred> deferred_;
  long calls_ = 0;
  long async_calls_ = 0;
  long echo_switches_ = 0;
  long cycles_ = 0;
  bool failed_ = false;
  std::chrono::steady_clock::time_point started_;
};

}  // namespace okapa_load
