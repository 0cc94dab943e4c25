// Figures 1, 3 and 7: calls through the exports against the embedded simulator (a fixture
// whose permits are off), and the resident size they leave behind.
//
// The floors of the round trips are the least such a call can cost: the request document
// handed to another thread and parsed there with pugixml, and the answer document handed back
// and parsed by the caller. The documents are the very ones the simulator answers, made by a
// private engine from the same fixture.

#include <benchmark/benchmark.h>

#include <pugixml.hpp>
#include <string>

#include "bench/bench_support.h"
#include "bench/order_documents.h"
#include "zamotrade/zamotrade.h"

namespace {

constexpr const char* kUser = okapa_bench::kOrderUser;
constexpr const char* kPassword = okapa_bench::kOrderPassword;
constexpr const char* kAid = okapa_bench::kOrderAid;

using Session = okapa_bench::OrderSession;
using okapa_bench::PlaceOrder;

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

using Documents = okapa_bench::OrderDocuments;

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
  const std::string answer = docs.Answer(request);
  if (!Documents::Placed(answer)) return state.SkipWithError(("order refused: " + answer).c_str());
  RunFloor(state, request, answer, false);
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
  for (long i = 0; i < orders; ++i) {
    if (!Documents::Placed(docs.Answer(order))) return state.SkipWithError("order refused");
  }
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
