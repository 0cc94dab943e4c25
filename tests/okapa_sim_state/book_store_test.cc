// The order book across a restart: the same orders, fills, positions and reference prices,
// and numbering that goes on as if the broker had never stopped. The control is an engine
// that never stops, given the same calls.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "okapa_sim_state/state_test_support.h"
#include "sim/engine.h"
#include "sim/fixture.h"

namespace okapa::sim::state {
namespace {

using testing::TempDir;

constexpr char kStockA[] = "9801-1234567";
constexpr char kFuturesA[] = "F0201-7654321";
constexpr char kHongKongA[] = "9801-7777777";
constexpr char kStockB[] = "9801-2222222";

std::unique_ptr<Engine> MakeEngine() {
  Fixture fixture;
  std::string error;
  EXPECT_TRUE(ParseFixture(BuiltinFixtureText(), &fixture, &error)) << error;
  fixture.service.web = "off";
  return std::make_unique<Engine>(std::move(fixture));
}

OrderTicket Ticket(Market market, const std::string& aid, std::vector<Leg> legs, int quantity,
                   int64_t price) {
  OrderTicket t;
  t.market = market;
  t.aid = aid;
  t.trade_date = 20240102;
  t.tt = 1;
  t.pt = 2;
  t.legs = std::move(legs);
  t.quantity = quantity;
  t.at_market = price == 0;
  t.price = price;
  t.cond_text = market == Market::kStock ? "ROD" : "";
  return t;
}

Order Place(OrderBook& book, const OrderTicket& ticket, const std::string& time) {
  Order placed;
  EXPECT_EQ(book.Place(ticket, time, &placed), BookStatus::kOk);
  return placed;
}

// A trading day: fills at once, resting orders, a cancel, a reduce, a price change, a spread
// and reference prices that fill resting orders.
void TradeADay(OrderBook& book) {
  book.SetLast(Market::kStock, "2330", 60000, "090000");
  book.SetLast(Market::kStock, "2317", 10000, "090000");
  book.SetLast(Market::kFutures, "TXF", 1700000, "090000");
  book.SetLast(Market::kFutures, "TXF2", 1690000, "090000");
  book.SetLast(Market::kHongKong, "00700", 30000, "090000");
  const OrderKey none;
  Place(book, Ticket(Market::kStock, kStockA, {{"2330", kBuy}}, 1000, 61000), "090100");
  Place(book, Ticket(Market::kStock, kStockA, {{"2330", kSell}}, 2000, 65000), "090200");
  Order cancelled =
      Place(book, Ticket(Market::kStock, kStockA, {{"2317", kBuy}}, 3000, 9000), "090300");
  Order reduced =
      Place(book, Ticket(Market::kStock, kStockA, {{"2317", kBuy}}, 5000, 9500), "090400");
  Order changed;
  EXPECT_EQ(book.Cancel(kStockA, Market::kStock, {cancelled.oid, ""}, "090500", &changed),
            BookStatus::kOk);
  EXPECT_EQ(book.Reduce(kStockA, Market::kStock, {"", reduced.order_no}, 1000, "090600", &changed),
            BookStatus::kOk);
  EXPECT_EQ(
      book.ChangePrice(kStockA, Market::kStock, {reduced.oid, ""}, false, 9600, "090700", &changed),
      BookStatus::kOk);
  Place(book, Ticket(Market::kFutures, kFuturesA, {{"TXF", kBuy}, {"TXF2", kSell}}, 2, 0),
        "090800");
  Place(book, Ticket(Market::kFutures, kFuturesA, {{"TXF", kSell}}, 3, 1750000), "090900");
  Place(book, Ticket(Market::kHongKong, kHongKongA, {{"00700", kSell}}, 100, 0), "091000");
  Place(book, Ticket(Market::kStock, kStockB, {{"2330", kBuy}}, 1000, 50000), "091100");
  // Fills the resting sell of 2330 at 650.00.
  EXPECT_EQ(book.SetLast(Market::kStock, "2330", 66000, "091200"), 1);
}

// What happens after the restart: numbering goes on and restored orders still fill.
void TradeOn(OrderBook& book) {
  Place(book, Ticket(Market::kStock, kStockB, {{"2317", kSell}}, 2000, 0), "100000");
  Place(book, Ticket(Market::kFutures, kFuturesA, {{"TXF", kBuy}}, 1, 0), "100100");
  EXPECT_EQ(book.SetLast(Market::kStock, "2317", 9500, "100200"), 1);  // the 9600 buy
  EXPECT_EQ(book.SetLast(Market::kFutures, "TXF", 1760000, "100300"), 1);
}

std::string Text(const Order& o) {
  std::ostringstream out;
  const OrderTicket& t = o.ticket;
  out << MarketLetter(t.market) << ' ' << t.aid << ' ' << t.trade_date << ' ' << t.tt << ' ' << t.ot
      << ' ' << t.pt << " legs";
  for (const Leg& leg : t.legs) out << ' ' << leg.symbol << '/' << leg.side;
  out << " q" << t.quantity << " m" << t.at_market << " p" << t.price << ' ' << t.offset << ' '
      << t.cond << ' ' << t.pre_order << " '" << t.cond_text << "' " << o.oid << ' ' << o.order_no
      << " matched " << o.matched << " cancelled " << o.cancelled << " state "
      << static_cast<int>(o.state) << ' ' << o.order_time << ' ' << o.change_time << " changes "
      << o.changes << " fills " << o.fills << " value " << o.matched_value;
  return out.str();
}

std::string Text(const Fill& f) {
  std::ostringstream out;
  out << MarketLetter(f.market) << ' ' << f.aid << ' ' << f.oid << ' ' << f.order_no << " #"
      << f.match_no << " leg " << f.leg << ' ' << f.symbol << '/' << f.side << " q" << f.quantity
      << " p" << f.price << ' ' << f.trade_date << ' ' << f.time << ' ' << f.tt << ' ' << f.ot
      << ' ' << f.offset;
  return out.str();
}

std::string Text(const Position& p) {
  std::ostringstream out;
  out << MarketLetter(p.market) << ' ' << p.aid << ' ' << p.symbol << " bought " << p.bought << '/'
      << p.bought_value << '/' << p.buy_fills << " sold " << p.sold << '/' << p.sold_value << '/'
      << p.sell_fills;
  return out.str();
}

template <typename T>
std::vector<std::string> Texts(const std::vector<T>& items) {
  std::vector<std::string> out;
  for (const T& item : items) out.push_back(Text(item));
  return out;
}

// Everything the library can ask of the book, account by account, and the last prices.
std::vector<std::string> Everything(OrderBook& book) {
  const std::pair<const char*, Market> accounts[] = {{kStockA, Market::kStock},
                                                     {kFuturesA, Market::kFutures},
                                                     {kHongKongA, Market::kHongKong},
                                                     {kStockB, Market::kStock}};
  std::vector<std::string> out;
  for (const auto& [aid, market] : accounts) {
    for (auto list : {Texts(book.Orders(aid, market)), Texts(book.Fills(aid, market)),
                      Texts(book.Positions(aid, market))}) {
      out.insert(out.end(), list.begin(), list.end());
    }
  }
  const std::pair<Market, const char*> symbols[] = {{Market::kStock, "2330"},
                                                    {Market::kStock, "2317"},
                                                    {Market::kFutures, "TXF"},
                                                    {Market::kFutures, "TXF2"},
                                                    {Market::kHongKong, "00700"}};
  for (const auto& [market, symbol] : symbols) {
    int64_t price = 0;
    const bool known = book.Last(market, symbol, &price);
    out.push_back(std::string(symbol) + " last " + (known ? std::to_string(price) : "unknown"));
  }
  return out;
}

std::unique_ptr<ServerState> OpenAttached(const TempDir& dir, Engine& engine) {
  std::string error;
  auto state = ServerState::Open(dir.path(), &error);
  EXPECT_NE(state, nullptr) << error;
  if (state != nullptr) {
    EXPECT_TRUE(state->Attach(engine, &error)) << error;
  }
  return state;
}

TEST(BookStore, ARestartedBrokerHasTheSameBookAndNumbersOn) {
  auto control = MakeEngine();
  TradeADay(control->book());
  const std::vector<std::string> day = Everything(control->book());
  ASSERT_GT(day.size(), 20u);
  TradeOn(control->book());

  TempDir dir;
  {
    auto engine = MakeEngine();
    auto state = OpenAttached(dir, *engine);
    ASSERT_NE(state, nullptr);
    TradeADay(engine->book());
    EXPECT_EQ(state->write_error(), "");
  }
  auto engine = MakeEngine();
  auto state = OpenAttached(dir, *engine);
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(Everything(engine->book()), day);
  // The next OIDs, order numbers and match numbers are those of a broker that never stopped,
  // and restored resting orders fill on new reference prices.
  TradeOn(engine->book());
  EXPECT_EQ(Everything(engine->book()), Everything(control->book()));
  EXPECT_EQ(state->write_error(), "");
}

TEST(BookStore, EveryChangeIsCommittedWhenTheCallThatMadeItReturns) {
  TempDir dir;
  auto engine = MakeEngine();
  auto state = OpenAttached(dir, *engine);
  ASSERT_NE(state, nullptr);
  // A second reader of the folder while the first server still runs (as after a kill, the
  // first never closes its file).
  std::string error;
  auto reader = ServerState::Open(dir.path(), &error);
  ASSERT_NE(reader, nullptr) << error;
  auto count_in_file = [&](size_t* orders, size_t* fills) {
    BookContents contents;
    ASSERT_TRUE(reader->book().Load(&contents, &error)) << error;
    *orders = contents.orders.size();
    *fills = contents.fills.size();
  };
  size_t orders = 0, fills = 0;
  engine->book().SetLast(Market::kStock, "2330", 60000, "090000");
  Order resting = Place(engine->book(),
                        Ticket(Market::kStock, kStockA, {{"2330", kBuy}}, 1000, 59000), "090100");
  count_in_file(&orders, &fills);
  EXPECT_EQ(orders, 1u);
  EXPECT_EQ(fills, 0u);
  engine->book().SetLast(Market::kStock, "2330", 58000, "090200");
  BookContents contents;
  ASSERT_TRUE(reader->book().Load(&contents, &error)) << error;
  ASSERT_EQ(contents.fills.size(), 1u);
  EXPECT_EQ(contents.fills[0].oid, resting.oid);
  EXPECT_EQ(contents.orders[0].state, OrderState::kFilled);
  EXPECT_EQ((contents.lasts[{Market::kStock, "2330"}]), 58000);
}

// A server killed between an order event and its pushes would keep a fill that no client is
// ever told of: the event waits for the journal's transaction of its pushes, and is written
// alone only when they could not be kept.
TEST(BookStore, AnOrderEventIsCommittedWithThePushesItCauses) {
  TempDir dir;
  auto engine = MakeEngine();
  auto state = OpenAttached(dir, *engine);
  ASSERT_NE(state, nullptr);
  std::string error;
  auto reader = ServerState::Open(dir.path(), &error);
  ASSERT_NE(reader, nullptr) << error;
  constexpr char kGroup[] = "GRP-S-A123456789";  // the message group of kStockA
  engine->messages().Connect("MSG-S1");
  ASSERT_TRUE(engine->messages().Join("MSG-S1", kGroup));

  struct Seen {
    size_t orders_before = 0, fills_before = 0, orders_with = 0, fills_with = 0, pushes = 0;
    bool kept = false;
  };
  std::vector<Seen> seen;
  uint64_t sequence = 0;
  bool break_next_batch = false;
  auto in_file = [&](size_t* orders, size_t* fills) {
    BookContents contents;
    std::string why;
    EXPECT_TRUE(reader->book().Load(&contents, &why)) << why;
    *orders = contents.orders.size();
    *fills = contents.fills.size();
  };
  engine->SetPushSink([&](const std::vector<SimPush>& pushes) {
    Seen now;
    in_file(&now.orders_before, &now.fills_before);
    std::vector<JournalRecord> records;
    for (const SimPush& push : pushes) {
      // A sequence out of turn fails the whole batch.
      const uint64_t number = break_next_batch ? sequence + 5 : ++sequence;
      records.push_back(JournalRecord{"MSG-S1", kGroup, number, 1, {push.data}});
    }
    std::string why;
    now.pushes = pushes.size();
    now.kept = state->journal().AppendBatch(records, &why);
    in_file(&now.orders_with, &now.fills_with);
    seen.push_back(now);
  });
  auto pushes_in_file = [&] {
    std::vector<JournalRecord> kept;
    std::string why;
    EXPECT_TRUE(reader->journal().After("MSG-S1", kGroup, 0, 1000, &kept, &why)) << why;
    return kept.size();
  };

  engine->book().SetLast(Market::kStock, "2330", 60000, "090000");
  // Placed and filled at once: two events, each with its pushes.
  Place(engine->book(), Ticket(Market::kStock, kStockA, {{"2330", kBuy}}, 1000, 61000), "090100");
  ASSERT_EQ(seen.size(), 2u);
  // Neither the placing nor the fill is in the file before its pushes, and both are with them.
  EXPECT_EQ(seen[0].orders_before, 0u);
  EXPECT_EQ(seen[0].orders_with, 1u);
  EXPECT_EQ(seen[1].fills_before, 0u);
  EXPECT_EQ(seen[1].fills_with, 1u);
  EXPECT_TRUE(seen[0].kept && seen[1].kept);
  EXPECT_GT(seen[0].pushes, 0u);
  EXPECT_GT(seen[1].pushes, seen[0].pushes);  // the fill's report and its message
  size_t orders = 0, fills = 0;
  in_file(&orders, &fills);
  EXPECT_EQ(orders, 1u);
  EXPECT_EQ(fills, 1u);
  EXPECT_EQ(pushes_in_file(), sequence);

  // Pushes that cannot be kept leave the event to be written alone: the book never loses it.
  break_next_batch = true;
  Place(engine->book(), Ticket(Market::kStock, kStockA, {{"2330", kBuy}}, 1000, 50000), "090200");
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_FALSE(seen[2].kept);
  in_file(&orders, &fills);
  EXPECT_EQ(orders, 2u);
  EXPECT_EQ(pushes_in_file(), sequence);
  EXPECT_EQ(state->write_error(), "");

  // Book rows that cannot be written keep no push from the journal; the failure is kept.
  break_next_batch = false;
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(dir.File(kStateFileName).c_str(), &other), SQLITE_OK);
  EXPECT_EQ(
      sqlite3_exec(other, "INSERT INTO book_fills(match_no, body) SELECT 2, body FROM book_fills",
                   nullptr, nullptr, nullptr),
      SQLITE_OK);
  sqlite3_close(other);
  Place(engine->book(), Ticket(Market::kStock, kStockA, {{"2330", kBuy}}, 1000, 61000), "090300");
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_TRUE(seen[3].kept && seen[4].kept);
  EXPECT_EQ(pushes_in_file(), sequence);
  EXPECT_NE(state->write_error(), "");
  engine->SetPushSink(nullptr);
}

// A server writes from many threads at once: orders on the callers' threads, pushes on its
// network thread. Each event must still be its own whole transaction.
TEST(BookStore, ConcurrentOrdersAndPushesAreAllKept) {
  TempDir dir;
  std::vector<std::string> before;
  constexpr int kThreads = 4;
  constexpr int kOrdersEach = 50;
  constexpr uint64_t kPushes = 400;
  {
    auto engine = MakeEngine();
    auto state = OpenAttached(dir, *engine);
    ASSERT_NE(state, nullptr);
    engine->book().SetLast(Market::kStock, "2330", 60000, "090000");
    std::vector<std::thread> traders;
    for (int t = 0; t < kThreads; ++t) {
      traders.emplace_back([&engine, t] {
        for (int i = 0; i < kOrdersEach; ++i) {
          // Every other order fills at once; the rest rest below the reference.
          const int64_t price = i % 2 == 0 ? 61000 : 50000 + t * 100 + i;
          Order placed;
          engine->book().Place(
              Ticket(Market::kStock, t % 2 == 0 ? kStockA : kStockB, {{"2330", kBuy}}, 1000, price),
              "0901" + std::to_string(10 + i % 50), &placed);
        }
      });
    }
    std::string push_error;
    bool pushed = true;
    std::thread pusher([&] {
      for (uint64_t seq = 1; seq <= kPushes && pushed; ++seq) {
        pushed = state->journal().Append("MS1", "G1", seq, 5, {std::to_string(seq)}, &push_error);
      }
    });
    for (std::thread& t : traders) t.join();
    pusher.join();
    EXPECT_TRUE(pushed) << push_error;
    EXPECT_EQ(state->write_error(), "");
    before = Everything(engine->book());
  }
  auto engine = MakeEngine();
  auto state = OpenAttached(dir, *engine);
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(Everything(engine->book()), before);
  EXPECT_EQ(engine->book().Orders(kStockA, Market::kStock).size() +
                engine->book().Orders(kStockB, Market::kStock).size(),
            static_cast<size_t>(kThreads * kOrdersEach));
  EXPECT_EQ(state->journal().LastSequence("MS1", "G1"), kPushes);
}

// A damaged record stops the restore with a message; the engine keeps what it had.
TEST(BookStore, ADamagedRecordFailsTheRestore) {
  TempDir dir;
  {
    auto engine = MakeEngine();
    auto state = OpenAttached(dir, *engine);
    ASSERT_NE(state, nullptr);
    engine->book().SetLast(Market::kStock, "2330", 60000, "090000");
    Place(engine->book(), Ticket(Market::kStock, kStockA, {{"2330", kBuy}}, 1000, 50000), "090100");
  }
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(dir.File(kStateFileName).c_str(), &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, "UPDATE book_orders SET body = x'0100000005000000'", nullptr, nullptr,
                         nullptr),
            SQLITE_OK);
  sqlite3_close(db);

  auto engine = MakeEngine();
  engine->book().SetLast(Market::kStock, "2317", 12300, "080000");
  std::string error;
  auto state = ServerState::Open(dir.path(), &error);
  ASSERT_NE(state, nullptr) << error;
  EXPECT_FALSE(state->Attach(*engine, &error));
  EXPECT_NE(error.find("damaged"), std::string::npos) << error;
  int64_t price = 0;
  EXPECT_TRUE(engine->book().Last(Market::kStock, "2317", &price));
  EXPECT_EQ(price, 12300);
  EXPECT_TRUE(engine->book().Orders(kStockA, Market::kStock).empty());
}

}  // namespace
}  // namespace okapa::sim::state
