// How the simulated market moves and fills: last prices apart from the day's reference,
// liquidity that fills large orders in parts, and the clock's events (openings, price paths,
// seeded walks) in the order they happen, the same whichever way the clock is moved.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "sim/exchange_rules.h"
#include "sim/fixture.h"
#include "sim/order_book.h"
#include "sim/price_moves.h"
#include "sim/result_text.h"

namespace {

using okapa::sim::BookStatus;
using okapa::sim::ClockEvent;
using okapa::sim::Market;
using okapa::sim::Order;
using okapa::sim::OrderBook;
using okapa::sim::OrderEvent;
using okapa::sim::OrderState;
using okapa::sim::OrderTicket;

// A book where 2330 is listed at 600.00 and every crossing fills 3000 shares.
class LiquidBookTest : public ::testing::Test {
 protected:
  LiquidBookTest()
      : book_([](Market, const std::string& symbol, int64_t* price) {
                if (symbol != "2330") return false;
                *price = 60000;
                return true;
              },
              [](Market, const std::string&) { return int64_t{3000}; }) {
    book_.SetListener([this](const OrderEvent& event) {
      for (const auto& fill : event.fills) fills_.push_back({fill.match_no, fill.quantity});
    });
  }

  Order Buy(int quantity, int64_t price, bool whole_only = false) {
    OrderTicket ticket;
    ticket.aid = "A";
    ticket.trade_date = 20240102;
    ticket.legs = {{"2330", okapa::sim::kBuy}};
    ticket.quantity = quantity;
    ticket.price = price;
    ticket.whole_only = whole_only;
    Order order;
    EXPECT_EQ(book_.Place(ticket, "090000", &order), BookStatus::kOk);
    return order;
  }
  Order Find(const Order& order) {
    Order found;
    EXPECT_EQ(book_.Find("A", Market::kStock, {order.oid, ""}, &found), BookStatus::kOk);
    return found;
  }

  OrderBook book_;
  std::vector<std::pair<int, int>> fills_;  // match no, quantity
};

TEST_F(LiquidBookTest, ACrossingFillsUpToTheLiquidityAndTheRestFillsAtLaterCrossings) {
  const Order big = Buy(5000, 60100);
  EXPECT_EQ(big.matched, 3000);
  EXPECT_EQ(big.state, OrderState::kWorking);

  // A last price that no longer crosses fills nothing; the next crossing fills the rest.
  EXPECT_EQ(book_.SetLast(Market::kStock, "2330", 60200, "090100"), 0);
  EXPECT_EQ(book_.SetLast(Market::kStock, "2330", 60000, "090200"), 1);
  const Order done = Find(big);
  EXPECT_EQ(done.matched, 5000);
  EXPECT_EQ(done.state, OrderState::kFilled);
  EXPECT_EQ(done.fills, 2);
  EXPECT_EQ(done.matched_value, 5000LL * 60000);
  EXPECT_EQ(fills_, (std::vector<std::pair<int, int>>{{1, 3000}, {2, 2000}}));
}

TEST_F(LiquidBookTest, OrdersShareOneCrossingsLiquidityOldestFirst) {
  const Order first = Buy(2000, 59000);
  const Order second = Buy(2000, 59000);
  EXPECT_EQ(book_.SetLast(Market::kStock, "2330", 59000, "090100"), 2);
  EXPECT_EQ(Find(first).matched, 2000);
  EXPECT_EQ(Find(second).matched, 1000);
}

TEST_F(LiquidBookTest, AWholeOnlyOrderFillsWholeOrNotAtAll) {
  EXPECT_EQ(Buy(5000, 60000, true).matched, 0);
  EXPECT_EQ(Buy(3000, 60000, true).matched, 3000);
}

TEST_F(LiquidBookTest, TheLastPriceMovesAndTheReferenceStays) {
  book_.SetLast(Market::kStock, "2330", 61000, "090100");
  int64_t reference = 0, last = 0;
  ASSERT_TRUE(book_.Reference(Market::kStock, "2330", &reference));
  ASSERT_TRUE(book_.Last(Market::kStock, "2330", &last));
  EXPECT_EQ(reference, 60000);
  EXPECT_EQ(last, 61000);

  // A symbol no table lists is known by its first last price, which stays its reference.
  book_.SetLast(Market::kStock, "NEW", 1000, "090100");
  book_.SetLast(Market::kStock, "NEW", 1100, "090200");
  ASSERT_TRUE(book_.Reference(Market::kStock, "NEW", &reference));
  EXPECT_EQ(reference, 1000);
  // What a restarted book is given back: the last prices, not the references.
  EXPECT_EQ((book_.Contents().lasts), (std::map<std::pair<Market, std::string>, int64_t>{
                                          {{Market::kStock, "2330"}, 61000},
                                          {{Market::kStock, "NEW"}, 1100}}));
}

// Ticks across band edges, and the limits a walk stops at.
TEST(PriceMovesTest, AMoveByTicksTakesTheTickOfEachBandItCrosses) {
  const okapa::sim::PriceLimits wide{INT64_MAX, 1};
  struct Case {
    Market market;
    const char* symbol;
    int64_t from;
    int ticks;
    int64_t to;
  };
  const Case cases[] = {
      {Market::kStock, "2330", 999, 1, 1000},     // 9.99 up into the 0.05 band
      {Market::kStock, "2330", 1000, 1, 1005},    // 10.00 up by that band's tick
      {Market::kStock, "2330", 1000, -1, 999},    // down by the tick of the band below
      {Market::kStock, "2330", 1005, -2, 999},    // 10.05, 10.00, 9.99
      {Market::kStock, "2330", 50000, -1, 49950}, // 500 down: the 0.5 band's tick
      {Market::kFutures, "TXF202401", 1780000, 3, 1780300},
      {Market::kHongKong, "00700", 30000, -2, 29960},  // the 0.2 band of the spread table
      {Market::kStock, "2330", 2, -5, 1},         // never below the smallest price
  };
  for (const Case& c : cases) {
    EXPECT_EQ(okapa::sim::MoveByTicks(c.market, c.symbol, 20240102, c.from, c.ticks, wide), c.to)
        << c.from << " by " << c.ticks;
  }
  const okapa::sim::PriceLimits limits = okapa::sim::StockLimits(60000);  // 540 to 660
  EXPECT_EQ(okapa::sim::MoveByTicks(Market::kStock, "2330", 20240102, 65900, 5, limits), 66000);
  EXPECT_EQ(okapa::sim::MoveByTicks(Market::kStock, "2330", 20240102, 54100, -5, limits), 54000);
}

TEST(PriceMovesTest, AWalkDrawsTheSameStepsFromItsSeedOnEveryBuild) {
  // Pinned: a change of the generator changes every committed trading day.
  std::vector<int> drawn;
  for (int step = 0; step < 8; ++step) drawn.push_back(okapa::sim::WalkTicks(42, 20240102, step, 2));
  EXPECT_EQ(drawn, (std::vector<int>{2, 0, 0, 2, -1, -1, 2, -2}));
  std::set<int> seen;
  for (int step = 0; step < 2000; ++step) {
    const int ticks = okapa::sim::WalkTicks(7, 20240103, step, 3);
    ASSERT_GE(ticks, -3);
    ASSERT_LE(ticks, 3);
    seen.insert(ticks);
  }
  EXPECT_EQ(seen.size(), 7u);
  EXPECT_NE(okapa::sim::WalkTicks(42, 20240102, 0, 100), okapa::sim::WalkTicks(43, 20240102, 0, 100));
}

okapa::sim::Fixture DayFixture() {
  okapa::sim::Fixture fixture;
  fixture.service.fixed_time = "20240102 083000";
  fixture.paths.push_back({"F", "TXF202401", {{84500, 1780000}, {100000, 1779000}}});
  fixture.walks.push_back({"S", "2330", 9, 600, 2});
  return fixture;
}

int64_t At(const std::string& text) {
  int64_t seconds = 0;
  EXPECT_TRUE(okapa::sim::ParseServerTimeText(text, &seconds)) << text;
  return seconds;
}

TEST(PriceMovesTest, ClockEventsComeInTimeOrderOpeningsFirstAndWalksOnlyInSession) {
  const okapa::sim::Fixture fixture = DayFixture();
  const auto events = okapa::sim::ClockEventsBetween(fixture, At("20240102 083000"),
                                                      At("20240102 093000"));
  std::vector<std::string> seen;
  for (const ClockEvent& e : events) {
    seen.push_back(okapa::sim::FormatServerTime(e.at).substr(9) + " " +
                   std::to_string(static_cast<int>(e.kind)) + " " + e.symbol);
  }
  // 08:45 the futures opening, then the path's point at the same second; 09:00 the stock
  // opening and the walk's first step (none before: the stock market was closed); 09:10,
  // 09:20, 09:30 walk steps; 09:30 Hong Kong opens first.
  EXPECT_EQ(seen, (std::vector<std::string>{"084500 0 ", "084500 1 TXF202401", "090000 0 ",
                                            "090000 2 2330", "091000 2 2330", "092000 2 2330",
                                            "093000 0 ", "093000 2 2330"}));
}

TEST(PriceMovesTest, MovingTheClockInPiecesMeetsTheSameEvents) {
  const okapa::sim::Fixture fixture = DayFixture();
  const int64_t from = At("20240102 083000"), to = At("20240103 083000");
  auto key = [](const ClockEvent& e) {
    return std::to_string(e.at) + " " + std::to_string(static_cast<int>(e.kind)) + " " +
           e.symbol + " " + std::to_string(e.ticks) + " " + std::to_string(e.price);
  };
  std::vector<std::string> whole, pieces;
  for (const ClockEvent& e : okapa::sim::ClockEventsBetween(fixture, from, to)) {
    whole.push_back(key(e));
  }
  for (int64_t at = from; at < to; at += 7 * 60 + 13) {
    for (const ClockEvent& e : okapa::sim::ClockEventsBetween(fixture, at, std::min(to, at + 433))) {
      pieces.push_back(key(e));
    }
  }
  EXPECT_GT(whole.size(), 30u);
  EXPECT_EQ(whole, pieces);
}

}  // namespace
