// The trader's three markets: one cycle of orders in each, and the operations they use.

#include <gtest/gtest.h>

#include "load/trader.h"
#include "load/trader_text.h"
#include "zamotrade/zamotrade.h"

namespace okapa_load {

using okapa::sim::Market;
using namespace trader_text;

// --- Taiwan stocks. ---

bool Trader::PlaceStock(ModelOrder* order) {
  // One order in four goes at market and is counted as filled in full at once. The rest rest at
  // the resting price with everything open.
  const bool at_market = Random(4) == 0;
  // Between one and nine lots.
  const int quantity = kStockLot * (1 + Random(9));
  Answer answer;
  const std::string& aid = stock_aid_;
  if (!Now(
          Kind::kOrder, "stock new order",
          [&](std::string& a) {
            return ZamoTradeStock_NewOrder(C(aid), 0, 0, 0, kBuy, C(stock_symbol_), quantity,
                                           at_market ? 1 : 0, at_market ? "" : kRestPrice, "", 0, 0,
                                           "0", a);
          },
          &answer)) {
    return false;
  }
  if (!Expect(answer.Get("rc") == "1" && answer.records.size() == 1, "stock new order", "answer")) {
    return false;
  }
  const okapa_test::Record& r = answer.records[0];
  order->market = Market::kStock;
  order->aid = aid;
  // Stock answers carry the OID in F2 and the quantity in F1; futures and Hong Kong answers put
  // the OID in F1.
  order->oid = Field(r, "F2");
  order->order_no = Field(r, "F3");
  order->quantity = quantity;
  order->open = at_market ? 0 : quantity;
  order->matched = at_market ? quantity : 0;
  return Expect(Field(r, "F0") == "1" && Int(r, "F1") == quantity && !order->oid.empty(),
                "stock new order", "quantity " + Field(r, "F1"));
}

bool Trader::StockReduce(ModelOrder& order) {
  // Requires more than one lot open, which TaiwanCycle makes sure of. With 5 lots open, Random(4)
  // gives 0 to 3, so one to four lots go, and at least one lot always stays open.
  const int by = kStockLot * (1 + Random(order.open / kStockLot - 1));
  Answer answer;
  if (!Now(
          Kind::kOrder, "stock reduce",
          [&](std::string& a) {
            return ZamoTradeStock_ModifyOrder(C(stock_aid_), 0, 0, 0, C(order.oid),
                                              C(order.order_no), C(stock_symbol_), kBuy, by, 0, 0,
                                              0, "", "", 0, "", "", a);
          },
          &answer)) {
    return false;
  }
  // The model is updated before CheckChange, which compares F4 with the open quantity after the
  // reduction.
  order.open -= by;
  order.cancelled += by;
  return CheckChange(answer, order, "stock reduce");
}

bool Trader::StockReprice(ModelOrder& order, bool at_market) {
  Answer answer;
  if (!Now(
          Kind::kOrder, "stock reprice",
          [&](std::string& a) {
            return ZamoTradeStock_ModifyOrder(
                C(stock_aid_), 0, 0, 0, C(order.oid), C(order.order_no), C(stock_symbol_), kBuy, 0,
                0, 0, 0, at_market ? "" : kRepricedText, at_market ? "1" : "0", 1, "", "", a);
          },
          &answer)) {
    return false;
  }
  // A stock order filled at market must report state 0 in F5.
  return CheckReprice(answer, order, at_market, 0, "stock reprice");
}

bool Trader::StockCancel(ModelOrder& order) {
  Answer answer;
  // The open quantity is taken before the call, because a finished order is cancelled too and must
  // then be refused.
  const int open = order.open;
  if (!Now(
          Kind::kOrder, "stock cancel",
          [&](std::string& a) {
            return ZamoTradeStock_CancelOrder(C(stock_aid_), 0, 0, 0, C(order.oid),
                                              C(order.order_no), C(stock_symbol_), kBuy, open, open,
                                              order.matched, 0, kRestPrice, 0, "0", a);
          },
          &answer)) {
    return false;
  }
  return CheckCancel(answer, order, "stock cancel");
}

void Trader::StockCycle() {
  TaiwanCycle(Market::kStock, {&Trader::PlaceStock, &Trader::StockReduce, &Trader::StockReprice,
                               &Trader::StockCancel});
}

// One order's life in a Taiwan market: placed, perhaps reduced, repriced, cancelled, queried,
// and every few rounds the lists and a sweep of what is left working.
void Trader::TaiwanCycle(Market market, const OrderOps& ops) {
  ModelOrder order;
  // A failed place, or a failure already recorded, ends the cycle before anything is added to the
  // model.
  if (!(this->*ops.place)(&order)) return;
  orders_.push_back(order);
  // The reference into orders_ stays valid for the cycle, since nothing below adds to the vector.
  ModelOrder& o = orders_.back();
  // Futures trade in single contracts, so an order can be reduced as soon as more than one is
  // open.
  const int lot = market == Market::kStock ? kStockLot : 1;
  if (o.working() && o.open > lot && Random(2) == 0 && !(this->*ops.reduce)(o)) return;
  // One working order in four is repriced to the repriced limit first. It stays working, so the
  // step below still applies.
  if (o.working() && Random(4) == 0 && !(this->*ops.reprice)(o, false)) return;
  if (o.working()) {
    // For what is still working: one in four is repriced at market and fills, two in four are
    // cancelled, and one in four is left resting for a later sweep.
    switch (Random(4)) {
      case 0:
        if (!(this->*ops.reprice)(o, true)) return;
        break;
      case 1:
      case 2:
        if (!(this->*ops.cancel)(o)) return;
        break;
      default:
        break;  // left working, for a sweep
    }
  }
  if (Random(2) == 0) QueryOne(o);
  // One finished order in eight is cancelled anyway, to check the 7006 refusal.
  if (!o.working() && Random(8) == 0 && !(this->*ops.cancel)(o)) return;
  // Each market has one cycle in three, so round counts this market's own cycles.
  const long round = cycles_ / 3;
  if (ListRound(round)) QueryLists(market);
  // Every sixteenth round sweeps the orders left working. It comes after the list query, whose
  // snapshot was already taken.
  if (round % 16 == 15) Sweep(market);
}

// --- Taiwan futures and options. ---

bool Trader::PlaceFutures(ModelOrder* order) {
  // One order in eight is a spread that sells the second-leg symbol. A spread always goes at
  // market, and other orders go at market one time in four.
  const bool spread = Random(8) == 0;
  const bool at_market = spread || Random(4) == 0;
  const int quantity = 1 + Random(9);
  Answer answer;
  const std::string& aid = futures_aid_;
  if (!Now(
          Kind::kOrder, "futures new order",
          [&](std::string& a) {
            return ZamoTradeFutOpt_NewOrder(C(aid), 0, 0, C(futures_symbol_), kBuy,
                                            at_market ? 1 : 0, at_market ? "" : kRestPrice,
                                            quantity, 0, 0, spread ? C(leg2_symbol_) : "",
                                            spread ? kSell : 0, 0, a);
          },
          &answer)) {
    return false;
  }
  if (!Expect(answer.Get("rc") == "1" && answer.records.size() == 1, "futures new order",
              "answer")) {
    return false;
  }
  const okapa_test::Record& r = answer.records[0];
  order->market = Market::kFutures;
  order->aid = aid;
  order->oid = Field(r, "F1");
  order->order_no = Field(r, "F3");
  order->quantity = quantity;
  order->open = at_market ? 0 : quantity;
  order->matched = at_market ? quantity : 0;
  // Two legs mean two fill records for FillRecords.
  order->legs = spread ? 2 : 1;
  // F5: 1 working, 2 filled.
  return CheckChange(answer, *order, "futures new order") &&
         Expect(Int(r, "F5") == (at_market ? 2 : 1), "futures new order",
                "state " + Field(r, "F5"));
}

bool Trader::FuturesReduce(ModelOrder& order) {
  // Requires more than one contract open; with 4 open, by ranges from 1 to 3.
  const int by = 1 + Random(order.open - 1);
  Answer answer;
  if (!Now(
          Kind::kOrder, "futures reduce",
          [&](std::string& a) {
            return ZamoTradeFutOpt_ModifyOrder(
                C(futures_aid_), 0, 0, C(order.oid), C(order.order_no), by, 0, order.open, 0, 0, 0,
                "", 0, C(futures_symbol_), "", kBuy, 0, 0, 0, order.quantity, kRestPrice, a);
          },
          &answer)) {
    return false;
  }
  order.open -= by;
  order.cancelled += by;
  return CheckChange(answer, order, "futures reduce");
}

bool Trader::FuturesReprice(ModelOrder& order, bool at_market) {
  Answer answer;
  if (!Now(
          Kind::kOrder, "futures reprice",
          [&](std::string& a) {
            return ZamoTradeFutOpt_ModifyOrder(
                C(futures_aid_), 2, 0, C(order.oid), C(order.order_no), 0, 0, order.open, 0, 0,
                at_market ? 1 : 0, at_market ? "" : kRepricedText, 0, C(futures_symbol_), "", kBuy,
                0, 0, 0, order.quantity, kRestPrice, a);
          },
          &answer)) {
    return false;
  }
  // A futures order filled at market must report state 2 in F5, the filled state of its new-order
  // answer.
  return CheckReprice(answer, order, at_market, 2, "futures reprice");
}

bool Trader::FuturesCancel(ModelOrder& order) {
  Answer answer;
  // The open quantity is taken before the call; CheckCancel then decides between cancelling and
  // the refusal of a finished order.
  const int open = order.open;
  if (!Now(
          Kind::kOrder, "futures cancel",
          [&](std::string& a) {
            return ZamoTradeFutOpt_CancelOrder(C(futures_aid_), 0, C(order.oid), C(order.order_no),
                                               open, 0, open, order.matched, 0, C(futures_symbol_),
                                               "", kBuy, 0, 0, 0, a);
          },
          &answer)) {
    return false;
  }
  return CheckCancel(answer, order, "futures cancel");
}

void Trader::FuturesCycle() {
  TaiwanCycle(Market::kFutures, {&Trader::PlaceFutures, &Trader::FuturesReduce,
                                 &Trader::FuturesReprice, &Trader::FuturesCancel});
}

// --- Hong Kong stocks. ---

bool Trader::PlaceHongKong(ModelOrder* order) {
  const bool at_market = Random(4) == 0;
  // Between 100 and 900 shares, in hundreds.
  const int quantity = 100 * (1 + Random(9));
  Answer answer;
  const std::string& aid = hk_aid_;
  if (!Now(
          Kind::kOrder, "hk new order",
          [&](std::string& a) {
            return ZamoTradeHK_NewOrder(C(aid), 0, 0, 0, kBuy, C(hk_symbol_), quantity,
                                        at_market ? 1 : 0, at_market ? "" : kRestPrice, a);
          },
          &answer)) {
    return false;
  }
  if (!Expect(answer.Get("rc") == "1" && answer.records.size() == 1, "hk new order", "answer")) {
    return false;
  }
  const okapa_test::Record& r = answer.records[0];
  order->market = Market::kHongKong;
  order->aid = aid;
  order->oid = Field(r, "F1");
  order->order_no = Field(r, "F3");
  order->quantity = quantity;
  order->open = at_market ? 0 : quantity;
  order->matched = at_market ? quantity : 0;
  return Expect(Field(r, "F0") == "1" && Int(r, "F2") == quantity && !order->oid.empty(),
                "hk new order", "quantity " + Field(r, "F2"));
}

// A new open quantity below the current one; 0 cancels. A finished order is refused (7006).
bool Trader::HongKongSetOpen(ModelOrder& order, int open) {
  Answer answer;
  const std::string what = open == 0 ? "hk cancel" : "hk reduce";
  if (!Now(
          Kind::kOrder, what,
          [&](std::string& a) {
            return ZamoTradeHK_ModifyOrder(C(hk_aid_), 0, 0, 0, C(order.oid), C(hk_symbol_), kBuy,
                                           order.open, open, 0, kRestPrice, C(order.order_no), a);
          },
          &answer)) {
    return false;
  }
  // Unlike the Taiwan cancels, the refusal comes as rc 0 on the whole answer, with 7006 in its
  // message and no record checked.
  if (!order.working()) {
    return Expect(answer.Get("rc") == "0" && answer.Get("msg").find("7006") != std::string::npos,
                  what, "change of finished " + order.oid + " answered " + answer.Get("msg"));
  }
  // The model is updated before the record is read. Going from 500 open to 200 cancels 300; a new
  // open of 0 cancels everything.
  order.cancelled += order.open - open;
  order.open = open;
  if (!Expect(answer.Get("rc") == "1" && answer.records.size() == 1, what, "answer")) return false;
  const okapa_test::Record& r = answer.records[0];
  return Expect(Field(r, "F0") == "1" && Field(r, "F1") == order.oid && Int(r, "F2") == open &&
                    Field(r, "F3") == order.order_no,
                what, order.oid + " answered open " + Field(r, "F2"));
}

void Trader::HongKongCycle() {
  ModelOrder order;
  if (!PlaceHongKong(&order)) return;
  orders_.push_back(order);
  ModelOrder& o = orders_.back();
  // Requires more than 100 open. With 500 open, Random(4) gives 0 to 3, so the new open is 100 to
  // 400 and at least 100 stays.
  if (o.working() && o.open > 100 && Random(2) == 0 &&
      !HongKongSetOpen(o, 100 * (1 + Random(o.open / 100 - 1)))) {
    return;
  }
  // Half of the orders still working are cancelled; the rest stay for a sweep.
  if (o.working() && Random(2) == 0 && !HongKongSetOpen(o, 0)) return;
  // One finished order in eight is changed anyway, to check the 7006 refusal.
  if (!o.working() && Random(8) == 0 && !HongKongSetOpen(o, 0)) return;
  const long round = cycles_ / 3;
  if (ListRound(round)) QueryLists(Market::kHongKong);
  // Like the Taiwan cycle: lists on list rounds, then a sweep every sixteenth round.
  if (round % 16 == 15) Sweep(Market::kHongKong);
}

}  // namespace okapa_load
