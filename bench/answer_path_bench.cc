// Figure 2: a stock order-list result document of N records read by the typed result class and
// written as output text, against parsing the same document with pugixml and copying its bytes
// once. Both report a cost per record, which should not grow with N.

#include <benchmark/benchmark.h>

#include <cstring>
#include <pugixml.hpp>
#include <string>

#include "bench/bench_support.h"
#include "request/ts_request.h"
#include "result/account_key.h"
#include "result/result_fields.h"
#include "result/result_stock.h"

namespace {

constexpr int kCmdStock = 2;
constexpr int kSubCmdQueryOrders = 11;

// The one account the records belong to, so that account keys are looked up as in the library.
class OneAccount : public okapa::IAccountDirectory {
 public:
  OneAccount() {
    std::memset(&account_, 0, sizeof account_);
    std::strcpy(account_.UID, "C323456789");
    std::strcpy(account_.ID, "9801-4444444");
    std::strcpy(account_.LoginUID, "C323456789");
    account_.Type = 1;
  }
  void VisitAccounts(const std::function<bool(const AccInfo&)>& visit) override { visit(account_); }
  const AccInfo& account() const { return account_; }

 private:
  AccInfo account_;
};

void AnswerFigure(benchmark::State& state, long n) {
  const std::string doc = okapa_bench::OrderListDocument(n);
  OneAccount directory;
  okapa::SetAccountDirectory(&directory);
  std::string out;
  for (auto _ : state) {
    CTSRequest request;
    request.AddAccount(&directory.account());
    request.m_nCmd = kCmdStock;
    request.m_nSubCmd = kSubCmdQueryOrders;
    if (!request.ParseResult(doc.c_str())) state.SkipWithError("document refused");
    okapa::FormatResult<CResultQueryOrder>(request, out);
    benchmark::DoNotOptimize(out.data());
  }
  okapa::SetAccountDirectory(nullptr);
  if (out.compare(0, 6, "<rc=1|") != 0) state.SkipWithError(("unexpected answer " + out.substr(0, 60)).c_str());
  state.counters["items"] = static_cast<double>(n);
}

void AnswerFloor(benchmark::State& state, long n) {
  const std::string doc = okapa_bench::OrderListDocument(n);
  std::string out;
  for (auto _ : state) {
    pugi::xml_document parsed;
    if (!parsed.load_buffer(doc.data(), doc.size())) state.SkipWithError("document refused");
    out.assign(doc.data(), doc.size());
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["items"] = static_cast<double>(n);
}

const bool kRegistered = [] {
  for (long n : {100L, 1000L, 10000L, 100000L}) {
    if (okapa_bench::Quick() && n > 1000) break;
    const std::string name = "answer/" + std::to_string(n);
    benchmark::RegisterBenchmark((name + "/figure").c_str(), AnswerFigure, n)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((name + "/floor").c_str(), AnswerFloor, n)
        ->Unit(benchmark::kMillisecond);
  }
  return true;
}();

}  // namespace
