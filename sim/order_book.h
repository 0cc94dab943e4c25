#pragma once
// The simulated broker's order book: the orders of every account in the three markets, their
// fills, and the positions (stock, Hong Kong) and open interest (futures and options) the
// fills add up to. The book numbers the orders, keeps each symbol's reference price (the
// day's: limits and tables) apart from its last price (what orders fill against), and fills
// by one deterministic rule (sim/README.md, "Orders and fills"):
//   - a market order, a limit buy at or above the last price and a limit sell at or below it
//     fill at once, at the last price, up to the symbol's liquidity (a two-leg order: each
//     leg at its own last price, the order's price compared with leg 1 minus leg 2);
//   - what does not fill rests until a new last price (or a market's opening) crosses it
//     again, each crossing filling up to the liquidity once more.
// Thread-safe: every operation may run on any thread; answers are copies.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace okapa::sim {

enum class Market { kStock, kFutures, kHongKong };
// "S", "F" or "G"; the letters of the fixture's Symbol and Price elements.
const char* MarketLetter(Market market);
bool MarketFromLetter(const std::string& letter, Market* market);

constexpr int kBuy = 1;
constexpr int kSell = 2;

struct Leg {
  std::string symbol;
  int side = kBuy;  // kBuy or kSell
};

// What a new order asks for. The caller checks the values (quantity positive, a limit
// order's price given); the book checks only that its symbols are known.
struct OrderTicket {
  Market market = Market::kStock;
  std::string aid;
  int trade_date = 0;     // YYYYMMDD
  int tt = 0;             // trade type code as sent
  int ot = 0;             // order type code as sent (stock, Hong Kong)
  int pt = 0;             // price type code as sent
  std::vector<Leg> legs;  // one, or two for a futures/options spread
  int quantity = 0;
  bool at_market = false;
  int64_t price = 0;      // hundredths; a limit order's price
  int offset = 0;         // futures/options open/close code as sent
  int cond = 0;           // futures/options condition code as sent
  int pre_order = 0;      // 1 for a pre-order
  std::string cond_text;  // stock condition text as sent
  // Fill or kill: the order fills only when its whole open quantity can fill at once. Only a
  // new order asks it, and it is cancelled at once when it does not fill.
  bool whole_only = false;
};

enum class OrderState { kWorking, kFilled, kCancelled };

struct Order {
  OrderTicket ticket;
  std::string oid;       // the book's order number, unique across markets and days
  std::string order_no;  // the market's order number, unique across days
  int matched = 0;
  int cancelled = 0;
  OrderState state = OrderState::kWorking;
  std::string order_time;     // HHMMSS
  std::string change_time;    // HHMMSS of the last change (placing, modify, fill, cancel)
  int changes = 0;            // modifications and cancels accepted
  int fills = 0;              // fills (a two-leg fill counts once)
  int64_t matched_value = 0;  // sum of quantity times price (hundredths) of its fills

  int open() const { return ticket.quantity - matched - cancelled; }
  bool finished() const { return state != OrderState::kWorking; }
};

struct Fill {
  Market market = Market::kStock;
  std::string aid;
  std::string oid;
  std::string order_no;
  int match_no = 0;  // unique across the book, from 1
  int leg = 1;       // 1, or 2 for the second leg of a spread
  std::string symbol;
  int side = kBuy;
  int quantity = 0;
  int64_t price = 0;  // hundredths
  int trade_date = 0;
  std::string time;  // HHMMSS
  int tt = 0, ot = 0, offset = 0;
};

// What an account holds in one symbol, summed from its fills.
struct Position {
  Market market = Market::kStock;
  std::string aid;
  std::string symbol;
  int64_t bought = 0, sold = 0;              // quantities
  int64_t bought_value = 0, sold_value = 0;  // quantity times price, hundredths
  int buy_fills = 0, sell_fills = 0;

  int64_t net() const { return bought - sold; }
  // The average price (hundredths) of the side the net quantity stands on; 0 when flat.
  int64_t AveragePrice() const;
};

// Names an order: by oid when it is not empty, otherwise by order_no.
struct OrderKey {
  std::string oid;
  std::string order_no;
};

enum class BookStatus { kOk, kUnknownSymbol, kNotFound, kFinished, kBadQuantity };

// Something that happened to one order: what the broker's message servers report.
struct OrderEvent {
  enum class Kind { kAccepted, kModified, kCancelled, kFilled };
  Kind kind = Kind::kAccepted;
  Order order;              // the order right after the event
  std::vector<Fill> fills;  // kFilled: the fills it made (one per leg)
};

// Everything a book holds that it cannot get again from its price source: what a store keeps
// so that a restarted broker knows its orders.
struct BookContents {
  std::map<std::pair<Market, std::string>, int64_t> lasts;  // the last prices that were set
  std::vector<Order> orders;  // in the order they were placed
  std::vector<Fill> fills;    // by match number
};

// Told about every change of the book, under its lock: OrderChanged before the listener hears
// of it, EventTold after. A store has the change on disk by the end of EventTold; it may
// write it earlier, in one transaction with what the listener keeps of it (the pushes it
// causes), so that a process killed in between loses both or neither. It must not call the
// book.
class BookRecorder {
 public:
  virtual ~BookRecorder() = default;
  virtual void OrderChanged(const OrderEvent& event) = 0;
  virtual void EventTold() {}
  virtual void LastSet(Market market, const std::string& symbol, int64_t hundredths) = 0;
};

class OrderBook {
 public:
  // A symbol's reference price: true with the price (hundredths) for a listed symbol, false
  // for an unknown one. Called under the book's lock.
  using PriceSource =
      std::function<bool(Market market, const std::string& symbol, int64_t* hundredths)>;
  // The quantity that fills at one crossing of a symbol's price: what one placing, one price
  // change or one move of the last price can fill of all its orders together. Called under
  // the book's lock.
  using LiquiditySource = std::function<int64_t(Market market, const std::string& symbol)>;

  // Told about every order event, in the order they happen. It runs under the book's lock,
  // so it must not call the book; it should only hand the event on.
  using Listener = std::function<void(const OrderEvent& event)>;

  // No liquidity source: every crossing fills every order whole.
  explicit OrderBook(PriceSource listed_prices, LiquiditySource liquidity = nullptr);

  // Replaces the listener (an empty one listens to nothing).
  void SetListener(Listener listener);
  // Replaces the recorder (null: none). The recorder must stay alive until it is replaced.
  void SetRecorder(BookRecorder* recorder);
  // Whether a market trades now; none: every market always does. An order fills only while
  // its market trades. Called under the book's lock: it must not call the book.
  using MarketOpen = std::function<bool(Market market)>;
  void SetMarketOpen(MarketOpen open);
  // Fills every working order of market that crosses its last prices, as when the market
  // opens, at time. Answers the number of orders that filled (in part or whole).
  int FillOpened(Market market, const std::string& time);
  // Replaces what the book holds with contents, rebuilding its indexes and numbering: every
  // OID, order number and match number ever handed out belongs to an order or fill of
  // contents, so the next ones continue after them. Tells neither listener nor recorder.
  void Restore(BookContents contents);
  // A copy of what the book holds, in the form Restore takes.
  BookContents Contents();

  // The reference price of a symbol: its listed price, or for a symbol known only by a last
  // price that was set, that price. False for an unknown symbol.
  bool Reference(Market market, const std::string& symbol, int64_t* hundredths);
  // The last price of a symbol: the last one set, else its reference price.
  bool Last(Market market, const std::string& symbol, int64_t* hundredths);
  // Moves a symbol's last price (known or not: a set price makes a symbol known) and fills
  // what it now crosses, at time. Answers the number of orders that filled.
  int SetLast(Market market, const std::string& symbol, int64_t hundredths,
              const std::string& time);

  // Accepts an order and fills it at once when it crosses. kUnknownSymbol (nothing kept) when
  // a leg's symbol has no reference price.
  BookStatus Place(const OrderTicket& ticket, const std::string& time, Order* placed);
  // Takes quantity off a working order's open quantity; taking all of it cancels the order.
  // kBadQuantity for less than 1.
  BookStatus Reduce(const std::string& aid, Market market, const OrderKey& key, int quantity,
                    const std::string& time, Order* changed);
  // Sets a working order's open quantity; 0 cancels it. kBadQuantity for a negative quantity
  // or one not below the open quantity.
  BookStatus SetOpenQuantity(const std::string& aid, Market market, const OrderKey& key,
                             int quantity, const std::string& time, Order* changed);
  // Gives a working order a new price (or makes it a market order) and fills it when it now
  // crosses.
  BookStatus ChangePrice(const std::string& aid, Market market, const OrderKey& key, bool at_market,
                         int64_t price, const std::string& time, Order* changed);
  // Cancels a working order's open quantity.
  BookStatus Cancel(const std::string& aid, Market market, const OrderKey& key,
                    const std::string& time, Order* changed);

  // kNotFound when the account has no such order in market.
  BookStatus Find(const std::string& aid, Market market, const OrderKey& key, Order* order);
  // The account's orders, fills and positions in market, in the order they came about
  // (positions by symbol).
  std::vector<Order> Orders(const std::string& aid, Market market);
  std::vector<Fill> Fills(const std::string& aid, Market market);
  std::vector<Position> Positions(const std::string& aid, Market market);

 private:
  using Lock = std::lock_guard<std::mutex>;
  // What may still fill at one crossing, per symbol; taken from as orders fill.
  using Available = std::map<std::pair<Market, std::string>, int64_t>;
  bool ReferenceLocked(Market market, const std::string& symbol, int64_t* hundredths);
  bool LastLocked(Market market, const std::string& symbol, int64_t* hundredths);
  int64_t AvailableLocked(Available* available, Market market, const std::string& symbol);
  Order* FindLocked(const std::string& aid, Market market, const OrderKey& key);
  // The order (working, known) after a change of the book; kNotFound / kFinished otherwise.
  BookStatus Changeable(const std::string& aid, Market market, const OrderKey& key, Order** order);
  // Fills order's open quantity, up to what is available of its legs, when it crosses their
  // last prices; available starts empty for a crossing of its own.
  bool FillIfCrossing(Order* order, const std::string& time, Available* available);
  bool FillIfCrossing(Order* order, const std::string& time) {
    Available available;
    return FillIfCrossing(order, time, &available);
  }
  void CancelOpen(Order* order, const std::string& time);
  void Tell(OrderEvent::Kind kind, const Order& order, std::vector<Fill> fills = {});
  // kCancelled when a quantity change cancelled order, else kModified.
  void TellChange(const Order& order);

  std::mutex mutex_;
  PriceSource listed_prices_;
  LiquiditySource liquidity_;
  Listener listener_;
  BookRecorder* recorder_ = nullptr;
  MarketOpen market_open_;
  std::map<std::pair<Market, std::string>, int64_t> references_;  // as read, once
  std::map<std::pair<Market, std::string>, int64_t> lasts_;       // as set
  // Deques: a book of many thousand orders grows without copying them all at once, which
  // would hold up the call that happens to cross a power of two.
  std::deque<Order> orders_;
  // Where each OID and each order no sits in orders_ (both are unique across the book).
  std::unordered_map<std::string, size_t> by_oid_;
  std::unordered_map<std::string, size_t> by_order_no_;
  std::deque<Fill> fills_;
  int next_oid_ = 1;
  std::map<Market, int> next_order_no_;
  int next_match_no_ = 1;
};

}  // namespace okapa::sim
