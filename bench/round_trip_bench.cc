// Figures 1, 3 and 7: calls through the exports against the embedded simulator (a fixture
// whose permits are off), and the resident size they leave behind.
//
// The floors of the round trips are the least such a call can cost: the request document
// handed to another thread and parsed there with pugixml, and the answer document handed back
// and parsed by the caller. The documents are the very ones the simulator answers, made by a
// private engine from the same fixture.

#include <benchmark/benchmark.h>

#include <cstring>
#include <pugixml.hpp>
#include <string>

#include "api/zamo_trade_obj.h"
#include "bench/bench_support.h"
#include "request/ts_request.h"
#include "result/stock_request.h"
#include "sim/engine.h"
#include "sim/fixture.h"
#include "support/settings.h"
#include "zamotrade/zamotrade.h"

namespace {

constexpr char kFixture[] = OKAPA_TEST_DATA "/orders/permit_off.xml";
constexpr char kUser[] = "C323456789";
constexpr char kPassword[] = "okapa1234";
constexpr char kAid[] = "9801-4444444";

// The library started on the fixture with its user logged in, logging into a folder of its
// own; shut down again when the object goes.
class Session {
 public:
  Session() : logs_("okapa_bench_logs") {
    ZamoTradeFini();
    TheTradeObj().StoreLogPath(logs_.path());
    okapa::Settings::Instance().SetErrorBoxes(false);
    long code = 0;
    std::string message;
    started_ = ZamoTradeInit((std::string("sim:") + kFixture).c_str(), code, message) == 1 &&
               ZamoTradeSetEchoType(1, 0) == 1 && ZamoTradeSetEchoType(2, 0) == 1 &&
               ZamoTradeLogin(kUser, kPassword, code, message) == 1;
  }
  ~Session() { ZamoTradeFini(); }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  bool started() const { return started_; }

 private:
  okapa_bench::TempFolder logs_;
  bool started_ = false;
};

// A limit buy far below the market, which rests in the book.
bool PlaceOrder(std::string& answer) {
  return ZamoTradeStock_NewOrder(kAid, 0, 0, 0, 1, "2330", 2, 0, "1", "", 0, 0, "0", answer) == 1 &&
         answer.compare(0, 6, "<rc=1|") == 0;
}

// Field F<n> of the first record of an answer; empty when absent.
std::string FirstRecordField(const std::string& answer, int n) {
  const std::string key = "F" + std::to_string(n) + "=";
  size_t at = answer.find("><");
  if (at == std::string::npos) return std::string();
  at = answer.find(key, at);
  if (at == std::string::npos) return std::string();
  at += key.size();
  return answer.substr(at, answer.find_first_of("|>", at) - at);
}

// The request documents the exports send and the simulator's answers to them.
class Documents {
 public:
  Documents() : engine_(LoadFixture()) {
    std::memset(&account_, 0, sizeof account_);
    std::strcpy(account_.UID, kUser);
    std::strcpy(account_.ID, kAid);
    std::strcpy(account_.LoginUID, kUser);
    account_.Type = 1;
  }
  std::string OrderRequest() {
    CTSRequest request;
    MakeSTKNewOrderReq(&request, 0, 0, 0, 1, "2330", 2, 0, "1", "", 0, 0, "0");
    return Xml(request);
  }
  std::string QueryRequest() {
    CTSRequest request;
    MakeSTKQueryOrderReq(&request, 1);
    return Xml(request);
  }
  std::string QueryOneRequest(const std::string& oid) {
    CTSRequest request;
    MakeSTKQueryOneOrderReq(&request, 0, oid.c_str(), "", 1);
    return Xml(request);
  }
  std::string Answer(const std::string& request) { return engine_.Answer(request); }

 private:
  static okapa::sim::Fixture LoadFixture() {
    okapa::sim::Fixture fixture;
    std::string error;
    okapa::sim::ParseFixture(okapa_bench::ReadFile(kFixture), &fixture, &error);
    return fixture;
  }
  std::string Xml(CTSRequest& request) {
    request.AddAccount(&account_);
    std::string xml;
    request.BuildXML(xml);
    return xml;
  }

  okapa::sim::Engine engine_;
  AccInfo account_;
};

bool Parses(const std::string& text) {
  pugi::xml_document doc;
  return static_cast<bool>(doc.load_buffer(text.data(), text.size()));
}

// Two handoffs and both parses; copy_answer adds one copy of the answer's bytes.
void RunFloor(benchmark::State& state, const std::string& request, const std::string& answer,
              bool copy_answer) {
  okapa_bench::Handoff transport;
  bool ok = true;
  std::string copy;
  const std::function<void()> broker = [&] { ok = Parses(request) && ok; };
  for (auto _ : state) {
    transport.Run(broker);
    ok = Parses(answer) && ok;
    if (copy_answer) copy.assign(answer);
    benchmark::DoNotOptimize(copy.data());
  }
  if (!ok) state.SkipWithError("a document did not parse");
}

void OrderFigure(benchmark::State& state) {
  Session session;
  if (!session.started()) return state.SkipWithError("library did not start");
  std::string answer;
  okapa_bench::CallTimes times;
  for (auto _ : state) {
    if (!times.Time([&] { return PlaceOrder(answer); })) {
      return state.SkipWithError(("order failed: " + answer).c_str());
    }
  }
  times.Report(state);
}

void OrderFloor(benchmark::State& state) {
  Documents docs;
  const std::string request = docs.OrderRequest();
  RunFloor(state, request, docs.Answer(request), false);
}

// A session whose account holds `orders` resting orders.
bool PlaceOrders(long orders) {
  std::string answer;
  for (long i = 0; i < orders; ++i) {
    if (!PlaceOrder(answer)) return false;
  }
  return true;
}

void QueryFigure(benchmark::State& state, long orders) {
  Session session;
  if (!session.started() || !PlaceOrders(orders)) return state.SkipWithError("no orders");
  std::string answer;
  okapa_bench::CallTimes times;
  for (auto _ : state) {
    if (!times.Time([&] { return ZamoTradeStock_QueryOrder(kAid, 1, answer) == 1; })) {
      return state.SkipWithError("query failed");
    }
  }
  times.Report(state);
  const std::string count = "|count=" + std::to_string(orders);
  if (answer.find(count + "|") == std::string::npos && answer.find(count + ">") == std::string::npos) {
    state.SkipWithError(("unexpected answer " + answer.substr(0, 80)).c_str());
  }
}

void QueryFloor(benchmark::State& state, long orders, bool copy_answer) {
  Documents docs;
  const std::string order = docs.OrderRequest();
  for (long i = 0; i < orders; ++i) docs.Answer(order);
  const std::string request = docs.QueryRequest();
  RunFloor(state, request, docs.Answer(request), copy_answer);
}

// Figure 7, orders: the resident size each order and its query leave behind through the
// exports, against what the simulator's own book keeps for the same calls.
void MemoryOrdersFigure(benchmark::State& state) {
  const long orders = okapa_bench::Scaled(100000);
  for (auto _ : state) {
    Session session;
    if (!session.started() || !PlaceOrders(1000)) return state.SkipWithError("no warm-up");
    okapa_bench::TrimHeap();
    const size_t before = okapa_bench::ResidentBytes();
    std::string answer;
    for (long i = 0; i < orders; ++i) {
      if (!PlaceOrder(answer)) return state.SkipWithError("order failed");
      const std::string oid = FirstRecordField(answer, 2);
      if (ZamoTradeStock_QueryOneOrder(kAid, 0, oid.c_str(), "", 1, answer) != 1) {
        return state.SkipWithError("query failed");
      }
    }
    okapa_bench::TrimHeap();
    const double grown = static_cast<double>(okapa_bench::ResidentBytes()) - before;
    state.counters["value"] = grown / orders;
  }
}

void MemoryOrdersFloor(benchmark::State& state) {
  const long orders = okapa_bench::Scaled(100000);
  for (auto _ : state) {
    Documents docs;
    const std::string order = docs.OrderRequest();
    for (long i = 0; i < 1000; ++i) docs.Answer(order);
    const std::string query = docs.QueryOneRequest("1");
    okapa_bench::TrimHeap();
    const size_t before = okapa_bench::ResidentBytes();
    for (long i = 0; i < orders; ++i) {
      docs.Answer(order);
      docs.Answer(query);
    }
    okapa_bench::TrimHeap();
    const double grown = static_cast<double>(okapa_bench::ResidentBytes()) - before;
    state.counters["value"] = grown / orders;
  }
}

// Figure 7, sessions: the resident size after 1,000 log-in/log-out cycles (the figure) and
// after the first 100 (the floor), in MiB.
void MemoryLogins(benchmark::State& state) {
  const long cycles = okapa_bench::Quick() ? 20 : 1000;
  const long warm_up = cycles / 10;
  double after_warm_up = 0;
  double after_all = 0;
  for (auto _ : state) {
    Session session;
    if (!session.started()) return state.SkipWithError("library did not start");
    ZamoTradeLogout(kUser);
    for (long i = 0; i < cycles; ++i) {
      long code = 0;
      std::string message;
      if (ZamoTradeLogin(kUser, kPassword, code, message) != 1) {
        return state.SkipWithError(("login failed: " + message).c_str());
      }
      ZamoTradeLogout(kUser);
      if (i + 1 == warm_up || i + 1 == cycles) {
        okapa_bench::TrimHeap();
        (i + 1 == warm_up ? after_warm_up : after_all) =
            static_cast<double>(okapa_bench::ResidentBytes()) / (1024.0 * 1024.0);
      }
    }
  }
  state.counters["value"] = after_all;
  state.counters["floor"] = after_warm_up;
}

const bool kRegistered = [] {
  using benchmark::RegisterBenchmark;
  // Round trips wait on other threads, so they are timed by the wall clock, which other load
  // on a shared machine disturbs: each runs five times and the table takes the best.
  const int repetitions = okapa_bench::Quick() ? 1 : 5;
  RegisterBenchmark("rt/order/figure", OrderFigure)
      ->Unit(benchmark::kMicrosecond)->UseRealTime()->Repetitions(repetitions);
  RegisterBenchmark("rt/order/floor", OrderFloor)
      ->Unit(benchmark::kMicrosecond)->UseRealTime()->Repetitions(repetitions);
  RegisterBenchmark("rt/query5/figure", QueryFigure, 5L)
      ->Unit(benchmark::kMicrosecond)->UseRealTime()->Repetitions(repetitions);
  RegisterBenchmark("rt/query5/floor", QueryFloor, 5L, false)
      ->Unit(benchmark::kMicrosecond)->UseRealTime()->Repetitions(repetitions);
  const long big = okapa_bench::Scaled(10000);
  RegisterBenchmark("query10k/figure", QueryFigure, big)
      ->Unit(benchmark::kMillisecond)->UseRealTime();
  RegisterBenchmark("query10k/floor", QueryFloor, big, true)
      ->Unit(benchmark::kMillisecond)->UseRealTime();
  RegisterBenchmark("mem/orders/figure", MemoryOrdersFigure)->Iterations(1)->UseRealTime();
  RegisterBenchmark("mem/orders/floor", MemoryOrdersFloor)->Iterations(1)->UseRealTime();
  RegisterBenchmark("mem/logins", MemoryLogins)->Iterations(1)->UseRealTime();
  return true;
}();

}  // namespace
