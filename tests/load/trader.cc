/*
 * Runs one trader's load through the trading exports and keeps a model of every order it places.
 * Run sets the trader's reference prices, then rotates stock, futures and Hong Kong cycles until
 * the call budget is spent. Each export goes through Invoke, which paces calls and sometimes
 * switches the echo mode. Now waits for an asynchronous result at once, while Later queues a
 * cookie and check that Collect settles after each cycle. The first mismatch is reported through
 * Fail, and every later Expect then answers false, so the work stops.
 */
#include "load/trader.h"

#include <gtest/gtest.h>

#include <map>
#include <thread>
#include <utility>

#include "load/trader_text.h"
#include "zamotrade/zamotrade.h"

namespace okapa_load {

using okapa::sim::Market;
using okapa::sim::OrderState;
using namespace trader_text;

// Any open quantity means working. With nothing open, one fill is enough for filled: an order
// reduced and then filled at market counts as filled, not cancelled.
OrderState ModelOrder::state() const {
  if (open > 0) return OrderState::kWorking;
  return matched > 0 ? OrderState::kFilled : OrderState::kCancelled;
}

// The random engine is seeded with 1000 + index, so each trader's sequence of choices differs from
// the others' yet repeats from run to run. Every account and symbol is suffixed with the index, so
// the threads never touch each other's orders or positions.
Trader::Trader(int index, const LoadSettings& settings, LoadEvents* events)
    : index_(index),
      settings_(settings),
      events_(events),
      rng_(static_cast<unsigned>(1000 + index)),
      uid_("LOAD0" + Str(index)),
      stock_aid_("9802-000000" + Str(index)),
      futures_aid_("F0202-000000" + Str(index)),
      hk_aid_("9803-000000" + Str(index)),
      stock_symbol_("LS" + Str(index)),
      futures_symbol_("LF" + Str(index)),
      leg2_symbol_("LG" + Str(index)),
      hk_symbol_("LH" + Str(index)) {}

const std::string& Trader::aid(Market market) const {
  switch (market) {
    case Market::kStock:
      return stock_aid_;
    case Market::kFutures:
      return futures_aid_;
    case Market::kHongKong:
      return hk_aid_;
  }
  // Reached only for a value outside the three enumerators, which falls back to the stock account.
  return stock_aid_;
}

void Trader::Fail(const std::string& what, const std::string& detail) {
  // Only the first failure is reported; later ones would mostly be consequences of it.
  if (failed_) return;
  failed_ = true;
  ADD_FAILURE() << uid_ << " " << what << ": " << detail;
}

bool Trader::Expect(bool condition, const std::string& what, const std::string& detail) {
  if (!condition) Fail(what, detail);
  // Once any failure is recorded this answers false even for a true condition, so every caller
  // stops after the first failure.
  return condition && !failed_;
}

bool Trader::Start() {
  long code = 0;
  std::string message;
  // The login export answers 1 on success and otherwise fills code and message, which become the
  // failure detail.
  if (ZamoTradeLogin(C(uid_), okapa_test::kPassword, code, message) != 1) {
    Fail("login", Str(static_cast<int>(code)) + " " + message);
    return false;
  }
  return Expect(ZamoTradeConnect(C(uid_)) == 1, "connect", uid_);
}

void Trader::Run(long calls) {
  started_ = std::chrono::steady_clock::now();
  // The reference prices must be set before any order, since resting and repriced orders are
  // judged against them. A failure here ends the run before the first cycle.
  if (!SetPrice(Market::kStock, stock_symbol_, kReference) ||
      !SetPrice(Market::kFutures, futures_symbol_, kReference) ||
      !SetPrice(Market::kFutures, leg2_symbol_, kLeg2Reference) ||
      !SetPrice(Market::kHongKong, hk_symbol_, kReference)) {
    return;
  }
  // calls_ grows inside Invoke, so the budget is checked only between cycles, and the last cycle
  // may run a few calls past it.
  while (calls_ < calls && !failed_) {
    // With cycles_ taken modulo 3, the markets take turns: cycle 0 is stock, 1 futures, 2 Hong
    // Kong, 3 stock again.
    switch (cycles_ % 3) {
      case 0:
        StockCycle();
        break;
      case 1:
        FuturesCycle();
        break;
      default:
        HongKongCycle();
        break;
    }
    // Settles every asynchronous check the cycle queued before the next cycle changes the model
    // further.
    Collect();
    ++cycles_;
  }
  // The lists once more, with everything the trader did in them.
  for (Market market : {Market::kStock, Market::kFutures, Market::kHongKong}) {
    if (!failed_) QueryLists(market);
  }
  // Settles the final list queries, which may have been deferred.
  Collect();
}

// The rounds of a market whose lists are queried: ever further apart, since a list grows with
// the orders and the work of querying them all would grow with the square of the calls.
bool Trader::ListRound(long round) {
  // True when round + 1 is a power of two, or a multiple of 64. Round 0 gives next 1 and round 1
  // gives next 2, so both query; round 2 gives next 3, where 3 & 2 = 2, so it does not. Round 3
  // gives 4 and queries; round 191 gives 192, not a power of two but a multiple of 64, so it
  // queries too.
  const long next = round + 1;
  return (next & (next - 1)) == 0 || next % 64 == 0;
}

// --- Calls. ---

void Trader::Pace() {
  if (settings_.rate <= 0) return;
  // A steady rate for the soak: this thread's share of the calls, evenly spread.
  const double per_thread = settings_.rate / settings_.threads;
  // Call n is due n / per_thread seconds after the start. With rate 800 and 8 threads, per_thread
  // is 100, so call 250 is due 2.5 s in. This runs before calls_ is incremented, so the first call
  // is due at once.
  const auto due = started_ + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                  std::chrono::duration<double>(calls_ / per_thread));
  std::this_thread::sleep_until(due);
}

bool Trader::Invoke(Kind kind, const std::string& what, const Export& call, std::string* answer,
                    Answer* parsed, bool* async) {
  // About one call in eight first switches the echo mode for its kind to a random 0 or 1. The
  // switch is counted in echo_switches_, not in calls_.
  if (Random(8) == 0) {
    // The echo mode is the library's, shared by every thread: switching it here changes the
    // mode of the other traders' calls too.
    if (!Expect(ZamoTradeSetEchoType(static_cast<int>(kind), Random(2)) == 1, "echo", what)) {
      return false;
    }
    ++echo_switches_;
  }
  Pace();
  ++calls_;
  // The export fills answer and must return 1; anything else is a failure, whatever the answer
  // holds.
  const int rc = call(*answer);
  if (!Expect(rc == 1, what, "export answered " + Str(rc) + " " + *answer)) return false;
  *parsed = ParseAnswer(*answer);
  *async = !parsed->Get("cookie").empty();
  if (*async) {
    ++async_calls_;
    // The immediate answer of an asynchronous call is the envelope and nothing else.
    return Expect(parsed->Get("rc") == "1" && parsed->records.empty() && parsed->header.size() == 2,
                  what, "envelope " + *answer);
  }
  return true;
}

bool Trader::TakeResult(Kind kind, const std::string& what, const std::string& cookie,
                        Answer* result) {
  long id = 0;
  std::string text;
  // The events object holds each result by cookie. A cookie that yields no event is a failure.
  if (!events_->TakeResult(cookie, &id, &text)) {
    Fail(what, "no event for cookie " + cookie);
    return false;
  }
  // An asynchronous result must come back as event 100 plus its kind: 101 for orders, 102 for
  // queries, 103 for mixed calls.
  if (!Expect(id == 100 + static_cast<long>(kind), what,
              "cookie " + cookie + " came as event " + Str(static_cast<int>(id)))) {
    return false;
  }
  *result = ParseAnswer(text);
  return true;
}

bool Trader::Now(Kind kind, const std::string& what, const Export& call, Answer* result) {
  std::string answer;
  bool async = false;
  if (!Invoke(kind, what, call, &answer, result, &async)) return false;
  if (!async) return true;
  // On the asynchronous path the event's parsed text replaces the envelope in result, so callers
  // see the same shape either way.
  return TakeResult(kind, what, result->Get("cookie"), result);
}

void Trader::Later(Kind kind, const std::string& what, const Export& call, Check check) {
  std::string answer;
  Answer parsed;
  bool async = false;
  if (!Invoke(kind, what, call, &answer, &parsed, &async)) return;
  if (async) {
    // The check runs in Collect, after later calls may have changed the model. Checks that compare
    // against the model must therefore capture what they need when they are created.
    deferred_.push_back({parsed.Get("cookie"), kind, what, std::move(check)});
  } else {
    check(parsed);
  }
}

void Trader::Collect() {
  std::vector<Deferred> owed;
  // Swapping first means any call a check makes queues onto a fresh deferred_ rather than onto the
  // list being walked.
  owed.swap(deferred_);
  for (Deferred& d : owed) {
    Answer result;
    // At the first failure the remaining owed results are dropped without being taken.
    if (failed_ || !TakeResult(d.kind, d.what, d.cookie, &result)) return;
    d.check(result);
  }
}

// --- Checks shared by the markets. ---

// Stock and futures change answers: F1 OID, F3 order no, F4 open quantity.
bool Trader::CheckChange(const Answer& answer, const ModelOrder& order, const std::string& what) {
  // The answer must carry exactly one record. F0 must be 1 and the model, already updated by the
  // caller, must agree with the OID, order number and open quantity.
  if (!Expect(answer.Get("rc") == "1" && answer.records.size() == 1, what, "answer")) return false;
  const okapa_test::Record& r = answer.records[0];
  return Expect(Field(r, "F0") == "1" && Field(r, "F1") == order.oid &&
                    Field(r, "F3") == order.order_no && Int(r, "F4") == order.open,
                what,
                order.oid + " open " + Str(order.open) + " answered " + Field(r, "F1") + " open " +
                    Field(r, "F4"));
}

// A reprice's answer: one at market fills what was open. F5 tells whether the order still
// works (1, or filled_state once filled at market); F6 is its price (at market the up limit).
bool Trader::CheckReprice(const Answer& answer, ModelOrder& order, bool at_market,
                          int filled_state, const std::string& what) {
  // The model is updated before the check, so CheckChange expects F4 = 0. An order with 3000 open
  // ends with matched raised by 3000 and nothing open.
  if (at_market) {
    order.matched += order.open;
    order.open = 0;
  }
  if (!CheckChange(answer, order, what)) return false;
  const okapa_test::Record& r = answer.records[0];
  return Expect(Int(r, "F5") == (at_market ? filled_state : 1) &&
                    Field(r, "F6") == (at_market ? kUpLimit : kRepricedPrice),
                what, Field(r, "F5") + " " + Field(r, "F6"));
}

// A cancel through an order block: done for a working order (F1 quantity cancelled, F2 OID,
// F4 nothing open), refused with 7006 for a finished one.
bool Trader::CheckCancel(const Answer& answer, ModelOrder& order, const std::string& what) {
  if (!Expect(answer.Get("rc") == "1" && answer.records.size() == 1, what, "answer")) return false;
  const okapa_test::Record& r = answer.records[0];
  // A finished order has nothing open: the model stays as it is, and the answer must refuse with
  // F0 = 0 and code 7006 in F6.
  if (!order.working()) {
    return Expect(
        Field(r, "F0") == "0" && Field(r, "F6") == "7006", what,
        "cancel of finished " + order.oid + " answered " + Field(r, "F0") + " " + Field(r, "F6"));
  }
  // Whatever was open is cancelled in full. The expected F1 is the open quantity from before the
  // update.
  const int open = order.open;
  order.cancelled += open;
  order.open = 0;
  return Expect(Field(r, "F0") == "1" && Int(r, "F1") == open && Field(r, "F2") == order.oid &&
                    Field(r, "F3") == order.order_no && Int(r, "F4") == 0 &&
                    Field(r, "F7") == "Cancelled",
                what, order.oid + " answered " + Field(r, "F2") + " cancelled " + Field(r, "F1"));
}

std::vector<ModelOrder> Trader::OrdersOf(Market market) const {
  std::vector<ModelOrder> of;
  for (const ModelOrder& order : orders_) {
    if (order.market == market) of.push_back(order);
  }
  return of;
}

int Trader::FillRecords(Market market) const {
  int records = 0;
  for (const ModelOrder& order : orders_) {
    // One fill record is expected per leg of every order with any fill, so a filled spread order
    // counts twice. An order filled at once by a sweep counts too.
    if (order.market == market && order.matched > 0) records += order.legs;
  }
  return records;
}

// What leg 1 of the trader's orders in market has bought (every order is a buy).
int64_t Trader::Net(Market market) const {
  int64_t net = 0;
  for (const ModelOrder& order : orders_) {
    // All orders are buys, so the net is the sum of matched quantities; cancelled quantity adds
    // nothing.
    if (order.market == market) net += order.matched;
  }
  return net;
}

// Checks each record of an order list against the model at the time of the query: the
// fields are OID, open, matched and cancelled.
void Trader::QueryLists(Market market) {
  struct Layout {
    std::string oid, open, matched, cancelled;
  };
  // The same four model values sit in different fields in each market's list, so each market has
  // its own layout.
  const std::map<Market, Layout> layouts = {{Market::kStock, {"F9", "F10", "F11", "F12"}},
                                            {Market::kFutures, {"F3", "F14", "F15", "F16"}},
                                            {Market::kHongKong, {"F9", "F11", "F27", "F13"}}};
  const Layout layout = layouts.at(market);
  const std::string& aid = this->aid(market);
  // The model is copied at the time of the query into a shared map, since the check may run only
  // at the next Collect. The list must match the orders as they stood when it was asked for.
  auto snapshot = std::make_shared<std::map<std::string, ModelOrder>>();
  for (const ModelOrder& order : OrdersOf(market)) (*snapshot)[order.oid] = order;
  const std::string what = std::string(MarketName(market)) + " order list";
  Check check_orders = [this, snapshot, layout, what](const Answer& answer) {
    // The list must hold exactly one record per order the trader has placed in that market, no
    // more and no fewer.
    if (!Expect(answer.Get("rc") == "1" && answer.records.size() == snapshot->size(), what,
                Str(static_cast<int>(answer.records.size())) + " records for " +
                    Str(static_cast<int>(snapshot->size())) + " orders")) {
      return;
    }
    for (const okapa_test::Record& r : answer.records) {
      // A record whose OID is not in the snapshot fails just as one with the wrong quantities
      // does.
      auto it = snapshot->find(Field(r, layout.oid));
      const bool agrees = it != snapshot->end() && Int(r, layout.open) == it->second.open &&
                          Int(r, layout.matched) == it->second.matched &&
                          Int(r, layout.cancelled) == it->second.cancelled;
      if (!Expect(agrees, what,
                  "record of " + Field(r, layout.oid) + " open " + Field(r, layout.open) +
                      " matched " + Field(r, layout.matched))) {
        return;
      }
    }
  };
  // The count is taken now, so a later sweep cannot change what this query is held to.
  const int fills = FillRecords(market);
  Check check_fills = [this, fills, what](const Answer& answer) {
    Expect(answer.Get("rc") == "1" && static_cast<int>(answer.records.size()) == fills,
           what + " fills", Str(static_cast<int>(answer.records.size())) + " for " + Str(fills));
  };
  const int64_t net = Net(market);
  // The net field of the trader's leg-1 symbol in a position or open-interest list.
  auto check_net = [this, net, what](const std::string& symbol_field, const std::string& symbol,
                                     const std::string& net_field) {
    return [=](const Answer& answer) {
      int64_t found = 0;
      for (const okapa_test::Record& r : answer.records) {
        // The last record with the leg-1 symbol wins. With no such record found stays 0, which
        // passes only while nothing has been bought.
        if (Field(r, symbol_field) == symbol) found = Int(r, net_field);
      }
      Expect(answer.Get("rc") == "1" && found == net, what + " position",
             std::to_string(found) + " for " + std::to_string(net));
    };
  };
  switch (market) {
    case Market::kStock:
      // The export lambdas capture aid, type and p0 by reference. That holds because Later calls
      // the export before it returns, and only the check outlives this method.
      Later(
          Kind::kQuery, what,
          [&](std::string& a) { return ZamoTradeStock_QueryOrder(C(aid), 1, a); }, check_orders);
      // A market with no fills yet skips the fill query altogether.
      if (fills > 0) {
        Later(
            Kind::kQuery, what,
            [&](std::string& a) { return ZamoTradeStock_QueryMatch(C(aid), 1, a); }, check_fills);
      }
      Later(
          Kind::kQuery, what,
          [&](std::string& a) { return ZamoTradeStock_QueryPosition(C(aid), 0, 1, a); },
          check_net("F1", stock_symbol_, "F2"));
      break;
    case Market::kFutures:
      Later(
          Kind::kQuery, what,
          [&](std::string& a) { return ZamoTradeFutOpt_QueryOrder(C(aid), 0, 1, a); },
          check_orders);
      if (fills > 0) {
        Later(
            Kind::kQuery, what,
            [&](std::string& a) { return ZamoTradeFutOpt_QueryMatch(C(aid), 1, a); }, check_fills);
      }
      Later(
          Kind::kQuery, what,
          [&](std::string& a) { return ZamoTradeFutOpt_QueryOI(C(aid), 0, 1, a); },
          check_net("F2", futures_symbol_, "F6"));
      break;
    case Market::kHongKong:
      Later(
          Kind::kQuery, what, [&](std::string& a) { return ZamoTradeHK_QueryOrder(C(aid), 1, a); },
          check_orders);
      if (fills > 0) {
        Later(
            Kind::kQuery, what,
            [&](std::string& a) { return ZamoTradeHK_QueryMatch(C(aid), 1, a); }, check_fills);
      }
      Later(
          Kind::kQuery, what,
          [&](std::string& a) { return ZamoTradeHK_QueryPosition(C(aid), 0, 1, a); },
          check_net("F0", hk_symbol_, "F1"));
      break;
  }
  // Half the time a stock or futures list query also asks for the account through the mixed
  // export, where only rc is checked.
  if (market != Market::kHongKong && Random(2) == 0) {
    const int type = market == Market::kStock ? kAccStock : kAccFutures;
    const char* p0 = market == Market::kStock ? "p0=S" : "p0=F";
    Later(
        Kind::kMix, "account query",
        [&](std::string& a) {
          return ZamoTradeMIX_QueryData(C(aid), type, "efQueryAccount", p0, a);
        },
        [this](const Answer& answer) {
          Expect(answer.Get("rc") == "1", "account query", "rc " + answer.Get("rc"));
        });
  }
}

// One order by its OID: the record must agree with the model at the time of the query.
void Trader::QueryOne(const ModelOrder& order) {
  const bool stock = order.market == Market::kStock;
  const std::string what = stock ? "stock one order" : "futures one order";
  // The order is captured by value, so a deferred check compares against the order as it was when
  // the query was made.
  Check check = [this, order, stock, what](const Answer& answer) {
    if (!Expect(answer.Get("rc") == "1" && answer.records.size() == 1, what,
                order.oid + ": " + Str(static_cast<int>(answer.records.size())) + " records")) {
      return;
    }
    const okapa_test::Record& r = answer.records[0];
    const bool agrees =
        stock ? Field(r, "F9") == order.oid && Int(r, "F10") == order.open &&
                    Int(r, "F11") == order.matched && Int(r, "F12") == order.cancelled
              : Field(r, "F3") == order.oid && Int(r, "F14") == order.open &&
                    Int(r, "F15") == order.matched && Int(r, "F16") == order.cancelled;
    Expect(agrees, what,
           order.oid + " open " + Str(order.open) + " matched " + Str(order.matched) +
               " cancelled " + Str(order.cancelled));
  };
  const std::string& aid = this->aid(order.market);
  const std::string oid = order.oid;
  if (stock) {
    Later(
        Kind::kQuery, what,
        [&](std::string& a) { return ZamoTradeStock_QueryOneOrder(C(aid), 0, C(oid), "", 1, a); },
        check);
  } else {
    Later(
        Kind::kQuery, what,
        [&](std::string& a) { return ZamoTradeFutOpt_QueryOneOrder(C(aid), 0, C(oid), "", 1, a); },
        check);
  }
}

bool Trader::SetPrice(Market market, const std::string& symbol, int price) {
  // With price 1000 on a stock symbol the parameters read p0=<letter>&p1=<symbol>&p2=1000, the
  // letter coming from MarketLetter.
  const std::string params =
      std::string("p0=") + okapa::sim::MarketLetter(market) + "&p1=" + symbol + "&p2=" + Str(price);
  Answer answer;
  // Now is used, not Later, because the price must have taken effect before the next order is
  // placed or checked. The call always goes through the stock account whichever market is being
  // priced.
  if (!Now(
          Kind::kMix, "set price",
          [&](std::string& a) {
            return ZamoTradeMIX_QueryData(C(stock_aid_), kAccStock, "simSetPrice", C(params), a);
          },
          &answer)) {
    return false;
  }
  return Expect(answer.Get("rc") == "1", "set price", symbol);
}

// Moves the last price of the trader's leg-1 symbol of market through its resting buys and
// back: each of them fills.
bool Trader::Sweep(Market market) {
  const std::string& symbol = market == Market::kStock     ? stock_symbol_
                              : market == Market::kFutures ? futures_symbol_
                                                           : hk_symbol_;
  // Only the leg-1 symbol moves, so a spread's second leg keeps its price.
  if (!SetPrice(market, symbol, kSweepPrice)) return false;
  // Every working order in the market is marked filled in full, matching the fills the price move
  // causes.
  for (ModelOrder& order : orders_) {
    if (order.market != market || !order.working()) continue;
    order.matched += order.open;
    order.open = 0;
  }
  // The reference is restored so that later resting orders rest again instead of filling.
  return SetPrice(market, symbol, kReference);
}

}  // namespace okapa_load
