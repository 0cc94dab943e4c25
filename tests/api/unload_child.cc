// A customer's program that leaves without shutting the library down: it logs in, connects,
// keeps a synchronous query in flight on another thread, places asynchronous orders and
// queries, and returns from main while their results are still arriving. It links the
// shipped module and uses only its exports. Exit status 0 means it got that far and the
// process then ended normally; any other status names the step that failed.
//
// Usage: unload_child LOG_FOLDER

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

#include "zamotrade/zamotrade.h"

namespace {

constexpr char kUser[] = "A123456789";
constexpr char kPassword[] = "okapa1234";
constexpr char kStockAid[] = "9801-1234567";
constexpr int kRounds = 20;

class EventCounter : public IZamoTradeNotify {
 public:
  int OnNotify(long, const std::string&) override {
    ++count_;
    return 0;
  }

 private:
  std::atomic<long> count_{0};
};

// A sink must outlive every delivery, and deliveries may still come while the program's own
// statics are destroyed; so this one never is.
union SinkStorage {
  EventCounter sink;
  SinkStorage() : sink() {}
  ~SinkStorage() {}
};
SinkStorage g_storage;

bool Accepted(const std::string& answer) { return answer.rfind("<rc=1", 0) == 0; }

int Fail(int step, const std::string& detail) {
  std::fprintf(stderr, "step %d failed: %s\n", step, detail.c_str());
  return step;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Fail(1, "no log folder given");
  std::string text;
  if (ZamoTradeSetLogPath(argv[1], text) != 1) return Fail(2, text);
  long code = 0;
  if (ZamoTradeInit("", code, text) != 1) return Fail(3, text);
  if (ZamoTradeAddNotify(&g_storage.sink) != 1) return Fail(4, "AddNotify");
  if (ZamoTradeLogin(kUser, kPassword, code, text) != 1) return Fail(5, text);
  if (ZamoTradeConnect(kUser) != 1) return Fail(6, "Connect");
  // Orders answer with a cookie and report later; futures queries wait for their answer.
  if (ZamoTradeSetEchoType(1, 1) != 1 || ZamoTradeSetEchoType(3, 0) != 1) {
    return Fail(7, "SetEchoType");
  }
  // Runs synchronous queries until the process ends, so one is always in flight.
  std::thread([] {
    std::string answer;
    for (;;) ZamoTradeFutOpt_QueryOrder("F0201-7654321", 0, 1, answer);
  }).detach();
  for (int i = 0; i < kRounds; ++i) {
    std::string answer;
    if (ZamoTradeStock_NewOrder(kStockAid, 0, 0, 0, 1, "2330", 1000, 0, "210", "", 0, 0, "0",
                                answer) != 1 ||
        !Accepted(answer)) {
      return Fail(8, answer);
    }
    if (ZamoTradeStock_QueryOrder(kStockAid, 1, answer) != 1 || !Accepted(answer)) {
      return Fail(9, answer);
    }
  }
  return 0;
}
