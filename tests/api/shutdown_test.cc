// Shut-down while the library is busy: from a sink's callback, while other threads keep
// calling, and from two threads at once. None of it may hang a customer's program.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "api/api_test_support.h"
#include "api/zamo_trade_obj.h"
#include "support/auto_reset_event.h"
#include "zamotrade/zamotrade.h"

namespace {

using namespace std::chrono_literals;
using okapa::AutoResetEvent;
using okapa_test::kPassword;
using okapa_test::kUserA;
using okapa_test::kUserB;

constexpr char kStockAid[] = "9801-1234567";
// A deadlock lasts for ever; this only has to outlast a slow sanitizer build.
constexpr auto kNoHang = 20s;

// Runs body on a thread of its own and reports when it has returned.
class Returning {
 public:
  explicit Returning(std::function<void()> body)
      : thread_([this, body = std::move(body)] {
          body();
          done_.Set();
        }) {}
  ~Returning() {
    if (thread_.joinable()) thread_.join();
  }
  // False when body has not returned within kNoHang. A thread that hangs cannot be joined, and
  // the library could not be shut down after it either: the program ends here with the failure.
  bool Returned(const char* what) {
    if (done_.Wait(kNoHang)) return true;
    std::fprintf(stderr, "%s did not return within %d s: the library hangs\n", what,
                 static_cast<int>(kNoHang.count()));
    std::fflush(stderr);
    std::_Exit(1);
  }

 private:
  AutoResetEvent done_;
  std::thread thread_;
};

// A sink that, on the first asynchronous query result, waits for the test's word and then
// shuts the library down from inside its own callback.
class ShutsDownFromCallback : public IZamoTradeNotify {
 public:
  int OnNotify(long nEventID, const std::string&) override {
    if (nEventID != 102 || fired_.exchange(true)) return 0;
    entered.Set();
    go.Wait(kNoHang);
    // Gives the other thread time to reach the hub with a call still running; the library
    // must not hang whichever comes first.
    std::this_thread::sleep_for(300ms);
    ZamoTradeFini();
    returned.Set();
    return 0;
  }

  AutoResetEvent entered, go, returned;

 private:
  std::atomic<bool> fired_{false};
};

class ShutDownTest : public okapa_test::ExportTest {
 protected:
  // An asynchronous stock order query, whose result comes as event 102.
  static void QueryAsync() {
    ASSERT_EQ(1, ZamoTradeSetEchoType(2, 1));
    std::string answer;
    ASSERT_EQ(1, ZamoTradeStock_QueryOrder(kStockAid, 1, answer)) << answer;
  }
};

TEST_F(ShutDownTest, FiniTwoWhileASinkShutsDownFromItsCallbackBothReturn) {
  ShutsDownFromCallback sink;
  long code = 0;
  std::string message;
  ASSERT_EQ(1, ZamoTradeInit2("", kUserA, kPassword, code, message, &sink)) << message;
  QueryAsync();
  ASSERT_TRUE(sink.entered.Wait(kNoHang));
  Returning fini2([&] {
    sink.go.Set();
    ZamoTradeFini2(kUserA, &sink);
  });
  EXPECT_TRUE(fini2.Returned("ZamoTradeFini2"));
  EXPECT_TRUE(sink.returned.Wait(kNoHang));
  EXPECT_EQ(0, TheTradeObj().IsInited());
}

TEST_F(ShutDownTest, InitTwoWhileASinkShutsDownFromItsCallbackBothReturn) {
  ShutsDownFromCallback sink;
  okapa_test::EventLog second;
  Start();
  LogIn(kUserA);
  ASSERT_EQ(1, ZamoTradeAddNotify(&sink));
  QueryAsync();
  ASSERT_TRUE(sink.entered.Wait(kNoHang));
  Returning init2([&] {
    sink.go.Set();
    long code = 0;
    std::string message;
    ZamoTradeInit2("", kUserB, kPassword, code, message, &second);
  });
  EXPECT_TRUE(init2.Returned("ZamoTradeInit2"));
  EXPECT_TRUE(sink.returned.Wait(kNoHang));
  ZamoTradeRemoveNotify(&second);
  ZamoTradeRemoveNotify(&sink);
}

TEST_F(ShutDownTest, FiniReturnsWhileOtherThreadsKeepCalling) {
  Start();
  LogIn(kUserA);
  std::atomic<bool> stop{false};
  std::atomic<int> started{0};
  std::atomic<long> refused{0};
  std::vector<std::thread> callers;
  for (int i = 0; i < 4; ++i) {
    callers.emplace_back([&] {
      bool counted = false;
      while (!stop) {
        std::string answer;
        if (ZamoTradeStock_QueryOrder(kStockAid, 0, answer) == 0) ++refused;
        if (!counted) ++started;
        counted = true;
      }
    });
  }
  const auto bound = std::chrono::steady_clock::now() + kNoHang;
  while (started < 4 && std::chrono::steady_clock::now() < bound) std::this_thread::yield();
  ASSERT_EQ(4, started.load());

  AutoResetEvent fini_returned;
  std::thread fini([&] {
    ZamoTradeFini();
    fini_returned.Set();
  });
  // Shut-down must not wait for callers that keep coming: each new call fails at once.
  EXPECT_TRUE(fini_returned.Wait(kNoHang)) << refused.load() << " calls refused meanwhile";
  stop = true;
  for (std::thread& t : callers) t.join();
  fini.join();
  EXPECT_EQ(0, TheTradeObj().IsInited());
  // Calls made after the shut-down began were refused, not run against a going object.
  EXPECT_GT(refused.load(), 0);
}

TEST_F(ShutDownTest, ShutDownsFromASinkAndFromTheProgramAtOnceTakeTurns) {
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    class FiniOnResult : public IZamoTradeNotify {
     public:
      int OnNotify(long nEventID, const std::string&) override {
        if (nEventID != 102 || fired_.exchange(true)) return 0;
        entered.Set();
        ZamoTradeFini();
        returned.Set();
        return 0;
      }
      AutoResetEvent entered, returned;

     private:
      std::atomic<bool> fired_{false};
    } sink;
    Start();
    LogIn(kUserA);
    ASSERT_EQ(1, ZamoTradeAddNotify(&sink));
    QueryAsync();
    ASSERT_TRUE(sink.entered.Wait(kNoHang));
    Returning program([] { ZamoTradeFini(); });
    EXPECT_TRUE(program.Returned("ZamoTradeFini"));
    EXPECT_TRUE(sink.returned.Wait(kNoHang));
    ZamoTradeRemoveNotify(&sink);
    EXPECT_EQ(0, TheTradeObj().IsInited());
  }
  // Whatever order they ran in, the library starts again.
  Start();
  EXPECT_EQ(1, TheTradeObj().IsInited());
}

}  // namespace
