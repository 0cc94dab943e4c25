#include "sim/trade_answers.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/xml.h"
#include "sim/engine.h"
#include "sim/exchange_rules.h"
#include "sim/trading_sessions.h"
#include "sim/price_text.h"
#include "sim/result_text.h"
#include "sim/signature_check.h"
#include "sim/symbol_tables.h"
#include "support/no_destructor.h"

namespace okapa::sim {

using platform::XmlNode;
using platform::XmlNodeList;

namespace {

// The largest quantity an order may carry: a quantity times a price must stay far from
// overflow, and the library reads quantities as 32-bit numbers.
constexpr long kMaxQuantity = 100000000;

// ---- reading requests ----------------------------------------------------------------

// Whole decimal text, nothing else; false for an empty text or junk.
bool ParseWhole(const std::string& text, long* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const long parsed = std::strtol(text.c_str(), &end, 10);
  if (*end != '\0' || errno != 0) return false;
  *value = parsed;
  return true;
}

// A Parameters element: P0, P1, ... and Ex0, Ex1, ...; a missing value reads as empty.
class Params {
 public:
  // Reads every parameter at once: one selection per request rather than one per value.
  explicit Params(const XmlNode& node) {
    const XmlNodeList children = node.SelectAll("*");
    values_.reserve(children.Length());
    for (size_t i = 0; i < children.Length(); ++i) {
      const XmlNode child = children.Item(i);
      std::string text;
      child.GetText(&text);
      values_.emplace_back(child.Name(), std::move(text));
    }
  }
  std::string P(int i) const { return Value("P", i); }
  std::string Ex(int i) const { return Value("Ex", i); }
  // P i as an integer; 0 when it is not one.
  int PInt(int i) const { return ToInt(P(i)); }
  int ExInt(int i) const { return ToInt(Ex(i)); }

 private:
  // The first parameter of the name counts, as a selection finds it.
  std::string Value(const char* kind, int i) const {
    const std::string name = kind + std::to_string(i);
    for (const auto& [key, value] : values_) {
      if (key == name) return value;
    }
    return std::string();
  }
  static int ToInt(const std::string& text) {
    long value = 0;
    return ParseWhole(text, &value) ? static_cast<int>(value) : 0;
  }
  std::vector<std::pair<std::string, std::string>> values_;
};

Params RequestParams(const XmlNode& request) { return Params(request.SelectSingle("Parameters")); }

std::string RequestAid(const XmlNode& request) {
  std::string aid;
  request.SelectSingle("AccountsArray/Account/TradeID").GetText(&aid);
  return aid;
}

// The account types that may trade a market: stock 1, futures and options 2, Hong Kong any.
bool TypeFits(int type, Market market) {
  switch (market) {
    case Market::kStock:
      return type == 1;
    case Market::kFutures:
      return type == 2;
    case Market::kHongKong:
      return type >= 1 && type <= 3;
  }
  return false;
}

const char* MarketName(Market market) {
  switch (market) {
    case Market::kStock:
      return "stock";
    case Market::kFutures:
      return "futures and options";
    case Market::kHongKong:
      return "Hong Kong stock";
  }
  return "";
}

// An empty error when aid is an account of the fixture of a type that trades market; the
// error result otherwise.
std::string CheckAccount(const Fixture& fixture, const std::string& aid, Market market) {
  const Account* account = fixture.FindAccount(aid);
  if (account == nullptr) {
    return ErrorResult(kResultFailed, kErrUnknownAccount, "no account " + Quoted(aid));
  }
  if (!TypeFits(account->type, market)) {
    return ErrorResult(kResultFailed, kErrWrongMarket,
                       "account " + aid + " does not trade " + MarketName(market));
  }
  return std::string();
}

std::string Refuse(const char* code, const std::string& desc) {
  return ErrorResult(kResultFailed, code, desc);
}

std::string BadSide(const std::string& text) {
  return Refuse(kErrBadParameter, "the side must be 1 (buy) or 2 (sell): " + Quoted(text));
}

bool ParseSide(const std::string& text, int* side) {
  long value = 0;
  if (!ParseWhole(text, &value) || (value != kBuy && value != kSell)) return false;
  *side = static_cast<int>(value);
  return true;
}

// Quantity text of an order: a whole number from 1 to kMaxQuantity; else the refusal.
std::string ReadQuantity(const std::string& text, int* quantity) {
  long value = 0;
  if (!ParseWhole(text, &value) || value < 1 || value > kMaxQuantity) {
    return Refuse(kErrBadQuantity, "the quantity must be a whole number above 0: " + Quoted(text));
  }
  *quantity = static_cast<int>(value);
  return std::string();
}

// The price of an order of price type pt: type 0 is a limit order, which needs a number
// (positive unless negative_ok, for spreads); any other type is a market order, whose price
// may be empty but, when given, must still be a number. Empty error on success.
std::string ReadPrice(int pt, const std::string& text, bool negative_ok, OrderTicket* ticket) {
  ticket->pt = pt;
  ticket->at_market = pt != 0;
  int64_t price = 0;
  if (ticket->at_market && text.empty()) return std::string();
  if (!ParsePrice(text, &price))
    return Refuse(kErrBadPrice, "the price is not a number: " + Quoted(text));
  if (!ticket->at_market && !negative_ok && price <= 0) {
    return Refuse(kErrBadPrice, "a limit price must be above 0: " + Quoted(text));
  }
  ticket->price = ticket->at_market ? 0 : price;
  return std::string();
}

// "0,OID" or "1,order no" of the one-order queries.
bool ParseOneOrderKey(const std::string& text, OrderKey* key) {
  if (text.size() < 3 || text[1] != ',') return false;
  if (text[0] == '0') {
    key->oid = text.substr(2);
    return true;
  }
  if (text[0] == '1') {
    key->order_no = text.substr(2);
    return true;
  }
  return false;
}

std::string BookRefusal(BookStatus status, const OrderKey& key) {
  const std::string name = Quoted(key.oid.empty() ? key.order_no : key.oid);
  switch (status) {
    case BookStatus::kUnknownSymbol:
      return Refuse(kErrUnknownSymbol, "unknown symbol");
    case BookStatus::kNotFound:
      return Refuse(kErrOrderNotFound, "no such order " + name);
    case BookStatus::kFinished:
      return Refuse(kErrOrderFinished, "the order is filled or cancelled " + name);
    case BookStatus::kBadQuantity:
      return Refuse(kErrBadQuantity, "the quantity does not fit the order " + name);
    case BookStatus::kOk:
      break;
  }
  return std::string();
}

// ---- writing records -------------------------------------------------------------------

// One Record element: fields F<i> in index order; unset fields are left out. Records are
// written in their thousands for a long order list, so a record is a short sorted list and
// its markup is appended to the answer in place.
class Rec {
 public:
  Rec() { fields_.reserve(kTypicalFields); }
  Rec& Text(int i, std::string value) {
    auto at = std::lower_bound(fields_.begin(), fields_.end(), i,
                               [](const Field& field, int index) { return field.first < index; });
    if (at != fields_.end() && at->first == i) {
      at->second = std::move(value);
    } else {
      fields_.emplace(at, i, std::move(value));
    }
    return *this;
  }
  Rec& Int(int i, int64_t value) { return Text(i, std::to_string(value)); }
  Rec& Price(int i, int64_t hundredths) { return Text(i, FormatPrice(hundredths)); }
  void AppendXml(std::string& out, const char* tag = "Record") const {
    out += '<';
    out += tag;
    for (const Field& field : fields_) AppendField(out, field);
    out += "/>";
  }
  std::string Xml(const char* tag = "Record") const {
    std::string out;
    AppendXml(out, tag);
    return out;
  }

 private:
  using Field = std::pair<int, std::string>;
  static constexpr size_t kTypicalFields = 32;

  // " F<i>='value'": a short plain value is built on the stack and appended in one step.
  static void AppendField(std::string& out, const Field& field) {
    char piece[64] = " F";
    char* to = std::to_chars(piece + 2, piece + 16, field.first).ptr;
    *to++ = '=';
    *to++ = '\'';
    const std::string& value = field.second;
    const bool plain = std::none_of(value.begin(), value.end(), [](char c) {
      return c == '&' || c == '<' || c == '>' || c == '\'' || c == '"';
    });
    if (plain && value.size() <= static_cast<size_t>(piece + sizeof piece - 1 - to)) {
      to = std::copy(value.begin(), value.end(), to);
      *to++ = '\'';
      out.append(piece, static_cast<size_t>(to - piece));
      return;
    }
    out.append(piece, static_cast<size_t>(to - piece));
    AppendEscapedXml(out, value);
    out += '\'';
  }
  std::vector<Field> fields_;
};

std::string RecordsResult(const std::string& server_time, const std::vector<Rec>& records) {
  std::string body = "<Records>";
  body.reserve(records.size() * 512);
  for (const Rec& record : records) record.AppendXml(body);
  body += "</Records>";
  return DataResult(server_time, body);
}

const char* SideLetter(int side) { return side == kBuy ? "B" : "S"; }

const char* StateText(OrderState state) {
  switch (state) {
    case OrderState::kWorking:
      return "Working";
    case OrderState::kFilled:
      return "Filled";
    case OrderState::kCancelled:
      return "Cancelled";
  }
  return "";
}

// 1, 2 and 3 for working, filled and cancelled.
int StateCode(OrderState state) {
  return state == OrderState::kWorking ? 1 : state == OrderState::kFilled ? 2 : 3;
}

// Bit 1: accepted; bit 2: its quantity may be changed; bit 4: it may be cancelled.
int StateFlags(const Order& order) { return order.finished() ? 1 : 1 | 2 | 4; }

// The price an order shows: its limit, or for a market order the limit it may reach under
// the exchange rules, empty without them.
std::string OrderPrice(const Order& order) {
  const OrderTicket& t = order.ticket;
  return t.at_market && t.price == 0 ? std::string() : FormatPrice(t.price);
}

// The average price of an order's fills; 0.00 before any.
int64_t AverageFill(const Order& order) {
  return order.matched > 0 ? order.matched_value / order.matched : 0;
}

// What a new order, modify or futures order answer carries: F0 accepted, F1 OID, F2 symbol,
// F3 order no, F4 open quantity, F5 state code, F6 price, F7 time of the change.
Rec ChangeRecord(const Order& order) {
  Rec r;
  r.Text(0, "1").Text(1, order.oid).Text(2, order.ticket.legs[0].symbol).Text(3, order.order_no);
  r.Int(4, order.open()).Int(5, StateCode(order.state)).Text(6, OrderPrice(order));
  return r.Text(7, order.change_time);
}

// The new-order answers of stock and Hong Kong: F0 accepted, F1 OID, F2 quantity, F3 order no.
Rec NewOrderRecord(const Order& order) {
  Rec r;
  return r.Text(0, "1").Text(1, order.oid).Int(2, order.ticket.quantity).Text(3, order.order_no);
}

Rec StockOrderRecord(const Order& o) {
  const OrderTicket& t = o.ticket;
  Rec r;
  r.Int(0, t.trade_date).Int(1, t.tt).Text(2, t.legs[0].symbol).Int(3, t.ot);
  r.Int(4, t.legs[0].side).Int(5, t.quantity).Text(6, OrderPrice(o)).Int(7, t.pt);
  r.Text(8, o.oid).Int(9, o.finished() ? 1 : 0).Int(10, o.open()).Int(11, o.matched);
  r.Int(12, StateFlags(o)).Int(13, o.cancelled).Int(14, t.pre_order).Text(15, o.order_time);
  r.Text(16, o.change_time).Text(18, t.cond_text).Text(19, StateText(o.state));
  r.Text(20, o.order_no).Text(21, t.aid).Int(22, o.fills).Int(23, o.changes);
  return r.Price(28, AverageFill(o));
}

Rec StockFillRecord(const Fill& f) {
  Rec r;
  r.Text(0, f.oid).Int(1, f.side).Text(2, f.symbol).Int(3, f.quantity).Int(4, f.tt);
  r.Price(5, f.price).Int(6, f.ot).Text(7, f.order_no).Text(8, f.time);
  r.Text(9, std::to_string(f.match_no)).Text(10, std::to_string(f.trade_date));
  return r.Text(13, f.aid).Text(18, SideLetter(f.side));
}

Rec StockPositionRecord(const Position& p) {
  Rec r;
  r.Int(0, 0).Text(1, p.symbol).Int(2, p.bought).Int(3, p.net()).Int(8, p.sold);
  r.Int(9, p.bought_value / 100).Int(15, p.sold_value / 100);
  r.Int(16, p.buy_fills).Int(22, p.sell_fills);
  return r.Price(31, p.AveragePrice()).Text(32, p.aid);
}

Rec FuturesOrderRecord(const Order& o) {
  const OrderTicket& t = o.ticket;
  const bool spread = t.legs.size() > 1;
  Rec r;
  r.Text(0, std::to_string(t.trade_date)).Text(1, t.aid).Text(2, o.order_no).Text(3, o.oid);
  r.Int(4, t.tt).Text(5, t.legs[0].symbol).Int(7, t.legs[0].side);
  r.Text(8, spread ? t.legs[1].symbol : std::string()).Text(9, OrderPrice(o));
  r.Int(10, spread ? t.legs[1].side : 0).Int(11, t.pt).Text(12, o.order_time);
  r.Int(13, t.quantity).Int(14, o.open()).Int(15, o.matched).Int(16, o.cancelled);
  r.Int(17, t.offset).Int(18, t.cond).Int(19, t.pre_order).Int(20, o.finished() ? 1 : 0);
  r.Int(21, StateFlags(o)).Text(22, StateText(o.state)).Text(23, o.change_time);
  r.Price(24, AverageFill(o)).Int(25, o.matched).Int(26, o.fills).Int(27, o.changes);
  return r.Text(33, SideLetter(t.legs[0].side));
}

Rec FuturesFillRecord(const Fill& f) {
  Rec r;
  r.Text(0, f.oid).Int(1, f.trade_date).Text(2, f.order_no).Text(3, f.symbol).Int(4, f.side);
  r.Int(5, f.quantity).Price(6, f.price).Int(7, f.tt).Int(8, f.offset).Int(9, f.leg);
  r.Text(10, f.time).Text(11, std::to_string(f.match_no));
  return r.Text(20, f.aid).Text(24, SideLetter(f.side));
}

Rec OpenInterestRecord(const Position& p, int trade_date) {
  const int side = p.net() > 0 ? kBuy : kSell;
  Rec r;
  r.Int(0, trade_date).Text(1, p.aid).Text(2, p.symbol).Int(3, side);
  r.Price(5, p.AveragePrice()).Int(6, p.net() > 0 ? p.net() : -p.net());
  r.Int(7, p.bought).Int(9, p.sold);
  return r.Text(31, SideLetter(side));
}

Rec HongKongOrderRecord(const Order& o) {
  const OrderTicket& t = o.ticket;
  Rec r;
  r.Int(0, t.trade_date).Int(1, t.tt).Text(2, t.legs[0].symbol).Int(3, t.ot);
  r.Int(4, t.legs[0].side).Int(5, t.quantity).Text(6, OrderPrice(o)).Int(7, t.pt);
  r.Text(8, o.oid).Int(9, o.finished() ? 1 : 0).Int(10, o.open()).Int(11, o.matched);
  r.Int(12, StateFlags(o)).Int(13, o.cancelled).Text(14, o.finished() ? "0" : "1");
  r.Text(15, o.order_time).Text(16, o.change_time).Text(17, StateText(o.state));
  r.Int(19, o.fills).Text(20, o.order_no).Price(21, AverageFill(o));
  return r.Text(25, t.aid);
}

Rec HongKongFillRecord(const Fill& f) {
  Rec r;
  r.Text(0, f.oid).Int(1, f.side).Text(2, f.symbol).Int(3, f.quantity).Int(4, f.tt);
  r.Price(5, f.price).Int(6, f.ot).Text(7, f.order_no).Text(8, f.time).Int(9, f.trade_date);
  r.Int(10, f.match_no).Int(12, static_cast<int64_t>(f.quantity) * f.price / 100);
  return r.Text(13, SideLetter(f.side)).Text(22, f.aid);
}

Rec HongKongPositionRecord(const Position& p) {
  Rec r;
  r.Text(0, p.symbol).Int(1, p.net()).Int(2, p.bought).Int(3, p.sold).Int(4, p.net());
  r.Int(5, p.buy_fills + p.sell_fills);
  return r.Price(7, p.AveragePrice()).Text(8, p.aid);
}

// The success form of one cancelled order in an order block: F0 0, F3 done, F4 OID, F5 the
// quantity cancelled, F6 order no, F7 open quantity, F8 ok, F9 time, F10 state.
Rec CancelRecord(const Order& order, int cancelled_now) {
  Rec r;
  r.Text(0, "0").Text(3, "1").Text(4, order.oid).Int(5, cancelled_now).Text(6, order.order_no);
  return r.Int(7, order.open())
      .Text(8, "1")
      .Text(9, order.change_time)
      .Text(10, StateText(order.state));
}

// The failure form: F0 and F1 the ErrCode, F2 the description.
Rec CancelFailure(const char* code, const std::string& desc) {
  Rec r;
  return r.Text(0, code).Text(1, code).Text(2, desc);
}

// ---- the desk ---------------------------------------------------------------------------

// One request being answered: the book, the fixture, the time, and the request.
struct Desk {
  OrderBook& book;
  const Fixture& fixture;
  const TradeAnswers& answers;
  std::string server_time, day, time;
  const XmlNode& request;
  std::optional<Params> params;

  int TradeDate() const { return std::atoi(day.c_str()); }
  // The request's parameters, read once however many steps ask for them.
  const Params& RequestParameters() {
    if (!params) params.emplace(RequestParams(request));
    return *params;
  }
  std::string Records(const std::vector<Rec>& records) const {
    return RecordsResult(server_time, records);
  }
  std::string Changed(const Order& order) const { return Records({ChangeRecord(order)}); }
};

using Handler = std::string (*)(Desk& desk);

// The order of the request's account in market named by key, as a records answer of one
// record made by write, or the refusal.
template <typename Write>
std::string OneOrder(Desk& desk, Market market, const OrderKey& key, Write write) {
  Order order;
  const BookStatus status = desk.book.Find(RequestAid(desk.request), market, key, &order);
  if (status != BookStatus::kOk) return BookRefusal(status, key);
  return desk.Records({write(order)});
}

// What the book holds for the request's account in market (its orders, fills or positions),
// one record each made by write, or the account's refusal.
template <typename Item, typename Write>
std::string AccountList(Desk& desk, Market market,
                        std::vector<Item> (OrderBook::*items)(const std::string&, Market),
                        Write write) {
  const std::string aid = RequestAid(desk.request);
  const std::string error = CheckAccount(desk.fixture, aid, market);
  if (!error.empty()) return error;
  std::vector<Rec> records;
  for (const Item& item : (desk.book.*items)(aid, market)) records.push_back(write(item));
  return desk.Records(records);
}

// The one order P3 names ("0,OID" or "1,order no"), as one record made by write.
template <typename Write>
std::string OneOrderOfP3(Desk& desk, Market market, Write write) {
  const std::string error = CheckAccount(desk.fixture, RequestAid(desk.request), market);
  if (!error.empty()) return error;
  OrderKey key;
  const std::string which = desk.RequestParameters().P(3);
  if (!ParseOneOrderKey(which, &key)) {
    return Refuse(kErrBadParameter,
                  "P3 must name the order as 0,OID or 1,order no: " + Quoted(which));
  }
  return OneOrder(desk, market, key, write);
}

// The fields of a stock or Hong Kong new order: P1 tt, P2 ot, P3 side, P4 symbol, P5
// quantity, P6 price type, P7 price.
std::string ReadEquityTicket(Desk& desk, Market market, OrderTicket* t) {
  const Params& p = desk.RequestParameters();
  t->market = market;
  t->aid = RequestAid(desk.request);
  t->trade_date = desk.TradeDate();
  t->tt = p.PInt(1);
  t->ot = p.PInt(2);
  Leg leg;
  if (!ParseSide(p.P(3), &leg.side)) return BadSide(p.P(3));
  leg.symbol = p.P(4);
  t->legs.push_back(leg);
  std::string error = ReadQuantity(p.P(5), &t->quantity);
  if (error.empty()) error = ReadPrice(p.PInt(6), p.P(7), false, t);
  return error;
}

std::string PlaceTicket(Desk& desk, const OrderTicket& ticket, Rec (*write)(const Order&)) {
  Order order;
  const BookStatus status = desk.book.Place(ticket, desk.time, &order);
  if (status == BookStatus::kUnknownSymbol) {
    std::string symbols;
    for (const Leg& leg : ticket.legs) symbols += (symbols.empty() ? "" : ",") + leg.symbol;
    return Refuse(kErrUnknownSymbol, "unknown symbol " + Quoted(symbols));
  }
  return desk.Records({write(order)});
}

// ---- stock (Cmd 2) ----

bool RulesOn(const Desk& desk) { return desk.fixture.service.rules != "off"; }

int BoardLot(const Fixture& fixture, const std::string& symbol) {
  for (const Symbol& s : fixture.symbols) {
    if (s.market == "S" && s.id == symbol && s.lot_size > 0) return s.lot_size;
  }
  return kDefaultBoardLot;
}

// A stock order's price (and, for a new one, its quantity) under the exchange rules,
// price_text as sent; empty when they pass. A market order gets the limit it may reach as its
// price. A symbol without a reference price passes, for the book to refuse.
std::string ApplyStockRules(Desk& desk, const std::string& price_text, bool new_order,
                            OrderTicket* t) {
  const std::string& symbol = t->legs[0].symbol;
  int64_t reference = 0;
  if (!desk.book.Reference(Market::kStock, symbol, &reference)) return std::string();
  if (new_order) {
    std::string error = CheckStockQuantity(t->tt, t->quantity, BoardLot(desk.fixture, symbol));
    if (!error.empty()) return error;
  }
  if (!t->at_market) return CheckStockPrice(price_text, reference);
  const PriceLimits limits = StockLimits(reference);
  t->price = t->legs[0].side == kBuy ? limits.up : limits.down;
  return std::string();
}

// A new order while its market is closed is refused, unless it is a pre-order, which waits for
// the opening: an order fills only while its market trades.
std::string CheckSession(const Desk& desk, Market market, bool pre_order) {
  if (pre_order || desk.answers.MarketOpen(market)) return std::string();
  return Refuse(kErrMarketClosed, std::string("the ") + MarketName(market) +
                                      " market is closed at " + desk.server_time +
                                      "; it trades " + SessionsText(market) +
                                      ", and a pre-order waits for its opening");
}

// FOK (condition 1) and IOC (2) under the exchange rules: what does not fill at once is
// cancelled at once; a FOK order fills whole or not at all.
bool FillsAtOnceOrNot(const Desk& desk, const std::string& cond_text) {
  return RulesOn(desk) && (cond_text == "1" || cond_text == "2");
}

// Places an IOC or FOK order: one that does not fill at once is cancelled at once, with its
// report. An IOC order keeps what filled of it; a FOK order is cancelled whole unless the
// symbol's liquidity fills it whole.
std::string PlaceFillOrCancel(Desk& desk, OrderTicket t, bool fok, Rec (*write)(const Order&)) {
  t.whole_only = fok;
  Order order;
  if (desk.book.Place(t, desk.time, &order) != BookStatus::kOk) {
    return PlaceTicket(desk, t, write);  // the book's refusal, placing nothing
  }
  if (!order.finished()) {
    desk.book.Cancel(t.aid, t.market, OrderKey{order.oid, ""}, desk.time, &order);
  }
  return desk.Records({write(order)});
}

// A futures or options order's price (single leg) and contract days under the exchange
// rules, as ApplyStockRules does for stocks. A spread's price, leg 1 less leg 2, has no tick
// of its own: only its legs' days are checked.
std::string ApplyContractRules(Desk& desk, const std::string& price_text, bool new_order,
                               OrderTicket* t) {
  if (new_order) {
    for (const Leg& leg : t->legs) {
      const std::string error =
          CheckContractDay(ReadContract(leg.symbol, desk.TradeDate()), leg.symbol,
                           desk.TradeDate());
      if (!error.empty()) return error;
    }
  }
  if (t->legs.size() != 1) return std::string();
  const std::string& symbol = t->legs[0].symbol;
  int64_t reference = 0;
  if (!desk.book.Reference(Market::kFutures, symbol, &reference)) return std::string();
  const Contract contract = ReadContract(symbol, desk.TradeDate());
  if (!t->at_market) return CheckContractPrice(contract, price_text, reference);
  const PriceLimits limits = ContractLimits(contract, reference);
  t->price = t->legs[0].side == kBuy ? limits.up : limits.down;
  return std::string();
}

std::string StockNewOrder(Desk& desk) {
  std::string error = CheckAccount(desk.fixture, RequestAid(desk.request), Market::kStock);
  OrderTicket t;
  if (error.empty()) error = ReadEquityTicket(desk, Market::kStock, &t);
  if (!error.empty()) return error;
  const Params& p = desk.RequestParameters();
  t.cond_text = p.P(12);
  t.pre_order = p.ExInt(0);
  error = CheckSession(desk, Market::kStock, t.pre_order == 1);
  if (error.empty() && RulesOn(desk)) error = ApplyStockRules(desk, p.P(7), true, &t);
  if (!error.empty()) return error;
  if (!FillsAtOnceOrNot(desk, t.cond_text)) return PlaceTicket(desk, t, NewOrderRecord);
  return PlaceFillOrCancel(desk, t, t.cond_text == "1", NewOrderRecord);
}

// P0: 0 takes P8 off the order, 1 cancels it, 2 gives it the price P13 (price type P14).
// The order: P4 OID, or P5 order no.
std::string StockModify(Desk& desk) {
  const std::string aid = RequestAid(desk.request);
  std::string error = CheckAccount(desk.fixture, aid, Market::kStock);
  if (!error.empty()) return error;
  const Params& p = desk.RequestParameters();
  const OrderKey key{p.P(4), p.P(5)};
  Order order;
  BookStatus status = BookStatus::kOk;
  const std::string kind = p.P(0);
  if (kind == "0") {
    int quantity = 0;
    error = ReadQuantity(p.P(8), &quantity);
    if (!error.empty()) return error;
    if (RulesOn(desk)) {
      // What stays of a working board-lot order stays whole lots; taking all of it cancels.
      Order current;
      status = desk.book.Find(aid, Market::kStock, key, &current);
      if (status != BookStatus::kOk) return BookRefusal(status, key);
      if (!current.finished() && quantity < current.open() &&
          current.ticket.tt != kOddLotTradeType) {
        error = CheckWholeLots(quantity, BoardLot(desk.fixture, current.ticket.legs[0].symbol));
        if (!error.empty()) return error;
      }
    }
    status = desk.book.Reduce(aid, Market::kStock, key, quantity, desk.time, &order);
  } else if (kind == "1") {
    status = desk.book.Cancel(aid, Market::kStock, key, desk.time, &order);
  } else if (kind == "2") {
    OrderTicket priced;
    error = ReadPrice(p.PInt(14), p.P(13), false, &priced);
    if (!error.empty()) return error;
    if (RulesOn(desk)) {
      Order current;
      status = desk.book.Find(aid, Market::kStock, key, &current);
      if (status != BookStatus::kOk) return BookRefusal(status, key);
      priced.legs = current.ticket.legs;
      error = ApplyStockRules(desk, p.P(13), false, &priced);
      if (!error.empty()) return error;
    }
    status = desk.book.ChangePrice(aid, Market::kStock, key, priced.at_market, priced.price,
                                   desk.time, &order);
  } else {
    return Refuse(kErrBadParameter, "P0 must be 0, 1 or 2: " + Quoted(kind));
  }
  if (status != BookStatus::kOk) return BookRefusal(status, key);
  return desk.Changed(order);
}

std::string StockOrders(Desk& desk) {
  return AccountList(desk, Market::kStock, &OrderBook::Orders, StockOrderRecord);
}

// P3 "0,OID" or "1,order no".
std::string StockOneOrder(Desk& desk) {
  return OneOrderOfP3(desk, Market::kStock, StockOrderRecord);
}

std::string StockFills(Desk& desk) {
  return AccountList(desk, Market::kStock, &OrderBook::Fills, StockFillRecord);
}

std::string StockPositions(Desk& desk) {
  return AccountList(desk, Market::kStock, &OrderBook::Positions, StockPositionRecord);
}

// ---- futures and options (Cmd 4) ----

// P1 tt, P2 leg 1, P3 its side, P4 price type, P5 price, P6 quantity, P7 offset, P8 condition,
// P9 leg 2 (a spread when not empty), P10 its side; Ex0 YES for a pre-order.
std::string FuturesNewOrder(Desk& desk) {
  std::string error = CheckAccount(desk.fixture, RequestAid(desk.request), Market::kFutures);
  if (!error.empty()) return error;
  const Params& p = desk.RequestParameters();
  OrderTicket t;
  t.market = Market::kFutures;
  t.aid = RequestAid(desk.request);
  t.trade_date = desk.TradeDate();
  t.tt = p.PInt(1);
  Leg first;
  first.symbol = p.P(2);
  if (!ParseSide(p.P(3), &first.side)) return BadSide(p.P(3));
  t.legs.push_back(first);
  if (!p.P(9).empty()) {
    Leg second;
    second.symbol = p.P(9);
    if (!ParseSide(p.P(10), &second.side)) return BadSide(p.P(10));
    t.legs.push_back(second);
  }
  t.offset = p.PInt(7);
  t.cond = p.PInt(8);
  t.pre_order = p.Ex(0) == "YES" ? 1 : 0;
  error = ReadQuantity(p.P(6), &t.quantity);
  if (error.empty()) error = ReadPrice(p.PInt(4), p.P(5), t.legs.size() > 1, &t);
  if (error.empty()) error = CheckSession(desk, Market::kFutures, t.pre_order == 1);
  if (error.empty() && RulesOn(desk)) error = ApplyContractRules(desk, p.P(5), true, &t);
  if (!error.empty()) return error;
  if (!FillsAtOnceOrNot(desk, std::to_string(t.cond))) return PlaceTicket(desk, t, ChangeRecord);
  return PlaceFillOrCancel(desk, t, t.cond == 1, ChangeRecord);
}

// P0: 0 takes P4 off the order, 1 cancels it, 2 gives it the price P12 (price type P11).
// The order: P2 OID, or P3 order no.
std::string FuturesModify(Desk& desk) {
  const std::string aid = RequestAid(desk.request);
  std::string error = CheckAccount(desk.fixture, aid, Market::kFutures);
  if (!error.empty()) return error;
  const Params& p = desk.RequestParameters();
  const OrderKey key{p.P(2), p.P(3)};
  Order order;
  BookStatus status = BookStatus::kOk;
  const std::string kind = p.P(0);
  if (kind == "0") {
    int quantity = 0;
    error = ReadQuantity(p.P(4), &quantity);
    if (!error.empty()) return error;
    status = desk.book.Reduce(aid, Market::kFutures, key, quantity, desk.time, &order);
  } else if (kind == "1") {
    status = desk.book.Cancel(aid, Market::kFutures, key, desk.time, &order);
  } else if (kind == "2") {
    Order current;
    status = desk.book.Find(aid, Market::kFutures, key, &current);
    if (status != BookStatus::kOk) return BookRefusal(status, key);
    OrderTicket priced;
    error = ReadPrice(p.PInt(11), p.P(12), current.ticket.legs.size() > 1, &priced);
    if (error.empty() && RulesOn(desk)) {
      priced.legs = current.ticket.legs;
      error = ApplyContractRules(desk, p.P(12), false, &priced);
    }
    if (!error.empty()) return error;
    status = desk.book.ChangePrice(aid, Market::kFutures, key, priced.at_market, priced.price,
                                   desk.time, &order);
  } else {
    return Refuse(kErrBadParameter, "P0 must be 0, 1 or 2: " + Quoted(kind));
  }
  if (status != BookStatus::kOk) return BookRefusal(status, key);
  return desk.Changed(order);
}

std::string FuturesOrders(Desk& desk) {
  return AccountList(desk, Market::kFutures, &OrderBook::Orders, FuturesOrderRecord);
}

std::string FuturesOneOrder(Desk& desk) {
  return OneOrderOfP3(desk, Market::kFutures, FuturesOrderRecord);
}

std::string FuturesFills(Desk& desk) {
  return AccountList(desk, Market::kFutures, &OrderBook::Fills, FuturesFillRecord);
}

// One record per symbol the account holds a net quantity in.
std::string FuturesOpenInterest(Desk& desk) {
  const std::string aid = RequestAid(desk.request);
  const std::string error = CheckAccount(desk.fixture, aid, Market::kFutures);
  if (!error.empty()) return error;
  std::vector<Rec> records;
  for (const Position& p : desk.book.Positions(aid, Market::kFutures)) {
    if (p.net() != 0) records.push_back(OpenInterestRecord(p, desk.TradeDate()));
  }
  return desk.Records(records);
}

// ---- Hong Kong (Cmd 5) ----

int HongKongBoardLot(const Fixture& fixture, const std::string& symbol) {
  for (const Symbol& s : fixture.symbols) {
    if (s.market == "G" && s.id == symbol) return s.lot_size;
  }
  return 0;
}

std::string HongKongNewOrder(Desk& desk) {
  std::string error = CheckAccount(desk.fixture, RequestAid(desk.request), Market::kHongKong);
  OrderTicket t;
  if (error.empty()) error = ReadEquityTicket(desk, Market::kHongKong, &t);
  if (error.empty()) error = CheckSession(desk, Market::kHongKong, false);
  if (error.empty() && RulesOn(desk)) {
    error = CheckHongKongQuantity(t.quantity, HongKongBoardLot(desk.fixture, t.legs[0].symbol));
    if (error.empty() && !t.at_market) error = CheckHongKongPrice(desk.RequestParameters().P(7));
  }
  if (!error.empty()) return error;
  return PlaceTicket(desk, t, NewOrderRecord);
}

// P0 1 cancels the order, otherwise P8 is its new open quantity. The order: P4 OID, or Ex5
// order no. Answer: F0 1, F1 OID, F2 open quantity, F3 order no.
std::string HongKongModify(Desk& desk) {
  const std::string aid = RequestAid(desk.request);
  std::string error = CheckAccount(desk.fixture, aid, Market::kHongKong);
  if (!error.empty()) return error;
  const Params& p = desk.RequestParameters();
  const OrderKey key{p.P(4), p.Ex(5)};
  Order order;
  BookStatus status = BookStatus::kOk;
  if (p.P(0) == "1") {
    status = desk.book.Cancel(aid, Market::kHongKong, key, desk.time, &order);
  } else {
    long quantity = 0;
    if (!ParseWhole(p.P(8), &quantity) || quantity < 1 || quantity > kMaxQuantity) {
      return Refuse(kErrBadQuantity,
                    "the new quantity must be a whole number above 0: " + Quoted(p.P(8)));
    }
    if (RulesOn(desk)) {
      Order current;
      status = desk.book.Find(aid, Market::kHongKong, key, &current);
      if (status != BookStatus::kOk) return BookRefusal(status, key);
      // A finished order is the book's refusal to give.
      if (!current.finished()) {
        error = CheckHongKongQuantity(static_cast<int>(quantity),
                                      HongKongBoardLot(desk.fixture, current.ticket.legs[0].symbol));
      }
      if (!error.empty()) return error;
    }
    status = desk.book.SetOpenQuantity(aid, Market::kHongKong, key, static_cast<int>(quantity),
                                       desk.time, &order);
  }
  if (status != BookStatus::kOk) return BookRefusal(status, key);
  Rec r;
  r.Text(0, "1").Text(1, order.oid).Text(2, std::to_string(order.open())).Text(3, order.order_no);
  return desk.Records({r});
}

std::string HongKongOrders(Desk& desk) {
  return AccountList(desk, Market::kHongKong, &OrderBook::Orders, HongKongOrderRecord);
}

std::string HongKongFills(Desk& desk) {
  return AccountList(desk, Market::kHongKong, &OrderBook::Fills, HongKongFillRecord);
}

std::string HongKongPositions(Desk& desk) {
  return AccountList(desk, Market::kHongKong, &OrderBook::Positions, HongKongPositionRecord);
}

// ---- order-block cancels (Cmd 6 SubCmd 2) ----

// One cancel of a block's parameter set: stock P5 OID / P6 order no, futures and options P3
// OID / P4 order no.
Rec CancelOne(Desk& desk, const std::string& aid, Market market, const Params& p) {
  const OrderKey key =
      market == Market::kStock ? OrderKey{p.P(5), p.P(6)} : OrderKey{p.P(3), p.P(4)};
  Order before;
  Order order;
  BookStatus status = desk.book.Find(aid, market, key, &before);
  if (status == BookStatus::kOk) status = desk.book.Cancel(aid, market, key, desk.time, &order);
  const std::string name = Quoted(key.oid.empty() ? key.order_no : key.oid);
  if (status == BookStatus::kNotFound)
    return CancelFailure(kErrOrderNotFound, "no such order " + name);
  if (status != BookStatus::kOk) {
    return CancelFailure(kErrOrderFinished, "the order is filled or cancelled " + name);
  }
  return CancelRecord(order, before.open());
}

// Every block names its account (its own AccountsArray, else P0 of its first parameter set,
// else the request's account); each parameter set cancels one order. An account that is not
// in the fixture, or of a type that has no order-block cancel, refuses the whole request.
std::string OrderBlockCancel(Desk& desk) {
  const XmlNodeList blocks = desk.request.SelectAll("OrderBlockArray/OrderBlock");
  std::string body;
  for (size_t b = 0; b < blocks.Length(); ++b) {
    const XmlNode block = blocks.Item(b);
    const XmlNodeList sets = block.SelectAll("ParametersArray/Parameters");
    std::string aid = RequestAid(block);
    if (aid.empty()) aid = Params(sets.Item(0)).P(0);
    if (aid.empty()) aid = RequestAid(desk.request);
    const Account* account = desk.fixture.FindAccount(aid);
    if (account == nullptr) {
      return ErrorResult(kResultFailed, kErrUnknownAccount, "no account " + Quoted(aid));
    }
    if (account->type != 1 && account->type != 2) {
      return Refuse(kErrWrongMarket, "account " + aid + " has no order-block cancel");
    }
    const Market market = account->type == 1 ? Market::kStock : Market::kFutures;
    body += "<OrderBlock id='" + std::to_string(b) + "' mk='" + MarketLetter(market) + "'>";
    for (size_t s = 0; s < sets.Length(); ++s) {
      body += CancelOne(desk, aid, market, Params(sets.Item(s))).Xml();
    }
    body += "</OrderBlock>";
  }
  return DataResult(desk.server_time, "<OrderBlocks>" + body + "</OrderBlocks>");
}

const std::map<std::pair<int, int>, Handler>& Handlers() {
  // Never destroyed: the simulator runs inside the customer's process, and its threads may
  // still answer while that process exits.
  using Table = std::map<std::pair<int, int>, Handler>;
  static const okapa::NoDestructor<Table> handlers(Table{
      {{2, 1}, StockNewOrder},     {{2, 2}, StockModify},         {{2, 62}, StockModify},
      {{2, 11}, StockOrders},      {{2, 46}, StockOneOrder},      {{2, 4}, StockFills},
      {{2, 6}, StockPositions},    {{4, 1}, FuturesNewOrder},     {{4, 2}, FuturesModify},
      {{4, 48}, FuturesModify},    {{4, 15}, FuturesOrders},      {{4, 3}, FuturesOneOrder},
      {{4, 4}, FuturesFills},      {{4, 7}, FuturesOpenInterest}, {{5, 1}, HongKongNewOrder},
      {{5, 2}, HongKongModify},    {{5, 24}, HongKongOrders},     {{5, 5}, HongKongFills},
      {{5, 7}, HongKongPositions}, {{6, 2}, OrderBlockCancel},
  });
  return *handlers;
}

}  // namespace

TradeAnswers::TradeAnswers(const Fixture& fixture, std::function<int64_t()> clock)
    : fixture_(fixture),
      clock_(std::move(clock)),
      book_(
          [this](Market market, const std::string& symbol, int64_t* hundredths) {
            return ListedPrice(market, symbol, hundredths);
          },
          [this](Market market, const std::string& symbol) { return Liquidity(market, symbol); }) {
  book_.SetMarketOpen([this](Market market) { return MarketOpen(market); });
}

bool TradeAnswers::MarketOpen(Market market) const {
  if (!SessionsApply(fixture_)) return true;
  const std::string now = FormatServerTime(clock_());
  return now.size() >= 15 && InSession(market, std::atoi(now.c_str() + 9));
}

int64_t TradeAnswers::Liquidity(Market market, const std::string& symbol) const {
  int64_t lot = 1;
  if (market == Market::kStock) lot = BoardLot(fixture_, symbol);
  if (market == Market::kHongKong) {
    lot = HongKongBoardLot(fixture_, symbol);
    if (lot <= 0) lot = kDefaultBoardLot;  // a stock the fixture gives no lot
  }
  const int64_t given = fixture_.Liquidity(MarketLetter(market), symbol);
  if (given <= 0) return kDefaultLiquidityLots * lot;
  // Fills come in whole lots, at least one, so that what rests of an order stays whole lots.
  return std::max(lot, given - given % lot);
}

bool TradeAnswers::Serves(int cmd, int sub_cmd) { return Handlers().count({cmd, sub_cmd}) != 0; }

bool TradeAnswers::AboutOneOrder(int cmd, int sub_cmd) {
  static const std::pair<int, int> kOneOrder[] = {{2, 1}, {2, 2}, {2, 62}, {2, 46}, {4, 1},
                                                  {4, 2}, {4, 48}, {4, 3}, {5, 1}, {5, 2}};
  return std::find(std::begin(kOneOrder), std::end(kOneOrder), std::make_pair(cmd, sub_cmd)) !=
         std::end(kOneOrder);
}

TradeAnswers::Now TradeAnswers::Clock() const {
  Now now;
  now.server_time = FormatServerTime(clock_());
  now.day = now.server_time.substr(0, 8);
  now.time = now.server_time.size() >= 15 ? now.server_time.substr(9, 6) : std::string();
  return now;
}

// The fixture's Price elements first, then the symbol tables the web services publish (Hong
// Kong: the fixture's G symbols).
bool TradeAnswers::ListedPrice(Market market, const std::string& symbol, int64_t* hundredths) {
  for (const ReferencePrice& price : fixture_.prices) {
    if (price.market == MarketLetter(market) && price.id == symbol) {
      *hundredths = price.price;
      return true;
    }
  }
  switch (market) {
    case Market::kStock:
      return ListedStockPrice(fixture_, symbol, hundredths);
    case Market::kHongKong:
      return ListedHongKongPrice(fixture_, symbol, hundredths);
    case Market::kFutures:
      break;
  }
  const std::string day = Clock().day;
  if (futures_day_ != day) {
    futures_ = FuturePriceTable(fixture_, day);
    futures_day_ = day;
  }
  auto it = futures_.find(symbol);
  if (it == futures_.end()) return false;
  *hundredths = it->second;
  return true;
}

std::string TradeAnswers::Answer(int cmd, int sub_cmd, const XmlNode& request) {
  auto it = Handlers().find({cmd, sub_cmd});
  if (it == Handlers().end()) {
    return ErrorResult(kResultFailed, kErrUnsupportedRequest,
                       "the simulator does not serve Cmd=" + std::to_string(cmd) +
                           " SubCmd=" + std::to_string(sub_cmd));
  }
  // An order of a signing account is refused before it reaches the book.
  const std::string refusal = CheckOrderSignatures(fixture_, cmd, sub_cmd, request);
  if (!refusal.empty()) return refusal;
  const Now now = Clock();
  Desk desk{book_, fixture_, *this, now.server_time, now.day, now.time, request, std::nullopt};
  return it->second(desk);
}

std::string TradeAnswers::SetPrice(const XmlNode& request) {
  const Params p = RequestParams(request);
  Market market;
  if (!MarketFromLetter(p.P(0), &market)) {
    return ErrorResult(kResultFailed, kErrBadParameter, "p0 must be S, F or G: " + Quoted(p.P(0)));
  }
  const std::string symbol = p.P(1);
  if (symbol.empty())
    return ErrorResult(kResultFailed, kErrBadParameter, "p1 (the symbol) is missing");
  int64_t price = 0;
  if (!ParsePrice(p.P(2), &price) || price <= 0) {
    return ErrorResult(kResultFailed, kErrBadParameter,
                       "p2 must be a price above 0: " + Quoted(p.P(2)));
  }
  const Now now = Clock();
  int64_t reference = 0;
  if (fixture_.service.rules != "off" && book_.Reference(market, symbol, &reference)) {
    // The market trades within the day's limits; a last price outside them could never fill.
    const PriceLimits limits = DayLimits(market, symbol, std::atoi(now.day.c_str()), reference);
    if (price > limits.up || price < limits.down) {
      return ErrorResult(kResultFailed, kErrBadParameter,
                         "p2 is outside today's limits of " + symbol + ", " +
                             FormatPrice(limits.down) + " to " + FormatPrice(limits.up) + ": " +
                             Quoted(p.P(2)));
    }
  }
  const int filled = book_.SetLast(market, symbol, price, now.time);
  return DataResult(now.server_time,
                    "<Info><Data><Row Market='" + std::string(MarketLetter(market)) + "' ID='" +
                        EscapeXml(symbol) + "' Ref='" + FormatPrice(price) + "' Filled='" +
                        std::to_string(filled) + "'/></Data></Info>");
}

}  // namespace okapa::sim
