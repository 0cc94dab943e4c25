// Eight customers trade at once, each on a thread of its own, in every market and in both echo
// modes, with their pushes connected; then the library's answers, events and pushes are held
// against the simulator's book, and nothing may be left pending.
//
// Settings (environment): OKAPA_LOAD_CALLS, the export calls of one run (40000);
// OKAPA_LOAD_RATE, calls a second in all (0: as fast as they go). The soak repeats runs for
// OKAPA_SOAK_MINUTES minutes, each of OKAPA_SOAK_ROUND_CALLS calls (12000) at
// OKAPA_LOAD_RATE (400 unless given), and is skipped without that setting.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/api_test_support.h"
#include "api/zamo_trade_obj.h"
#include "component_state.h"
#include "core/ts_object.h"
#include "load/load_events.h"
#include "load/trader.h"
#include "sim_channel.h"
#include "zamotrade/zamotrade.h"

namespace {

using okapa::sim::Market;
using okapa::sim::Order;
using okapa_load::LoadEvents;
using okapa_load::LoadSettings;
using okapa_load::ModelOrder;
using okapa_load::OrderPushes;
using okapa_load::Trader;

constexpr Market kMarkets[] = {Market::kStock, Market::kFutures, Market::kHongKong};

double Setting(const char* name, double fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? std::atof(text) : fallback;
}

// Lets the traders start trading together, once every one has logged in: a login while
// another trader switches the echo mode would deliver its own queries as events.
class StartLine {
 public:
  explicit StartLine(int count) : waiting_(count) {}
  void ArriveAndWait() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (--waiting_ == 0) cv_.notify_all();
    cv_.wait(lock, [this] { return waiting_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int waiting_;
};

// What the book says each order's pushes must be: a report and a change notice per event
// (placing, each change, each fill), a fill message per leg of each fill.
struct Expected {
  std::map<std::string, OrderPushes> by_order;
  std::map<std::string, int> list_notices;     // one per order placed
  std::map<std::string, int> account_notices;  // one per fill
};

struct RunTotals {
  long calls = 0;
  long async_calls = 0;
  long echo_switches = 0;
  size_t orders = 0;
  double seconds = 0;
};

class LoadTest : public okapa_test::ExportTest {
 protected:
  // One session: start-up, the traders' run, the checks, shut-down.
  void RunSession(const LoadSettings& settings, RunTotals* totals) {
    LoadEvents events(settings.bound);
    // On every way out, before the recorder goes: nothing may be delivered to it any more.
    struct Ending {
      LoadEvents* events;
      ~Ending() {
        ZamoTradeRemoveNotify(events);
        ZamoTradeFini();
      }
    } ending{&events};
    Start("sim:" + std::string(OKAPA_TEST_DATA) + "/load/load_fixture.xml");
    for (int type = 1; type <= 3; ++type) ASSERT_EQ(1, ZamoTradeSetEchoType(type, 0));
    ASSERT_EQ(1, ZamoTradeAddNotify(&events));

    std::vector<std::unique_ptr<Trader>> traders;
    for (int i = 0; i < settings.threads; ++i) {
      traders.push_back(std::make_unique<Trader>(i, settings, &events));
    }
    const long share = (settings.calls + settings.threads - 1) / settings.threads;
    StartLine line(settings.threads);
    const auto began = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (auto& trader : traders) {
      threads.emplace_back([&line, &trader, share] {
        const bool started = trader->Start();
        line.ArriveAndWait();
        if (started) trader->Run(share);
      });
    }
    for (std::thread& thread : threads) thread.join();
    totals->seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    for (const auto& trader : traders) {
      ASSERT_FALSE(trader->failed()) << trader->uid();
      totals->calls += trader->calls();
      totals->async_calls += trader->async_calls();
      totals->echo_switches += trader->echo_switches();
      totals->orders += trader->orders().size();
    }
    EXPECT_GE(totals->calls, settings.calls);

    CheckAgainstBook(traders, events);
  }

  static std::shared_ptr<okapa::sim::Engine> Engine() {
    auto channel = std::dynamic_pointer_cast<okapa::quorobj::SimChannel>(
        okapa::quorobj::ComponentState::Get().channel());
    return channel ? channel->engine() : nullptr;
  }

  // Every order the answers describe is in the book as they describe it, and no other; the
  // pushes the book implies all arrived, once; every asynchronous result was taken by its
  // call; nothing is pending.
  void CheckAgainstBook(const std::vector<std::unique_ptr<Trader>>& traders, LoadEvents& events) {
    std::shared_ptr<okapa::sim::Engine> engine = Engine();
    ASSERT_NE(nullptr, engine);
    Expected expected;
    for (const auto& trader : traders) {
      for (Market market : kMarkets) {
        CheckBookOf(*trader, market, engine->book(), &expected);
      }
    }
    const bool all_arrived = events.WaitForPushes([&](const LoadEvents::Heard& heard) {
      for (const auto& entry : expected.by_order) {
        auto it = heard.by_order.find(entry.first);
        if (it == heard.by_order.end() || it->second.reports < entry.second.reports ||
            it->second.fill_messages < entry.second.fill_messages ||
            it->second.order_notices < entry.second.order_notices) {
          return false;
        }
      }
      for (const auto& entry : expected.list_notices) {
        auto it = heard.list_notices.find(entry.first);
        if (it == heard.list_notices.end() || it->second < entry.second) return false;
      }
      for (const auto& entry : expected.account_notices) {
        auto it = heard.account_notices.find(entry.first);
        if (entry.second > 0 && (it == heard.account_notices.end() || it->second < entry.second)) {
          return false;
        }
      }
      return true;
    });
    EXPECT_TRUE(all_arrived) << "pushes missing after the bound";
    // Whatever the library posted before this point has been delivered after it.
    ASSERT_TRUE(events.Drain(
        [](long id, const std::string& text) { TheTradeObj().Notify().Post(id, text); }));

    const LoadEvents::Heard heard = events.Snapshot();
    size_t mismatched = 0;
    for (const auto& entry : heard.by_order) {
      auto want = expected.by_order.find(entry.first);
      const OrderPushes none;
      const OrderPushes& w = want == expected.by_order.end() ? none : want->second;
      const OrderPushes& got = entry.second;
      if (got.reports != w.reports || got.fill_messages != w.fill_messages ||
          got.order_notices != w.order_notices) {
        if (++mismatched <= 5) {
          ADD_FAILURE() << entry.first << ": reports " << got.reports << "/" << w.reports
                        << ", fill messages " << got.fill_messages << "/" << w.fill_messages
                        << ", notices " << got.order_notices << "/" << w.order_notices;
        }
      }
    }
    EXPECT_EQ(0u, mismatched);
    EXPECT_EQ(expected.by_order.size(), heard.by_order.size());
    for (const auto& entry : expected.list_notices) {
      auto it = heard.list_notices.find(entry.first);
      EXPECT_EQ(entry.second, it == heard.list_notices.end() ? 0 : it->second) << entry.first;
    }
    for (const auto& entry : expected.account_notices) {
      auto it = heard.account_notices.find(entry.first);
      EXPECT_EQ(entry.second, it == heard.account_notices.end() ? 0 : it->second) << entry.first;
    }

    long async_calls = 0;
    for (const auto& trader : traders) async_calls += trader->async_calls();
    // Each call took one result by its cookie; anything left over came twice or unasked.
    EXPECT_EQ(0u, events.UnclaimedResults());
    EXPECT_EQ(static_cast<size_t>(async_calls), events.ResultsDelivered());
    EXPECT_EQ(0u, TheTradeObj().TSObject()->PendingCount());
    EXPECT_TRUE(TheTradeObj().Notify().QueueEmpty());
  }

  static void CheckBookOf(const Trader& trader, Market market, okapa::sim::OrderBook& book,
                          Expected* expected) {
    const std::string& aid = trader.aid(market);
    std::map<std::string, Order> in_book;
    int fills = 0;
    for (Order& order : book.Orders(aid, market)) {
      const int events = 1 + order.changes + order.fills;
      OrderPushes& want = expected->by_order[LoadEvents::OrderKey(aid, order.order_no)];
      want.reports = events;
      want.order_notices = events;
      want.fill_messages = order.fills * static_cast<int>(order.ticket.legs.size());
      fills += order.fills;
      in_book[order.oid] = std::move(order);
    }
    expected->list_notices[aid] = static_cast<int>(in_book.size());
    expected->account_notices[aid] = fills;

    size_t answered = 0;
    for (const ModelOrder& order : trader.orders()) {
      if (order.market != market) continue;
      ++answered;
      auto it = in_book.find(order.oid);
      ASSERT_NE(it, in_book.end()) << aid << " " << order.oid;
      const Order& booked = it->second;
      EXPECT_EQ(order.order_no, booked.order_no) << order.oid;
      EXPECT_EQ(order.state(), booked.state) << order.oid;
      EXPECT_EQ(order.quantity, booked.ticket.quantity) << order.oid;
      EXPECT_EQ(order.open, booked.open()) << order.oid;
      EXPECT_EQ(order.matched, booked.matched) << order.oid;
      EXPECT_EQ(order.cancelled, booked.cancelled) << order.oid;
    }
    EXPECT_EQ(answered, in_book.size()) << aid;
  }
};

TEST_F(LoadTest, EightTradersInEveryMarketAgreeWithTheBook) {
  LoadSettings settings;
  settings.calls = static_cast<long>(Setting("OKAPA_LOAD_CALLS", 40000));
  settings.rate = Setting("OKAPA_LOAD_RATE", 0);
  RunTotals totals;
  RunSession(settings, &totals);
  std::printf(
      "load: %ld export calls (%ld asynchronous, %ld echo switches besides), %zu orders, "
      "%.1f s\n",
      totals.calls, totals.async_calls, totals.echo_switches, totals.orders, totals.seconds);
}

// Runs the load again and again at a steady rate; the soak script watches the process's
// memory and descriptors from outside.
TEST_F(LoadTest, SoakAtASteadyRate) {
  const double minutes = Setting("OKAPA_SOAK_MINUTES", 0);
  if (minutes <= 0) GTEST_SKIP() << "OKAPA_SOAK_MINUTES is not set";
  LoadSettings settings;
  settings.calls = static_cast<long>(Setting("OKAPA_SOAK_ROUND_CALLS", 12000));
  settings.rate = Setting("OKAPA_LOAD_RATE", 400);
  const auto end = std::chrono::steady_clock::now() +
                   std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                       std::chrono::duration<double>(minutes * 60));
  for (int round = 1; std::chrono::steady_clock::now() < end; ++round) {
    RunTotals totals;
    RunSession(settings, &totals);
    if (HasFailure()) return;
    std::printf("round %d: %ld calls (%ld asynchronous), %zu orders, %.1f s\n", round, totals.calls,
                totals.async_calls, totals.orders, totals.seconds);
    std::fflush(stdout);
    // The logs of a finished round are not what the soak watches.
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(folder_, ignored)) {
      std::filesystem::remove_all(entry.path(), ignored);
    }
  }
}

}  // namespace
