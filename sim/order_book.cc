/*
 * Holds every order and fill of the simulated market in memory under one mutex. Orders are matched
 * against a last price per symbol, not against each other. Place, ChangePrice, SetLast and
 * FillOpened all funnel into FillIfCrossing, which fills an order once its limit crosses that
 * price, within a liquidity budget per matching pass. Each acceptance, change and fill goes
 * through Tell to the recorder and listener while the lock is still held. Positions are derived
 * from fills on request, and Restore and Contents move lasts, orders and fills in and out.
 */
#include "sim/order_book.h"

#include <algorithm>
#include <cstdio>

namespace okapa::sim {

namespace {

// "%08d%06d" of the trade date and a sequence over the whole book.
std::string MakeOid(int trade_date, int sequence) {
  char text[32];
  // Example: sequence 12 ends the text in 000012, after the eight digits of the trade date.
  std::snprintf(text, sizeof(text), "%08d%06d", trade_date, sequence);
  return text;
}

// The market letter and a sequence of the market in four base-36 digits: "S0001", "S000A".
// Five characters, the width the pushed reports give an order number.
std::string MakeOrderNo(Market market, int sequence) {
  static const char kDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::string digits(4, '0');
  // Digits fill from the right. Sequence 10 gives 000A and 37 gives 0011 (37 % 36 = 1, then 1).
  // Sequence 0 stays 0000, and values of 36^4 or more keep only their low four digits.
  for (int i = 3, rest = sequence; i >= 0 && rest > 0; --i, rest /= 36) {
    digits[i] = kDigits[rest % 36];
  }
  return MarketLetter(market) + digits;
}

bool Matches(const Order& order, const std::string& aid, Market market, const OrderKey& key) {
  // A key matches only within the caller's account and market. When an OID is given it decides
  // alone, and a key with neither an OID nor an order number matches nothing.
  if (order.ticket.aid != aid || order.ticket.market != market) return false;
  if (!key.oid.empty()) return order.oid == key.oid;
  return !key.order_no.empty() && order.order_no == key.order_no;
}

}  // namespace

const char* MarketLetter(Market market) {
  switch (market) {
    case Market::kStock:
      return "S";
    case Market::kFutures:
      return "F";
    case Market::kHongKong:
      return "G";
  }
  // Only a value outside the three enumerators gets here.
  return "";
}

bool MarketFromLetter(const std::string& letter, Market* market) {
  for (Market m : {Market::kStock, Market::kFutures, Market::kHongKong}) {
    // Only S, F or G succeed; on false *market is left untouched.
    if (letter == MarketLetter(m)) {
      *market = m;
      return true;
    }
  }
  return false;
}

int64_t Position::AveragePrice() const {
  // The average is taken on the side net() is on, in hundredths with integer division. Example:
  // buys of 2 at 1000 and 1 at 1003 give 3003 / 3 = 1001. When net() is zero the result is 0.
  if (net() > 0 && bought > 0) return bought_value / bought;
  if (net() < 0 && sold > 0) return sold_value / sold;
  return 0;
}

OrderBook::OrderBook(PriceSource listed_prices, LiquiditySource liquidity)
    : listed_prices_(std::move(listed_prices)), liquidity_(std::move(liquidity)) {}

void OrderBook::SetListener(Listener listener) {
  Lock lock(mutex_);
  listener_ = std::move(listener);
}

void OrderBook::SetRecorder(BookRecorder* recorder) {
  Lock lock(mutex_);
  recorder_ = recorder;
}

void OrderBook::Restore(BookContents contents) {
  Lock lock(mutex_);
  // Clearing references_ makes reference prices be looked up again, and a symbol no table lists
  // then takes its restored last.
  references_.clear();
  lasts_ = std::move(contents.lasts);
  orders_.assign(contents.orders.begin(), contents.orders.end());
  fills_.assign(contents.fills.begin(), contents.fills.end());
  by_oid_.clear();
  by_order_no_.clear();
  next_order_no_.clear();
  for (size_t i = 0; i < orders_.size(); ++i) {
    by_oid_[orders_[i].oid] = i;
    by_order_no_[orders_[i].order_no] = i;
    // Indexes hold positions in orders_. Each market's counter is set to its count of kept orders,
    // so the market's next order number is one past that count.
    ++next_order_no_[orders_[i].ticket.market];
  }
  // Place takes exactly one OID and one order number per kept order, in that order.
  next_oid_ = static_cast<int>(orders_.size()) + 1;
  next_match_no_ = 1;
  // Match numbers resume one past the highest stored number, or at 1 when there are no fills.
  for (const Fill& fill : fills_) next_match_no_ = std::max(next_match_no_, fill.match_no + 1);
}

// Only lasts, orders and fills are copied. References, indexes and counters are not, because
// Restore derives them again.
BookContents OrderBook::Contents() {
  Lock lock(mutex_);
  BookContents contents;
  contents.lasts = lasts_;
  contents.orders.assign(orders_.begin(), orders_.end());
  contents.fills.assign(fills_.begin(), fills_.end());
  return contents;
}

void OrderBook::TellChange(const Order& order) {
  // A change that leaves the order cancelled is reported as kCancelled; any other change is
  // reported as kModified.
  Tell(order.state == OrderState::kCancelled ? OrderEvent::Kind::kCancelled
                                             : OrderEvent::Kind::kModified,
       order);
}

void OrderBook::Tell(OrderEvent::Kind kind, const Order& order, std::vector<Fill> fills) {
  // With neither a listener nor a recorder, no event is built. The recorder's OrderChanged and
  // EventTold calls come before and after the listener's call.
  if (!listener_ && recorder_ == nullptr) return;
  OrderEvent event;
  event.kind = kind;
  event.order = order;
  event.fills = std::move(fills);
  if (recorder_ != nullptr) recorder_->OrderChanged(event);
  if (listener_) listener_(event);
  if (recorder_ != nullptr) recorder_->EventTold();
}

bool OrderBook::ReferenceLocked(Market market, const std::string& symbol, int64_t* hundredths) {
  const auto key = std::make_pair(market, symbol);
  auto it = references_.find(key);
  // A reference is cached per (market, symbol) on first lookup and then stays fixed until Restore
  // clears the cache.
  if (it != references_.end()) {
    *hundredths = it->second;
    return true;
  }
  int64_t reference = 0;
  // An empty symbol never gets a reference, even if a last was stored for it.
  if (symbol.empty()) return false;
  if (!listed_prices_ || !listed_prices_(market, symbol, &reference)) {
    // A symbol no table lists takes the first last price it was given, kept or restored.
    auto last = lasts_.find(key);
    if (last == lasts_.end()) return false;
    reference = last->second;
  }
  references_[key] = reference;
  *hundredths = reference;
  return true;
}

bool OrderBook::LastLocked(Market market, const std::string& symbol, int64_t* hundredths) {
  auto it = lasts_.find({market, symbol});
  // Until SetLast gives a last, the reference stands in for it, so an order can fill before any
  // trade is set.
  if (it == lasts_.end()) return ReferenceLocked(market, symbol, hundredths);
  *hundredths = it->second;
  return true;
}

int64_t OrderBook::AvailableLocked(Available* available, Market market,
                                   const std::string& symbol) {
  const auto key = std::make_pair(market, symbol);
  auto it = available->find(key);
  if (it != available->end()) return it->second;
  // The budget belongs to one matching pass. Each symbol starts at the liquidity source's
  // quantity, or at INT64_MAX without a source. FillIfCrossing subtracts what it fills, so later
  // orders in the same pass share what is left.
  const int64_t quantity = liquidity_ ? liquidity_(market, symbol) : INT64_MAX;
  (*available)[key] = quantity;
  return quantity;
}

bool OrderBook::Reference(Market market, const std::string& symbol, int64_t* hundredths) {
  Lock lock(mutex_);
  return ReferenceLocked(market, symbol, hundredths);
}

bool OrderBook::Last(Market market, const std::string& symbol, int64_t* hundredths) {
  Lock lock(mutex_);
  return LastLocked(market, symbol, hundredths);
}

int OrderBook::SetLast(Market market, const std::string& symbol, int64_t hundredths,
                       const std::string& time) {
  Lock lock(mutex_);
  int64_t reference = 0;
  // The reference is looked up before the last is stored, so a listed symbol keeps its listed
  // reference. Only a symbol with no reference yet takes this first price, through the lasts_
  // fallback on the second lookup.
  const bool known = ReferenceLocked(market, symbol, &reference);
  lasts_[{market, symbol}] = hundredths;
  if (!known) ReferenceLocked(market, symbol, &reference);  // the first price is its reference
  // Written before the fills it causes, which the recorder hears of next.
  if (recorder_ != nullptr) recorder_->LastSet(market, symbol, hundredths);
  int filled = 0;
  Available available;  // one crossing for every order of the symbol, oldest first
  // Orders are visited in placement order, so under limited liquidity the oldest crossing orders
  // fill first. The return value counts orders filled, not fills.
  for (Order& order : orders_) {
    if (order.finished() || order.ticket.market != market) continue;
    bool trades_symbol = false;
    // Any leg on the symbol makes a spread a candidate, and all of its legs are then priced.
    for (const Leg& leg : order.ticket.legs) trades_symbol = trades_symbol || leg.symbol == symbol;
    if (trades_symbol && FillIfCrossing(&order, time, &available)) ++filled;
  }
  return filled;
}

void OrderBook::SetMarketOpen(MarketOpen open) {
  Lock lock(mutex_);
  market_open_ = std::move(open);
}

int OrderBook::FillOpened(Market market, const std::string& time) {
  Lock lock(mutex_);
  int filled = 0;
  Available available;
  // Every unfinished order of the market is tried against its current prices, sharing one budget.
  for (Order& order : orders_) {
    if (!order.finished() && order.ticket.market == market &&
        FillIfCrossing(&order, time, &available)) {
      ++filled;
    }
  }
  return filled;
}

bool OrderBook::FillIfCrossing(Order* order, const std::string& time, Available* available) {
  const OrderTicket& t = order->ticket;
  // When a market-open check is set, a closed market fills nothing; without one, every market
  // counts as open.
  if (market_open_ && !market_open_(t.market)) return false;
  std::vector<int64_t> prices;
  for (const Leg& leg : t.legs) {
    int64_t price = 0;
    // Each leg needs a last or a reference, and one unpriced leg blocks the whole order.
    if (!LastLocked(t.market, leg.symbol, &price)) return false;
    prices.push_back(price);
  }
  if (prices.empty() || order->open() <= 0) return false;
  // A spread is priced as leg 1 minus leg 2 and takes the side of leg 1.
  const int64_t last = prices.size() == 1 ? prices[0] : prices[0] - prices[1];
  const bool buy = t.legs[0].side == kBuy;
  // A limit buy fills at or above the last and a limit sell at or below it, while a market order
  // ignores its price. Example: a buy spread limited at 150, with legs at 1000 and 880, gives last
  // 120 and crosses.
  if (!t.at_market && (buy ? t.price < last : t.price > last)) return false;

  // A spread fills its legs alike: as much as the scarcer leg has.
  int64_t can = order->open();
  for (const Leg& leg : t.legs) can = std::min(can, AvailableLocked(available, t.market, leg.symbol));
  // Whole-only orders fill completely or not at all. With 10 open and only 6 available, they wait
  // for a later pass.
  if (can <= 0 || (t.whole_only && can < order->open())) return false;
  const int quantity = static_cast<int>(can);
  for (const Leg& leg : t.legs) (*available)[{t.market, leg.symbol}] -= quantity;
  std::vector<Fill> made;
  // There is one fill per leg, each at its own leg price and with its own match number, all for
  // the same quantity. Each goes both to fills_ and to the event.
  for (size_t i = 0; i < t.legs.size(); ++i) {
    Fill fill;
    fill.market = t.market;
    fill.aid = t.aid;
    fill.oid = order->oid;
    fill.order_no = order->order_no;
    fill.match_no = next_match_no_++;
    fill.leg = static_cast<int>(i) + 1;
    fill.symbol = t.legs[i].symbol;
    fill.side = t.legs[i].side;
    fill.quantity = quantity;
    fill.price = prices[i];
    fill.trade_date = t.trade_date;
    fill.time = time;
    fill.tt = t.tt;
    fill.ot = t.ot;
    fill.offset = t.offset;
    made.push_back(fill);
    fills_.push_back(std::move(fill));
  }
  order->matched += quantity;
  // The value uses the spread price, not the leg prices: 5 filled at spread 120 adds 600.
  order->matched_value += static_cast<int64_t>(quantity) * last;
  // This counts crossings, not legs; a two-leg spread adds 1 per crossing.
  order->fills += 1;
  if (order->open() == 0) order->state = OrderState::kFilled;
  order->change_time = time;
  Tell(OrderEvent::Kind::kFilled, *order, std::move(made));
  return true;
}

void OrderBook::CancelOpen(Order* order, const std::string& time) {
  // All of what is open moves to cancelled. Callers report the change and copy the order out
  // themselves.
  order->cancelled += order->open();
  order->state = OrderState::kCancelled;
  order->change_time = time;
  ++order->changes;
}

BookStatus OrderBook::Place(const OrderTicket& ticket, const std::string& time, Order* placed) {
  Lock lock(mutex_);
  for (const Leg& leg : ticket.legs) {
    int64_t price = 0;
    // Every leg must have a reference before any OID or number is taken. An empty leg list skips
    // this loop and is refused just below.
    if (!ReferenceLocked(ticket.market, leg.symbol, &price)) return BookStatus::kUnknownSymbol;
  }
  if (ticket.legs.empty()) return BookStatus::kUnknownSymbol;
  Order order;
  order.ticket = ticket;
  order.oid = MakeOid(ticket.trade_date, next_oid_++);
  // OIDs run across the whole book and order numbers per market, and both are taken only for
  // accepted orders. Example: the third stock order is S0003.
  order.order_no = MakeOrderNo(ticket.market, ++next_order_no_[ticket.market]);
  order.order_time = time;
  order.change_time = time;
  // The acceptance is told first, so a fill event can follow it at once. The order enters orders_
  // only after this first matching attempt, carrying whatever state that attempt left.
  Tell(OrderEvent::Kind::kAccepted, order);
  FillIfCrossing(&order, time);
  orders_.push_back(order);
  // Index values are positions in orders_. Outside Restore, orders are only appended, so the
  // positions hold.
  by_oid_[order.oid] = orders_.size() - 1;
  by_order_no_[order.order_no] = orders_.size() - 1;
  *placed = std::move(order);
  return BookStatus::kOk;
}

Order* OrderBook::FindLocked(const std::string& aid, Market market, const OrderKey& key) {
  // A key names at most one order of the book; the index finds it without a scan.
  const auto& index = key.oid.empty() ? by_order_no_ : by_oid_;
  auto it = index.find(key.oid.empty() ? key.order_no : key.oid);
  if (it == index.end()) return nullptr;
  Order& order = orders_[it->second];
  // A hit under another account or market reads as not found.
  return Matches(order, aid, market, key) ? &order : nullptr;
}

BookStatus OrderBook::Changeable(const std::string& aid, Market market, const OrderKey& key,
                                 Order** order) {
  *order = FindLocked(aid, market, key);
  if (*order == nullptr) return BookStatus::kNotFound;
  // kNotFound means no order of this account and market has the key. kFinished means the order
  // exists but is no longer open.
  return (*order)->finished() ? BookStatus::kFinished : BookStatus::kOk;
}

BookStatus OrderBook::Reduce(const std::string& aid, Market market, const OrderKey& key,
                             int quantity, const std::string& time, Order* changed) {
  Lock lock(mutex_);
  Order* order = nullptr;
  const BookStatus status = Changeable(aid, market, key, &order);
  if (status != BookStatus::kOk) return status;
  // The quantity is checked after the lookup, so a missing order reports kNotFound even when the
  // quantity is bad.
  if (quantity < 1) return BookStatus::kBadQuantity;
  // quantity is the amount taken off, and anything at or above what is open cancels the rest.
  // Example: with 10 open, reducing by 4 leaves 6.
  if (quantity >= order->open()) {
    CancelOpen(order, time);
  } else {
    order->cancelled += quantity;
    order->change_time = time;
    ++order->changes;
  }
  TellChange(*order);
  *changed = *order;
  return BookStatus::kOk;
}

BookStatus OrderBook::SetOpenQuantity(const std::string& aid, Market market, const OrderKey& key,
                                      int quantity, const std::string& time, Order* changed) {
  Lock lock(mutex_);
  Order* order = nullptr;
  const BookStatus status = Changeable(aid, market, key, &order);
  if (status != BookStatus::kOk) return status;
  // quantity is what should stay open, and it must be below the current open amount. Example: with
  // 10 open, 3 cancels 7 and 0 cancels the order, while 10 or more gives kBadQuantity.
  if (quantity < 0 || quantity >= order->open()) return BookStatus::kBadQuantity;
  if (quantity == 0) {
    CancelOpen(order, time);
  } else {
    order->cancelled += order->open() - quantity;
    order->change_time = time;
    ++order->changes;
  }
  TellChange(*order);
  *changed = *order;
  return BookStatus::kOk;
}

BookStatus OrderBook::ChangePrice(const std::string& aid, Market market, const OrderKey& key,
                                  bool at_market, int64_t price, const std::string& time,
                                  Order* changed) {
  Lock lock(mutex_);
  Order* order = nullptr;
  const BookStatus status = Changeable(aid, market, key, &order);
  if (status != BookStatus::kOk) return status;
  order->ticket.at_market = at_market;
  order->ticket.price = price;  // a market order's: the limit it may reach, or 0
  order->change_time = time;
  ++order->changes;
  Tell(OrderEvent::Kind::kModified, *order);
  // The new price may cross the current last at once, so the kModified event can be followed by a
  // fill.
  FillIfCrossing(order, time);
  *changed = *order;
  return BookStatus::kOk;
}

BookStatus OrderBook::Cancel(const std::string& aid, Market market, const OrderKey& key,
                             const std::string& time, Order* changed) {
  Lock lock(mutex_);
  Order* order = nullptr;
  const BookStatus status = Changeable(aid, market, key, &order);
  if (status != BookStatus::kOk) return status;
  // Cancel takes off all that is open, whatever has already matched.
  CancelOpen(order, time);
  TellChange(*order);
  *changed = *order;
  return BookStatus::kOk;
}

BookStatus OrderBook::Find(const std::string& aid, Market market, const OrderKey& key,
                           Order* order) {
  Lock lock(mutex_);
  const Order* found = FindLocked(aid, market, key);
  if (found == nullptr) return BookStatus::kNotFound;
  *order = *found;
  return BookStatus::kOk;
}

std::vector<Order> OrderBook::Orders(const std::string& aid, Market market) {
  Lock lock(mutex_);
  std::vector<Order> out;
  // Copies are returned in placement order.
  for (const Order& order : orders_) {
    if (order.ticket.aid == aid && order.ticket.market == market) out.push_back(order);
  }
  return out;
}

std::vector<Fill> OrderBook::Fills(const std::string& aid, Market market) {
  Lock lock(mutex_);
  std::vector<Fill> out;
  for (const Fill& fill : fills_) {
    if (fill.aid == aid && fill.market == market) out.push_back(fill);
  }
  return out;
}

std::vector<Position> OrderBook::Positions(const std::string& aid, Market market) {
  Lock lock(mutex_);
  std::map<std::string, Position> by_symbol;
  // Positions are rebuilt from fills on every call, one per symbol in the map's key order. A
  // spread adds one fill per leg, each to its own symbol.
  for (const Fill& fill : fills_) {
    if (fill.aid != aid || fill.market != market) continue;
    Position& p = by_symbol[fill.symbol];
    p.market = market;
    p.aid = aid;
    p.symbol = fill.symbol;
    // The value is quantity times price in hundredths, computed in int64.
    const int64_t value = static_cast<int64_t>(fill.quantity) * fill.price;
    if (fill.side == kBuy) {
      p.bought += fill.quantity;
      p.bought_value += value;
      ++p.buy_fills;
    } else {
      p.sold += fill.quantity;
      p.sold_value += value;
      ++p.sell_fills;
    }
  }
  std::vector<Position> out;
  for (auto& entry : by_symbol) out.push_back(std::move(entry.second));
  return out;
}

}  // namespace okapa::sim
