// TradeApp objects made and released inside an event handler, as script engines and VBA do
// ("Set app = Nothing" in OnDataResponse): nothing may hang or touch a released object.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "api/api_test_support.h"
#include "support/auto_reset_event.h"
#include "zamotrade/trade_app.h"
#include "zamotrade/zamotrade.h"

namespace {

using namespace std::chrono_literals;
using okapa::AutoResetEvent;
using okapa_test::kPassword;
using okapa_test::kUserA;

constexpr char kStockAid[] = "9801-1234567";

// Owns a TradeApp advised to itself. On its first query result once armed, it releases that
// object and makes a new one, advised to itself, in its place; the results after it count what
// the new object delivers. The test makes its calls through the exports, which act on the same
// session, so that only the handler touches the object once armed.
class ReplacingSink : public ITradeAppEvents {
 public:
  ReplacingSink() : app_(std::make_unique<TradeApp>()) {
    unsigned long cookie = 0;
    advised = app_->Advise(this, &cookie) == kTradeAppOk;
  }
  void OnDataResponse(long nEventID, const std::string&) override {
    if (nEventID != 102 || !armed) return;
    if (++results == 1) {
      app_.reset();
      app_ = std::make_unique<TradeApp>();
      unsigned long cookie = 0;
      advised = app_->Advise(this, &cookie) == kTradeAppOk;
      replaced.Set();
    } else {
      after.Set();
    }
  }
  TradeApp& App() { return *app_; }

  std::atomic<bool> armed{false};
  std::atomic<int> results{0};
  std::atomic<bool> advised{false};
  AutoResetEvent replaced, after;

 private:
  std::unique_ptr<TradeApp> app_;
};

class TradeAppLifetimeTest : public okapa_test::ExportTest {};

TEST_F(TradeAppLifetimeTest, AHandlerReleasesItsObjectAndMakesAnother) {
  ReplacingSink sink;
  ASSERT_TRUE(sink.advised);
  long code = 0, ret = 0;
  std::string message;
  ASSERT_EQ(kTradeAppOk, sink.App().Init("", code, message, ret));
  ASSERT_EQ(kTradeAppOk, sink.App().Login(kUserA, kPassword, code, message, ret));
  ASSERT_EQ(1, ret) << message;
  ASSERT_EQ(1, ZamoTradeSetEchoType(2, 1));

  std::string answer;
  sink.armed = true;
  ASSERT_EQ(1, ZamoTradeStock_QueryOrder(kStockAid, 1, answer));
  ASSERT_TRUE(sink.replaced.Wait(20s)) << "the handler hung releasing its object";
  // The object made inside the handler receives the library's events from now on.
  ASSERT_TRUE(sink.advised);
  ASSERT_EQ(1, ZamoTradeStock_QueryOrder(kStockAid, 1, answer));
  EXPECT_TRUE(sink.after.Wait(20s));
  ZamoTradeFini();
}

}  // namespace
