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

namespace {

using namespace std::chrono_literals;
using okapa::AutoResetEvent;
using okapa_test::kPassword;
using okapa_test::kUserA;

constexpr char kStockAid[] = "9801-1234567";

// On its first query result, releases the object it is advised to and makes a new one,
// advised to itself, in its place; the results after it count what the new object delivers.
class ReplacingSink : public ITradeAppEvents {
 public:
  explicit ReplacingSink(std::unique_ptr<TradeApp>& app) : app_(app) {}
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

  std::atomic<bool> armed{false};
  std::atomic<int> results{0};
  std::atomic<bool> advised{false};
  AutoResetEvent replaced, after;

 private:
  std::unique_ptr<TradeApp>& app_;
};

class TradeAppLifetimeTest : public okapa_test::ExportTest {};

TEST_F(TradeAppLifetimeTest, AHandlerReleasesItsObjectAndMakesAnother) {
  std::unique_ptr<TradeApp> app;
  ReplacingSink sink(app);
  app = std::make_unique<TradeApp>();
  unsigned long cookie = 0;
  ASSERT_EQ(kTradeAppOk, app->Advise(&sink, &cookie));
  long code = 0, ret = 0;
  std::string message;
  ASSERT_EQ(kTradeAppOk, app->Init("", code, message, ret));
  ASSERT_EQ(kTradeAppOk, app->SetEchoType(2, 1));
  ASSERT_EQ(kTradeAppOk, app->Login(kUserA, kPassword, code, message, ret));
  ASSERT_EQ(1, ret) << message;

  std::string answer;
  sink.armed = true;
  ASSERT_EQ(kTradeAppOk, app->Stock_QueryOrder(kStockAid, 1, answer));
  ASSERT_TRUE(sink.replaced.Wait(20s)) << "the handler hung releasing its object";
  // The object made inside the handler receives the library's events from now on.
  ASSERT_TRUE(sink.advised);
  ASSERT_EQ(kTradeAppOk, app->Stock_QueryOrder(kStockAid, 1, answer));
  EXPECT_TRUE(sink.after.Wait(20s));
  ASSERT_EQ(kTradeAppOk, app->Fini());
  app.reset();
}

}  // namespace
