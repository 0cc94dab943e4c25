// The simulated broker's order book as the library meets it: requests made by the library's
// own fillers, answered by the engine, read by the library's typed result classes. The
// checks are on the callers' output fields, so they prove that the answers put every value
// where the result classes read it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/xml.h"
#include "request/request_fixtures.h"
#include "request/ts_request.h"
#include "result/hk_request.h"
#include "result/mix_query.h"
#include "result/result_fields.h"
#include "result/result_hk.h"
#include "result/result_multi.h"
#include "result/result_stock.h"
#include "result/result_tfx.h"
#include "result/stock_request.h"
#include "result/tfx_request.h"
#include "result/ts_result.h"
#include "sim/engine.h"
#include "sim/exchange_rules.h"
#include "sim/trading_sessions.h"
#include "sim/price_text.h"
#include "sim/symbol_tables.h"

namespace {

using okapa::sim::Engine;
using okapa::sim::Fixture;
using okapa::testing_request::MakeRecord;
using okapa::testing_request::Put;

// The fixed clock of TradeFixture, as a day and a time. Answers echo them as order dates and
// times, and new order ids begin with kDay.
constexpr char kDay[] = "20240102";
constexpr char kTime[] = "093000";
// The three account ids are paired with types 1, 2 and 3 by the helpers below: stock, futures and
// Hong Kong. A kind of order sent to another kind's account is refused with 7001.
constexpr char kStockAid[] = "9801-1234567";
constexpr char kFuturesAid[] = "F0201-7654321";
constexpr char kHongKongAid[] = "9801-7777777";
// Generated contract months of the fixed day's futures table.
constexpr char kNearMonth[] = "TXF202401";
// Its price in TradeFixture is 50 above the near month, so a near/far spread stands at -50 until a
// price moves.
constexpr char kFarMonth[] = "TXF202402";

// Builds on the built-in fixture text. EXPECT rather than ASSERT lets a failed parse report its
// error and still return a fixture, so the test goes on and shows what else fails.
Fixture TradeFixture() {
  Fixture fixture;
  std::string error;
  EXPECT_TRUE(ParseFixture(okapa::sim::BuiltinFixtureText(), &fixture, &error)) << error;
  // The time "093000" lies inside the stock session, so orders in the default tests are not
  // refused as closed. Sessions apply only while a fixed clock is set.
  fixture.service.fixed_time = std::string(kDay) + " " + kTime;
  fixture.service.web = "off";
  // Prices are in hundredths, as ParsePrice reads them: 60000 is 600.00 and 2000000 is 20000.00.
  // Assigning the list drops any prices the built-in text gave these markets.
  fixture.prices = {{"S", "2330", 60000},
                    {"F", kNearMonth, 2000000},
                    {"F", kFarMonth, 2005000},
                    {"G", "00700", 30000}};
  return fixture;
}

// The record gets a fixed id, the given account id and type, and a sales code of "S001".
AccInfo Account(const char* aid, int type) {
  AccInfo record = MakeRecord("A123456789", aid, type);
  Put(record.Sales, "S001");
  return record;
}

// ---- the caller's output text ----

std::string Unescape(std::string text) {
  // &amp; comes last, so "&amp;lt;" becomes "&lt;" and is not turned further into "<". Each entity
  // gets one pass over the whole text, in this order.
  const std::pair<const char*, const char*> escapes[] = {
      {"&bar;", "|"}, {"&equ;", "="}, {"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}};
  for (const auto& e : escapes) {
    // The next search starts one past the character just written, so an '&' produced by &amp; is
    // not read as the start of another entity.
    for (size_t at = text.find(e.first); at != std::string::npos; at = text.find(e.first, at + 1)) {
      text.replace(at, std::string(e.first).size(), e.second);
    }
  }
  return text;
}

// The groups of an output text: the header's values by name, then each record's fields.
struct Output {
  // Header values by name. A name that repeats keeps its last value.
  std::map<std::string, std::string> header;
  // Fields by position: records[r][i] is the value of Fi in group r + 1.
  std::vector<std::vector<std::string>> records;
  // The whole output text, streamed into failure messages.
  std::string text;

  // A field out of range comes back as "<missing>", so a short answer fails as a value mismatch
  // instead of reading past the vector.
  std::string Field(size_t record, size_t field) const {
    if (record >= records.size() || field >= records[record].size()) return "<missing>";
    return records[record][field];
  }
};

// Always returns at least one piece. Empty text gives {""}, and "a|b|" gives {"a", "b", ""}. Empty
// pieces are kept, so field positions do not shift.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> pieces;
  size_t start = 0;
  // Each find starts just after the previous separator. The last piece, after the final separator,
  // is added after the loop.
  for (size_t at = text.find(separator); at != std::string::npos;
       at = text.find(separator, start)) {
    pieces.push_back(text.substr(start, at - start));
    start = at + 1;
  }
  pieces.push_back(text.substr(start));
  return pieces;
}

// Splits the text into '<...>' groups. The first group is the header, kept by name. Each later
// group is one record, whose fields must be named F0, F1, ... in order and are stored by position.
// A piece with no '=' gives its whole text as the name and "" as the value. For example,
// "<rc=1|err=0><F0=1|F1=2000>" gives header {rc: 1, err: 0} and records {{"1", "2000"}}.
Output Decode(const std::string& text) {
  Output out;
  out.text = text;
  bool first = true;
  // open is set to close at the end of each pass, so the next search begins after the group just
  // read.
  for (size_t open = text.find('<'); open != std::string::npos; open = text.find('<', open)) {
    // A MIX answer's header is followed by the raw result document, not by records.
    if (!first && text.compare(open, 7, "<Result") == 0) break;
    // A group with no closing '>' ends decoding, and its partial text is dropped.
    const size_t close = text.find('>', open);
    if (close == std::string::npos) break;
    std::vector<std::string> fields;
    for (const std::string& piece : Split(text.substr(open + 1, close - open - 1), '|')) {
      const size_t eq = piece.find('=');
      const std::string name = piece.substr(0, eq);
      // Values are unescaped only after splitting on '|' and '=', so a '|' or '=' written as &bar;
      // or &equ; stays inside its value.
      const std::string value = eq == std::string::npos ? "" : Unescape(piece.substr(eq + 1));
      if (first) {
        out.header[name] = value;
      } else {
        // A gap or reordering in the F numbers fails here. It shows the record layout the result
        // class wrote.
        EXPECT_EQ(name, "F" + std::to_string(fields.size())) << text;
        fields.push_back(value);
      }
    }
    // Only groups after the header become records, one per group, even when a group has no fields.
    if (!first) out.records.push_back(fields);
    first = false;
    open = close;
  }
  return out;
}

// ---- the round trip ----

// The helpers are public so that the table of refusals can call them.
class SimTradeTest : public ::testing::Test {
 public:
  // Each gtest test gets a new fixture object and so a new engine. Order numbers such as S0001 and
  // F0001 therefore start afresh in each test.
  SimTradeTest() : engine_(TradeFixture()) {}
  // The subclasses below use this to start the engine on another fixture: rules on or off, or
  // another clock.
  explicit SimTradeTest(Fixture fixture) : engine_(std::move(fixture)) {}

  // Sends request (for account aid of type) to the engine and reads the answer with
  // ResultClass as the library's result step does.
  template <typename ResultClass>
  Output Run(CTSRequest& request, const char* aid, int type) {
    // The account is a local whose address goes to the request. It stays alive through BuildXML,
    // the engine's answer and ParseResult below.
    const AccInfo account = Account(aid, type);
    request.AddAccount(&account);
    std::string xml;
    request.BuildXML(xml);
    const std::string answer = engine_.Answer(xml);
    // ParseResult returns 1 for refusals too. A refusal shows only in the formatted output, as rc
    // 0 with the server's code (see ExpectRefusal).
    EXPECT_EQ(request.ParseResult(answer.c_str()), 1) << answer;
    std::string out;
    // The formatted text is what Decode reads: a header group of name=value pairs, then one group
    // per record.
    okapa::FormatResult<ResultClass>(request, out);
    return Decode(out);
  }

  // A one-block cancel answered and written as the multi-order result step writes it.
  Output RunCancel(CTSRequestX& request, const char* aid, int type) {
    // The account is also added as block 0's account, since the multi-order result step writes
    // block 0's result below.
    const AccInfo account = Account(aid, type);
    request.AddAccount(&account);
    request.AddBlockAccount(0, &account);
    std::string xml;
    request.BuildXML(xml);
    const std::string answer = engine_.Answer(xml);
    EXPECT_EQ(request.ParseResult(answer.c_str()), 1) << answer;
    std::string out;
    // A cancel's result is written per block. A refusal therefore comes back as a record with rc 1
    // rather than as a whole-answer refusal.
    okapa::FormatMultiOrderResult(request.GetResultX(), 0, out);
    return Decode(out);
  }

  // The cancel names the order by oid or by order number; the tests pass one and leave the other
  // empty. The symbol is 2330 in every call. The failure form is a record whose F0 is "0", F6 the
  // code and F7 the reason text.
  Output CancelStock(const std::string& oid, const std::string& order_no) {
    CTSRequestX request;
    const AccInfo account = Account(kStockAid, 1);
    EXPECT_EQ(MakeSTKMIXCancelOrderReq(&request, &account, 20240102, 0, 0, oid.c_str(),
                                       order_no.c_str(), "2330", 1, 0, 0, 0, 0, "", 0, ""),
              1);
    return RunCancel(request, kStockAid, 1);
  }

  // Sends a MIX data query through the stock account. Tests use it for the engine's simSetPrice
  // and simAdvance, with parameters written as "p0=...&p1=...". Decode stops at the raw "<Result"
  // document, so only the header becomes groups, and tests search out.text for the result.
  Output MixQuery(const char* api, const char* params) {
    CTSRequest request;
    EXPECT_EQ(MakeMIXQueryDataReq(&request, api, params), 1);
    return Run<CResultMIXQueryData>(request, kStockAid, 1);
  }

  // bs is the side (1 buy, 2 sell, as the tests' notes read them). pt is the price type: 0 a
  // limit, 1 and 4 market. tt 7 is an odd lot. cond is "R" for ROD, "2" for IOC and "1" for FOK,
  // going by the tests below.
  Output StockNew(int bs, const char* symbol, int qty, int pt, const char* price,
                  int tt = 0, const char* cond = "R") {
    CTSRequest request;
    EXPECT_EQ(
        MakeSTKNewOrderReq(&request, 20240102, tt, 0, bs, symbol, qty, pt, price, "", 0, 0, cond),
        1);
    return Run<CResultNewOrder>(request, kStockAid, 1);
  }

  // The account's stock orders as the order list shows them.
  Output StockOrders() {
    // The query asks for the account's whole stock order list. Records come back in the order the
    // orders were placed, as the tests below index them.
    CTSRequest all;
    MakeSTKQueryOrderReq(&all, 1);
    return Run<CResultQueryOrder>(all, kStockAid, 1);
  }

  Output FuturesNew(int bs1, const char* leg1, int pt, const char* price, int qty,
                    const char* leg2 = "", int bs2 = 0) {
    CTSRequest request;
    // A non-empty second leg changes the order type argument from 0 to 3 and makes the order a
    // spread of leg1 and leg2. bs2 is the second leg's side.
    EXPECT_EQ(MakeTFXNewOrderReq(&request, 20240102, leg2[0] ? 3 : 0, leg1, bs1, pt, price, qty, 0,
                                 0, leg2, bs2, 0),
              1);
    return Run<CResultTFXOrder>(request, kFuturesAid, 2);
  }

  Output HongKongNew(int bs, const char* symbol, int qty, const char* price) {
    CTSRequest request;
    // The price type is 0, a limit, in every Hong Kong order this helper sends.
    EXPECT_EQ(MakeHKNewOrderReq(&request, 20240102, 0, 0, bs, symbol, qty, 0, price), 1);
    return Run<CResultHKNewOrder>(request, kHongKongAid, 3);
  }

  // Shared by every helper and, in the concurrency test, by several threads at once.
  Engine engine_;
};

// A missing rc compares as "", so the failure shows the whole text instead of throwing from at().
void ExpectSuccess(const Output& out, size_t records) {
  EXPECT_EQ(out.header.count("rc") ? out.header.at("rc") : "", "1") << out.text;
  EXPECT_EQ(out.records.size(), records) << out.text;
}

// rc 0 with the server's code -1 and "Desc(ErrCode)".
void ExpectRefusal(const Output& out, const std::string& code) {
  // A missing header value compares as "". The message must hold the code in parentheses, such as
  // "(7006)", and the answer must carry no records.
  EXPECT_EQ(out.header.count("rc") ? out.header.at("rc") : "", "0") << out.text;
  EXPECT_EQ(out.header.count("err") ? out.header.at("err") : "", "-1") << out.text;
  const std::string msg = out.header.count("msg") ? out.header.at("msg") : "";
  EXPECT_NE(msg.find("(" + code + ")"), std::string::npos) << out.text;
  EXPECT_TRUE(out.records.empty()) << out.text;
}

// One stock order is followed through every step: placed to rest, listed and found, reduced,
// repriced so it fills, then shown in the fills, the positions and the list, and finally refused a
// cancel.
TEST_F(SimTradeTest, StockOrderLivesThroughModifyFillAndCancel) {
  // A limit buy below the reference price (600) rests.
  const Output placed = StockNew(1, "2330", 2000, 0, "590");
  // F0 "1" marks success and F1 echoes the 2000 shares. F2 is the oid, which begins with the day,
  // and F3 is the order number.
  ExpectSuccess(placed, 1);
  EXPECT_EQ(placed.Field(0, 0), "1");
  EXPECT_EQ(placed.Field(0, 1), "2000");
  const std::string oid = placed.Field(0, 2);
  const std::string order_no = placed.Field(0, 3);
  EXPECT_EQ(oid.substr(0, 8), kDay);
  // S0001 is the first stock order number of a new engine.
  EXPECT_EQ(order_no, "S0001");

  // The order list and the one-order query (by order no) show it with its keys and state.
  CTSRequest all;
  MakeSTKQueryOrderReq(&all, 1);
  const Output orders = Run<CResultQueryOrder>(all, kStockAid, 1);
  ExpectSuccess(orders, 1);
  CTSRequest one;
  // The one-order query names the order by its order number only; the oid argument is empty.
  MakeSTKQueryOneOrderReq(&one, 0, "", order_no.c_str(), 1);
  const Output found = Run<CResultQueryOrder>(one, kStockAid, 1);
  ExpectSuccess(found, 1);
  // The list and the one-order query must agree field by field. Both use the same 29-field layout
  // of CResultQueryOrder.
  for (const Output* out : {&orders, &found}) {
    // F7 is the price written with two decimals. F10 is the open quantity of 2000, F14 and F26
    // carry the clock's time, and F28 is the state in words.
    const std::vector<std::string> expected = {
        kStockAid, kDay, "0",    "1", "0",   "2330",   "2000", "590.00", "0",      oid,
        "2000",    "0",  "0",    "0", kTime, order_no, "0",    "0",      "0",      "0",
        "0",       "0",  "0.00", "7", "",    "R",      kTime,  "",       "Working"};
    for (size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(out->Field(0, i), expected[i]) << "F" << i << " of " << out->text;
    }
  }

  // Taking a board lot off leaves one working.
  CTSRequest reduce;
  // The oid names the order and the order number is empty. 1000 is taken off the 2000 it had,
  // leaving 1000 working, since 1000 is a whole lot.
  MakeSTKModifyOrderReq(&reduce, 20240102, 0, 0, oid.c_str(), "", "2330", 1, 1000, 2000, 0, 0,
                        "590", "0", 0, "", "R");
  const Output reduced = Run<CResultModifyOrder>(reduce, kStockAid, 1);
  ExpectSuccess(reduced, 1);
  ASSERT_EQ(reduced.records.size(), 1u);
  // F4 is the open quantity, 2000 - 1000 = 1000, and F6 is the price, still 590.00.
  EXPECT_EQ(reduced.records[0],
            (std::vector<std::string>{"1", oid, "2330", order_no, "1000", "1", "590.00", kTime}));

  // A price at the reference price crosses: the rest fills at 600.
  CTSRequest reprice;
  // Names the order by both keys. The price is 600, and the flag before the last two arguments is
  // 1, which makes it a price change.
  MakeSTKModifyOrderReq(&reprice, 20240102, 0, 0, oid.c_str(), order_no.c_str(), "2330", 1, 0, 1000,
                        0, 0, "600", "0", 1, "", "R");
  // Pins the sub-command the filler picks for a price change, so the engine's price-change path is
  // the one that runs.
  EXPECT_EQ(reprice.m_nSubCmd, 62);
  const Output filled = Run<CResultModifyOrder>(reprice, kStockAid, 1);
  ExpectSuccess(filled, 1);
  // Nothing stays open, and F6 shows the new 600.00 that crossed the reference price.
  EXPECT_EQ(filled.records[0],
            (std::vector<std::string>{"1", oid, "2330", order_no, "0", "0", "600.00", kTime}));

  CTSRequest matches;
  MakeSTKQueryMatchReq(&matches, 1);
  const Output fill = Run<CResultQueryMatch>(matches, kStockAid, 1);
  ExpectSuccess(fill, 1);
  // One fill of the 1000 still open at 600.00, on the buy side "B", carrying both the oid and the
  // order number.
  EXPECT_EQ(fill.records[0],
            (std::vector<std::string>{kStockAid, oid,      "1",   "2330", "1000", "0", "600.00",
                                      "0",       order_no, kTime, "1",    kDay,   "",  "",
                                      "",        "",       "",    "",     "B",    "",  ""}));

  CTSRequest positions;
  MakeSTKQueryPositionReq(&positions, 20240102, 1);
  const Output held = Run<CResultQueryPosition>(positions, kStockAid, 1);
  ExpectSuccess(held, 1);
  EXPECT_EQ(held.Field(0, 1), "2330");
  EXPECT_EQ(held.Field(0, 2), "1000");  // bought minus sold
  EXPECT_EQ(held.Field(0, 3), "1000");
  // 1000 shares × 600 = 600000, in whole units.
  EXPECT_EQ(held.Field(0, 9), "600000");  // value bought
  EXPECT_EQ(held.Field(0, 30), "600.00");
  EXPECT_EQ(held.Field(0, 31), kStockAid);

  // The order list now shows it filled: finished, flags without change or cancel.
  CTSRequest after;
  // F10 open 0, F11 filled 1000, F12 the 1000 the first modify took off, F22 the fill price and
  // F28 the state.
  MakeSTKQueryOrderReq(&after, 1);
  const Output done = Run<CResultQueryOrder>(after, kStockAid, 1);
  EXPECT_EQ(done.Field(0, 10), "0");
  EXPECT_EQ(done.Field(0, 11), "1000");
  EXPECT_EQ(done.Field(0, 12), "1000");
  EXPECT_EQ(done.Field(0, 16), "1");
  EXPECT_EQ(done.Field(0, 22), "600.00");
  EXPECT_EQ(done.Field(0, 23), "1");
  EXPECT_EQ(done.Field(0, 28), "Filled");

  // A filled order cannot be cancelled: the failure form carries the code and the reason.
  const Output late = CancelStock(oid, "");
  ExpectSuccess(late, 1);
  EXPECT_EQ(late.Field(0, 0), "0");
  EXPECT_EQ(late.Field(0, 5), "0");
  EXPECT_EQ(late.Field(0, 6), "7006");
  EXPECT_NE(late.Field(0, 7).find(oid), std::string::npos) << late.text;
}

TEST_F(SimTradeTest, OrderBlockCancelsAWorkingStockOrderOnce) {
  const Output placed = StockNew(2, "2330", 3000, 0, "650");  // a sell above 600 rests
  const std::string oid = placed.Field(0, 2);
  const std::string order_no = placed.Field(0, 3);

  // The cancel names the order by its order number only. The record's F1 is the 3000 cancelled and
  // F4 the 0 left open.
  const Output cancelled = CancelStock("", order_no);
  ExpectSuccess(cancelled, 1);
  EXPECT_EQ(cancelled.records[0],
            (std::vector<std::string>{"1", "3000", oid, order_no, "0", "1", kTime, "Cancelled"}));

  // A second cancel finds the order finished (7006); an oid the book never issued gets 7005. Both
  // come back in the record form.
  const Output again = CancelStock(oid, "");
  EXPECT_EQ(again.Field(0, 6), "7006");
  const Output unknown = CancelStock("20240102999999", "");
  EXPECT_EQ(unknown.Field(0, 6), "7005");

  CTSRequest modify;
  // A modify of the cancelled order is refused as a whole answer, with rc 0, unlike the cancel's
  // record form.
  MakeSTKModifyOrderReq(&modify, 20240102, 0, 0, oid.c_str(), "", "2330", 2, 1000, 0, 0, 0, "650",
                        "0", 0, "", "");
  ExpectRefusal(Run<CResultModifyOrder>(modify, kStockAid, 1), "7006");

  CTSRequest one;
  // The order is named by oid with the order number empty, the opposite of the cancel above.
  MakeSTKQueryOneOrderReq(&one, 0, oid.c_str(), "", 1);
  const Output shown = Run<CResultQueryOrder>(one, kStockAid, 1);
  EXPECT_EQ(shown.Field(0, 12), "3000");  // cancelled quantity
  EXPECT_EQ(shown.Field(0, 28), "Cancelled");
}

// Futures orders in three steps. A market buy fills at once. A spread rests until simSetPrice
// moves the far month so that the spread crosses. The fills and open interest then show both
// orders.
TEST_F(SimTradeTest, FuturesSpreadRestsUntilThePriceMovesThenShowsInFillsAndOpenInterest) {
  // A market buy fills at once at the near month's 20000.
  const Output bought = FuturesNew(1, kNearMonth, 4, "", 2);
  // For futures, F1 is the oid and F3 the order number. F0001 is the first futures order number,
  // counted apart from the stock S numbers.
  ExpectSuccess(bought, 1);
  EXPECT_EQ(bought.Field(0, 2), kNearMonth);
  EXPECT_EQ(bought.Field(0, 3), "F0001");
  EXPECT_EQ(bought.Field(0, 4), "0");
  EXPECT_EQ(bought.Field(0, 5), "2");  // filled
  EXPECT_EQ(bought.Field(0, 6), "22000.00");  // a market buy shows the up limit it may reach

  // Sell near / buy far at -40: the spread stands at 20000 - 20050 = -50, so it rests.
  const Output spread = FuturesNew(2, kNearMonth, 0, "-40", 1, kFarMonth, 1);
  // F5 is "1" for a resting order against "2" for the filled buy above. F6 is the spread price
  // itself, -40.00.
  ExpectSuccess(spread, 1);
  const std::string oid = spread.Field(0, 1);
  EXPECT_EQ(spread.Field(0, 4), "1");
  EXPECT_EQ(spread.Field(0, 5), "1");
  EXPECT_EQ(spread.Field(0, 6), "-40.00");

  CTSRequest one;
  // Names the spread by oid, with the order number empty.
  MakeTFXQueryOneOrderReq(&one, 0, oid.c_str(), "", 1);
  const Output working = Run<CResultTFXQueryOrder>(one, kFuturesAid, 2);
  ExpectSuccess(working, 1);
  // The spread's price is written for each leg, with the near month sold (side 2) and the far
  // month bought (side 1). F4 is the order type 3 the filler used for a spread.
  const std::vector<std::string> expected = {
      kFuturesAid, kDay, "F0002", oid,   "3",       kNearMonth, "-40.00", "2", kFarMonth,
      "-40.00",    "1",  "0",      kTime, "1",       "1",        "0",      "0", "0",
      "0",         "0",  "0",      "7",   "Working", kTime,      "0.00",   "0"};
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(working.Field(0, i), expected[i]) << "F" << i << " of " << working.text;
  }
  EXPECT_EQ(working.Field(0, 33), "S");
  EXPECT_EQ(working.Field(0, 39), "1");  // nothing matched yet

  // The far month falls to 20030: the spread is -30 and the sell at -40 crosses.
  const Output moved = MixQuery("simSetPrice", "p0=F&p1=TXF202402&p2=20030");
  EXPECT_EQ(moved.header.count("rc") ? moved.header.at("rc") : "", "1") << moved.text;
  EXPECT_NE(moved.text.find("Ref='20030.00' Filled='1'"), std::string::npos) << moved.text;

  CTSRequest all;
  // Record 0 is the market buy and record 1 the spread, in the order they were placed.
  MakeTFXQueryOrderReq(&all, 0, 1);
  const Output orders = Run<CResultTFXQueryOrder>(all, kFuturesAid, 2);
  ExpectSuccess(orders, 2);
  EXPECT_EQ(orders.Field(1, 3), oid);
  EXPECT_EQ(orders.Field(1, 14), "0");
  EXPECT_EQ(orders.Field(1, 15), "1");
  EXPECT_EQ(orders.Field(1, 22), "Filled");
  // The spread filled at 20000 - 20030 = -30.00, the price it stood at, not its limit of -40.
  EXPECT_EQ(orders.Field(1, 24), "-30.00");
  EXPECT_EQ(orders.Field(1, 39), "2");

  // One fill for the outright order, one per leg for the spread.
  CTSRequest matches;
  // Three records: the market buy's 2 lots at 20000.00, then the spread's two legs. The legs'
  // prices, 20000.00 and 20030.00, differ by the -30 the spread filled at.
  MakeTFXQueryMatchReq(&matches, 1);
  const Output fills = Run<CResultTFXQueryMatch>(matches, kFuturesAid, 2);
  ExpectSuccess(fills, 3);
  EXPECT_EQ(fills.records[0], (std::vector<std::string>{kFuturesAid, bought.Field(0, 1),
                                                        kDay,        "F0001",
                                                        kNearMonth,  "1",
                                                        "2",         "20000.00",
                                                        "0",         "0",
                                                        "1",         kTime,
                                                        "1",         "0",
                                                        "",          "0",
                                                        "",          "0",
                                                        "",          "",
                                                        "",          "",
                                                        "",          "",
                                                        "B"}));
  EXPECT_EQ(fills.Field(1, 4), kNearMonth);
  EXPECT_EQ(fills.Field(1, 7), "20000.00");
  EXPECT_EQ(fills.Field(1, 24), "S");
  EXPECT_EQ(fills.Field(2, 4), kFarMonth);
  EXPECT_EQ(fills.Field(2, 7), "20030.00");
  EXPECT_EQ(fills.Field(2, 10), "2");  // leg 2

  // Near month: bought 2, sold 1; far month: bought 1.
  CTSRequest oi;
  // Near month: 2 bought, 1 sold, so a net 1 long. Far month: the 1 bought by the spread's leg, so
  // also 1 long. Each line carries the position's price, 20000.00 or 20030.00, and side "B".
  MakeTFXQueryOIReq(&oi, 20240102, 1);
  const Output interest = Run<CResultTFXQueryOI>(oi, kFuturesAid, 2);
  ExpectSuccess(interest, 2);
  const std::vector<std::vector<std::string>> lines = {
      {kDay, kFuturesAid, kNearMonth, "1", "", "20000.00", "1", "2", "", "1"},
      {kDay, kFuturesAid, kFarMonth, "1", "", "20030.00", "1", "1", "", "0"}};
  for (size_t r = 0; r < lines.size(); ++r) {
    for (size_t i = 0; i < lines[r].size(); ++i) {
      EXPECT_EQ(interest.Field(r, i), lines[r][i]) << "F" << i << " of " << interest.text;
    }
    EXPECT_EQ(interest.Field(r, 31), "B");
  }
}

TEST_F(SimTradeTest, FuturesModifyAndCancelChangeTheBook) {
  // Limit buy of 5 at 19900, below the near month's 20000, so it rests.
  const Output placed = FuturesNew(1, kNearMonth, 0, "19900", 5);  // below 20000: rests
  const std::string oid = placed.Field(0, 1);
  const std::string order_no = placed.Field(0, 3);

  CTSRequest reduce;
  // Names the order by oid and takes 2 of its 5 lots; F4 then shows the 3 still open.
  MakeTFXModifyOrderReq(&reduce, 0, 20240102, oid.c_str(), "", 2, 0, 5, 0, 0, 0, "", 0, kNearMonth,
                        "", 1, 0, 0, 0, 5, "19900");
  const Output reduced = Run<CResultTFXOrder>(reduce, kFuturesAid, 2);
  ExpectSuccess(reduced, 1);
  EXPECT_EQ(reduced.Field(0, 4), "3");

  CTSRequest reprice;
  // Names the order by its order number only. The first argument 2 makes this a price change,
  // which the sub-command check pins. 19950 is still below 20000, so the order stays resting.
  MakeTFXModifyOrderReq(&reprice, 2, 20240102, "", order_no.c_str(), 0, 0, 3, 0, 0, 0, "19950", 0,
                        kNearMonth, "", 1, 0, 0, 0, 5, "19900");
  EXPECT_EQ(reprice.m_nSubCmd, 48);
  const Output repriced = Run<CResultTFXOrder>(reprice, kFuturesAid, 2);
  EXPECT_EQ(repriced.Field(0, 4), "3");
  EXPECT_EQ(repriced.Field(0, 5), "1");  // still below the reference price
  EXPECT_EQ(repriced.Field(0, 6), "19950.00");

  CTSRequestX cancel;
  const AccInfo account = Account(kFuturesAid, 2);
  // Cancels the 3 lots left. The record's F1 is 3 and F4 the 0 left open.
  MakeTFXMIXCancelOrderReq(&cancel, &account, 20240102, oid.c_str(), "", 3, 0, 3, 0, 0, kNearMonth,
                           "", 1, 0, 0, 0);
  const Output cancelled = RunCancel(cancel, kFuturesAid, 2);
  ExpectSuccess(cancelled, 1);
  EXPECT_EQ(cancelled.records[0],
            (std::vector<std::string>{"1", "3", oid, order_no, "0", "1", kTime, "Cancelled"}));

  CTSRequest again;
  // Any change to a cancelled order is refused as a whole answer with 7006.
  MakeTFXModifyOrderReq(&again, 1, 20240102, oid.c_str(), "", 0, 0, 0, 0, 0, 0, "", 0, kNearMonth,
                        "", 1, 0, 0, 0, 5, "19950");
  ExpectRefusal(Run<CResultTFXOrder>(again, kFuturesAid, 2), "7006");
}

TEST_F(SimTradeTest, HongKongOrderChangesFillsOnAPriceMoveAndShowsAPosition) {
  const Output placed = HongKongNew(2, "00700", 200, "310");  // a sell above 300 rests
  ExpectSuccess(placed, 1);
  // For Hong Kong, F1 is the oid, F2 the quantity and F3 the order number. Its numbers begin with
  // G, counted apart from stock and futures.
  const std::string oid = placed.Field(0, 1);
  const std::string order_no = placed.Field(0, 3);
  EXPECT_EQ(placed.Field(0, 2), "200");
  EXPECT_EQ(order_no, "G0001");

  CTSRequest modify;
  // Reduces the 200-share order to 100. The record echoes the oid, the new 100 and the order
  // number.
  MakeHKModifyOrderReq(&modify, 20240102, 0, 0, oid.c_str(), "00700", 2, 200, 100, 0, "310", "");
  const Output modified = Run<CResultHKModifyOrder>(modify, kHongKongAid, 3);
  ExpectSuccess(modified, 1);
  EXPECT_EQ(modified.records[0], (std::vector<std::string>{"1", oid, "100", order_no}));

  // Moving 00700 to 320 crosses the sell resting at 310. It fills at 320, the new price, not at
  // its limit.
  const Output moved = MixQuery("simSetPrice", "p0=G&p1=00700&p2=320");
  EXPECT_NE(moved.text.find("Filled='1'"), std::string::npos) << moved.text;

  CTSRequest orders;
  MakeHKQueryOrderReq(&orders, 1);
  const Output listed = Run<CResultHKQueryOrder>(orders, kHongKongAid, 3);
  ExpectSuccess(listed, 1);
  // The list keeps the order's limit of 310.00 in F7 and its fill price of 320.00 in F20. The open
  // quantity is 0 after the fill.
  const std::vector<std::string> expected = {
      kHongKongAid, kDay, "0", "00700", "0",   "2",   "200",    "310.00", "0", oid,
      "1",          "0",  "1", "100",   kTime, kTime, "Filled", "",       "1", order_no,
      "320.00",     "",   "0", "",      "",    "0",   "",       "100",    "0"};
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(listed.Field(0, i), expected[i]) << "F" << i << " of " << listed.text;
  }

  CTSRequest matches;
  MakeHKQueryMatchReq(&matches, 1);
  const Output fills = Run<CResultHKQueryMatch>(matches, kHongKongAid, 3);
  ExpectSuccess(fills, 1);
  // 100 shares × 320 = 32000 in the amount field, on the sell side "S".
  EXPECT_EQ(fills.records[0], (std::vector<std::string>{
                                  kHongKongAid, oid,      "2",   "00700", "100", "0",     "320.00",
                                  "0",          order_no, kTime, kDay,    "1",   "32000", "S",
                                  "0",          "",       "0",   "0",     "0",   "",      ""}));

  CTSRequest positions;
  MakeHKQueryPositionReq(&positions, 20240102, 1);
  const Output held = Run<CResultHKQueryPosition>(positions, kHongKongAid, 3);
  ExpectSuccess(held, 1);
  // A sell with nothing held leaves the position at -100.
  EXPECT_EQ(held.records[0], (std::vector<std::string>{"00700", "-100", "0", "100", "-100", "1",
                                                       "0", "320.00", kHongKongAid, "199"}));

  CTSRequest late;
  MakeHKModifyOrderReq(&late, 20240102, 0, 0, oid.c_str(), "00700", 2, 100, 0, 0, "310", "");
  // A modify after the fill is refused as finished, 7006.
  ExpectRefusal(Run<CResultHKModifyOrder>(late, kHongKongAid, 3), "7006");
}

TEST_F(SimTradeTest, RefusesBadOrdersAsTheBrokerDoes) {
  // Places S0001, the one working order that the "price change to zero" case names. The count at
  // the end expects it to be the only stock order in the book.
  StockNew(1, "2330", 1000, 0, "590");  // a working order for the modify cases
  struct Case {
    const char* name;
    const char* code;
    std::function<Output(SimTradeTest&)> run;
  };
  // A refusal that echoed a value this long whole would not fit the library's answer.
  const std::string long_symbol(2013, '9');
  // 3000 digits and a letter, 3001 characters in all, so the price is not a number.
  const std::string long_price = std::string(3000, '6') + "x";
  // All cases run one after another on this test's one engine. The lambdas that use the long
  // strings capture them by reference, and the strings outlive the loop.
  const std::vector<Case> cases = {
      {"unknown stock", "7002",
       [](SimTradeTest& t) { return t.StockNew(1, "ZZZZ", 1000, 0, "10"); }},
      {"stock symbol of 2013 characters", "7002",
       [&](SimTradeTest& t) { return t.StockNew(1, long_symbol.c_str(), 1000, 0, "10"); }},
      {"spread leg of 2013 characters", "7002",
       [&](SimTradeTest& t) {
         // The first leg is known and the second is 2013 characters long, so the refusal comes
         // from the leg.
         return t.FuturesNew(1, kNearMonth, 0, "10", 1, long_symbol.c_str(), 2);
       }},
      {"price of 3001 characters", "7004",
       [&](SimTradeTest& t) { return t.StockNew(1, "2330", 1000, 0, long_price.c_str()); }},
      {"zero quantity", "7003", [](SimTradeTest& t) { return t.StockNew(1, "2330", 0, 0, "600"); }},
      {"negative quantity", "7003",
       [](SimTradeTest& t) { return t.StockNew(1, "2330", -5, 0, "600"); }},
      {"price not a number", "7004",
       [](SimTradeTest& t) { return t.StockNew(1, "2330", 1000, 0, "6o0"); }},
      {"limit price zero", "7004",
       [](SimTradeTest& t) { return t.StockNew(1, "2330", 1000, 0, "0"); }},
      {"market order with a bad price", "7004",
       [](SimTradeTest& t) { return t.StockNew(1, "2330", 1000, 4, "x"); }},
      {"side 3", "9993", [](SimTradeTest& t) { return t.StockNew(3, "2330", 1000, 0, "600"); }},
      {"unknown futures symbol", "7002",
       [](SimTradeTest& t) { return t.FuturesNew(1, "NOSUCH", 0, "100", 1); }},
      {"unknown spread leg", "7002",
       [](SimTradeTest& t) { return t.FuturesNew(1, kNearMonth, 0, "10", 1, "NOSUCH", 2); }},
      {"negative futures limit", "7004",
       [](SimTradeTest& t) { return t.FuturesNew(1, kNearMonth, 0, "-1", 1); }},
      {"unknown Hong Kong stock", "7002",
       [](SimTradeTest& t) { return t.HongKongNew(1, "99999", 100, "10"); }},
      {"stock order for a futures account", "7001",
       [](SimTradeTest& t) {
         CTSRequest r;
         // A stock order sent to the futures account is refused for the account's type, 7001.
         MakeSTKNewOrderReq(&r, 20240102, 0, 0, 1, "2330", 1000, 0, "600", "", 0, 0, "");
         return t.Run<CResultNewOrder>(r, kFuturesAid, 2);
       }},
      {"futures order for a Hong Kong account", "7001",
       [](SimTradeTest& t) {
         CTSRequest r;
         MakeTFXNewOrderReq(&r, 20240102, 0, kNearMonth, 1, 0, "20000", 1, 0, 0, "", 0, 0);
         return t.Run<CResultTFXOrder>(r, kHongKongAid, 3);
       }},
      {"account not in the fixture", "9992",
       [](SimTradeTest& t) {
         // An account the fixture does not hold is refused even for a query, with 9992.
         CTSRequest r;
         MakeSTKQueryOrderReq(&r, 1);
         return t.Run<CResultQueryOrder>(r, "9801-0000000", 1);
       }},
      {"modify of an unknown order", "7005",
       [](SimTradeTest& t) {
         CTSRequest r;
         MakeSTKModifyOrderReq(&r, 20240102, 0, 0, "nosuch", "", "2330", 1, 100, 0, 0, 0, "600",
                               "0", 0, "", "");
         return t.Run<CResultModifyOrder>(r, kStockAid, 1);
       }},
      {"price change to zero", "7004",
       [](SimTradeTest& t) {
         CTSRequest r;
         // Names S0001 by order number and asks for a price of 0, which is refused as a bad price.
         MakeSTKModifyOrderReq(&r, 20240102, 0, 0, "", "S0001", "2330", 1, 0, 0, 0, 0, "0", "0", 1,
                               "", "");
         return t.Run<CResultModifyOrder>(r, kStockAid, 1);
       }},
      {"one-order query of an unknown order", "7005",
       [](SimTradeTest& t) {
         CTSRequest r;
         MakeSTKQueryOneOrderReq(&r, 0, "", "S09999", 1);
         return t.Run<CResultQueryOrder>(r, kStockAid, 1);
       }},
      {"one-order query naming nothing", "9993",
       [](SimTradeTest& t) {
         CTSRequest r;
         // With neither an oid nor an order number, the query names no order and gets 9993.
         MakeTFXQueryOneOrderReq(&r, 0, "", "", 1);
         return t.Run<CResultTFXQueryOrder>(r, kFuturesAid, 2);
       }},
      {"Hong Kong quantity not below the open one", "7003",
       [](SimTradeTest& t) {
         // Places a Hong Kong buy of 100 at 200, below 300, so it rests. A modify to 100, which is
         // not below the 100 open, is then refused with 7003.
         const Output placed = t.HongKongNew(1, "00700", 100, "200");
         CTSRequest r;
         MakeHKModifyOrderReq(&r, 20240102, 0, 0, placed.Field(0, 1).c_str(), "00700", 1, 100, 100,
                              0, "200", "");
         return t.Run<CResultHKModifyOrder>(r, kHongKongAid, 3);
       }},
      {"price move of an unknown market", "9993",
       [](SimTradeTest& t) { return t.MixQuery("simSetPrice", "p0=X&p1=2330&p2=600"); }},
      {"price move to zero", "9993",
       [](SimTradeTest& t) { return t.MixQuery("simSetPrice", "p0=S&p1=2330&p2=0"); }},
      {"unknown MIX API", "9991",
       [](SimTradeTest& t) { return t.MixQuery("simNoSuchApi", "p0=S"); }},
  };
  // The case name labels any failure the case reports.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectRefusal(c.run(*this), c.code);
  }
  // A cancel's refusal is a record: its text stays too.
  const Output cancel = CancelStock(std::string(2500, '1'), "");
  EXPECT_EQ("7005", cancel.Field(0, 6)) << cancel.text;
  EXPECT_EQ(0u, cancel.Field(0, 7).find("no such order [111")) << cancel.text;
  // Nothing refused reached the book: the one working order is all there is.
  EXPECT_EQ(engine_.book().Orders(kStockAid, okapa::sim::Market::kStock).size(), 1u);
}

TEST_F(SimTradeTest, StockPositionsNetBuysAgainstSells) {
  StockNew(1, "2330", 3000, 1, "");     // market buy at 600
  StockNew(2, "2330", 1000, 0, "590");  // a sell at or below 600 fills at 600
  // No stock order rests here, so this move fills nothing. It only sets the 610 that the next buy
  // crosses.
  MixQuery("simSetPrice", "p0=S&p1=2330&p2=610");
  StockNew(1, "2330", 1000, 0, "610");  // at the new price
  // Average buy price: (3000 × 600 + 1000 × 610) / 4000 = 2410000 / 4000 = 602.50. Value: 2410000
  // bought - 600000 sold = 1810000.
  CTSRequest positions;
  MakeSTKQueryPositionReq(&positions, 20240102, 1);
  const Output held = Run<CResultQueryPosition>(positions, kStockAid, 1);
  ExpectSuccess(held, 1);
  EXPECT_EQ(held.Field(0, 2), "3000");     // 4000 bought - 1000 sold
  EXPECT_EQ(held.Field(0, 9), "1810000");  // 3000 x 600 + 1000 x 610 bought, 1000 x 600 sold
  EXPECT_EQ(held.Field(0, 15), "600000");  // sold
  EXPECT_EQ(held.Field(0, 16), "1");       // buy fills minus sell fills: 2 - 1
  EXPECT_EQ(held.Field(0, 30), "602.50");  // average buy price
}

// Four threads each send 25 identical new-order requests to the shared engine at once. All 100
// answers must carry distinct keys, and the book must hold all 100 orders.
TEST_F(SimTradeTest, OrderNumbersStayUniqueUnderConcurrentOrders) {
  constexpr int kThreads = 4;
  constexpr int kOrders = 25;
  std::vector<std::vector<std::string>> keys(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t, &keys] {
      for (int i = 0; i < kOrders; ++i) {
        // A fixed request text for the stock account, written by hand rather than by a filler, so
        // that threads do not share a request object.
        const std::string request =
            "<Request Cmd='2' SubCmd='1' UseCache='0' ExecDelayTime='0'><AccountsArray Count='1'>"
            "<Account><TradeID>9801-1234567</TradeID><Type>1</Type></Account></AccountsArray>"
            "<Parameters Count='8' ExCount='0'><P0>20240102</P0><P1>0</P1><P2>0</P2><P3>1</P3>"
            "<P4>2330</P4><P5>1000</P5><P6>0</P6><P7>590</P7></Parameters></Request>";
        // The one engine_ is called from all four threads at the same time.
        const std::string answer = engine_.Answer(request);
        const size_t at = answer.find("F1='");
        // Keeps 24 characters from "F1='" on as the order's key. An answer without F1 is kept
        // whole instead, so it still counts in the set.
        keys[t].push_back(at == std::string::npos ? answer : answer.substr(at, 24));
      }
    });
  }
  // Joining before reading keys waits for every thread to finish. Each thread writes only its own
  // keys[t].
  for (std::thread& thread : threads) thread.join();
  std::set<std::string> unique;
  for (const auto& list : keys) unique.insert(list.begin(), list.end());
  EXPECT_EQ(unique.size(), static_cast<size_t>(kThreads * kOrders));
  EXPECT_EQ(engine_.book().Orders(kStockAid, okapa::sim::Market::kStock).size(),
            static_cast<size_t>(kThreads * kOrders));
}

// Parses prices into hundredths, for both accepted and rejected text.
TEST(SimPriceTextTest, ReadsDecimalPricesIntoHundredths) {
  // Worked cases: "12.345" rounds up to 1235 and "0.004" to 0. Outer spaces are allowed but an
  // inner one is not. A sign is taken, and an exponent is not. The 16-digit value is rejected.
  const struct {
    const char* text;
    bool ok;
    int64_t hundredths;
  } cases[] = {
      {"600", true, 60000},    {"600.5", true, 60050},
      {" 12.50 ", true, 1250}, {"-3.25", true, -325},
      {"+1", true, 100},       {"12.345", true, 1235},
      {"0.004", true, 0},      {"", false, 0},
      {".", false, 0},         {"1e3", false, 0},
      {"6o0", false, 0},       {"1.2.3", false, 0},
      {"1 000", false, 0},     {"9999999999999999", false, 0},
  };
  for (const auto& c : cases) {
    // Starting at -1 shows a success that never wrote the value.
    int64_t value = -1;
    EXPECT_EQ(okapa::sim::ParsePrice(c.text, &value), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(value, c.hundredths) << c.text;
    }
  }
  // Hundredths are written with two decimals and a sign when negative, so 7 is "0.07".
  EXPECT_EQ(okapa::sim::FormatPrice(60050), "600.50");
  EXPECT_EQ(okapa::sim::FormatPrice(-325), "-3.25");
  EXPECT_EQ(okapa::sim::FormatPrice(7), "0.07");
}

// Price elements are read into hundredths, and a faulty element fails the parse with its index and
// attribute named.
TEST(SimFixturePriceTest, PriceElementsAreReadAndChecked) {
  const std::string service = "<Service WebHost='h' SymbolTblServer='http://s/' Permit='Y'/>";
  Fixture fixture;
  std::string error;
  ASSERT_TRUE(ParseFixture(
      "<SimFixture>" + service + "<Price Market='F' ID='TXF202401' Ref='20000.5'/></SimFixture>",
      &fixture, &error))
      << error;
  ASSERT_EQ(fixture.prices.size(), 1u);
  EXPECT_EQ(fixture.prices[0].market, "F");
  EXPECT_EQ(fixture.prices[0].id, "TXF202401");
  // Ref '20000.5' is kept as 2000050 hundredths.
  EXPECT_EQ(fixture.prices[0].price, 2000050);

  // Cases: an unknown market letter, an empty ID, a zero price and a price that is not a number.
  // Each error must name "Price #0" and the attribute at fault.
  const struct {
    const char* element;
    const char* names;
  } faults[] = {
      {"<Price Market='H' ID='1' Ref='1'/>", "Market"},
      {"<Price Market='S' ID='' Ref='1'/>", "ID"},
      {"<Price Market='S' ID='1' Ref='0'/>", "Ref"},
      {"<Price Market='S' ID='1' Ref='ten'/>", "Ref"},
  };
  for (const auto& f : faults) {
    // A new Fixture for each case, so no case sees what an earlier parse stored.
    Fixture untouched;
    EXPECT_FALSE(
        ParseFixture("<SimFixture>" + service + f.element + "</SimFixture>", &untouched, &error))
        << f.element;
    EXPECT_NE(error.find("Price #0"), std::string::npos) << error;
    EXPECT_NE(error.find(f.names), std::string::npos) << error;
  }
}

// A symbol no table lists becomes tradable once its price is set; the generated tables give
// the others their prices, by futures ID and TradeID alike.
TEST_F(SimTradeTest, PricesComeFromTheTablesOrFromAPriceMove) {
  int64_t price = 0;
  // NEWF has no price before the move, so an order in it is refused as unknown (7002).
  EXPECT_FALSE(engine_.book().Reference(okapa::sim::Market::kFutures, "NEWF", &price));
  ExpectRefusal(FuturesNew(1, "NEWF", 0, "100", 1), "7002");
  const Output moved = MixQuery("simSetPrice", "p0=F&p1=NEWF&p2=101.5");
  // The move reports the new reference, 101.50, and fills nothing. Afterwards a buy at 102 crosses
  // 101.50 and fills (F5 "2").
  EXPECT_NE(moved.text.find("Ref='101.50' Filled='0'"), std::string::npos) << moved.text;
  const Output filled = FuturesNew(1, "NEWF", 0, "102", 1);
  EXPECT_EQ(filled.Field(0, 5), "2");

  int64_t by_id = 0, by_trade_id = 0;
  // The two codes name one contract, so both lookups give the same positive reference.
  ASSERT_TRUE(engine_.book().Reference(okapa::sim::Market::kFutures, "MXFA4", &by_id));
  ASSERT_TRUE(engine_.book().Reference(okapa::sim::Market::kFutures, "MXF202401", &by_trade_id));
  EXPECT_EQ(by_id, by_trade_id);
  EXPECT_GT(by_id, 0);
  // Stock 2317 is the fixture's, with no Price element: the price the stock table publishes.
  okapa::platform::XmlNode table;
  // Generates the stock table for the fixture's day and reads the P attribute of item 2317. The
  // book's reference for 2317 must equal that price, parsed into hundredths.
  ASSERT_TRUE(
      okapa::platform::ParseXml(
          okapa::sim::StockSymbolDocument(engine_.fixture(), kDay, "20240102-235959"), &table)
          .ok());
  std::string published;
  ASSERT_TRUE(table.SelectSingle("/Result/Symbol/Item[@ID='2317']").GetAttribute("P", &published));
  int64_t listed = 0, expected = 0;
  ASSERT_TRUE(okapa::sim::ParsePrice(published, &expected));
  ASSERT_TRUE(engine_.book().Reference(okapa::sim::Market::kStock, "2317", &listed));
  EXPECT_EQ(listed, expected);
  // 00005 is neither priced nor tradable in the Hong Kong book.
  EXPECT_FALSE(engine_.book().Reference(okapa::sim::Market::kHongKong, "00005", &price));
}

// ---- the exchange rules (on unless the fixture's Service says Rules='off') ----

Fixture RulesFixture() {
  // Starts from TradeFixture, so 2330, the two futures months and 00700 keep their prices. rules
  // is set to "on".
  Fixture fixture = TradeFixture();
  fixture.service.rules = "on";
  fixture.prices.push_back({"S", "1101", 4525});  // 45.25: ticks of 0.05
  fixture.prices.push_back({"S", "0050", 950});   // 9.50: its up limit is in the next band
  fixture.prices.push_back({"F", "TXF202312", 1700000});  // last traded on 2023-12-20
  fixture.prices.push_back({"F", "TXO202401C25000", 500});  // 5.00: ticks of 0.1
  fixture.prices.push_back({"S", "2317", 10000, 2000});     // 2000 shares fill at a crossing
  return fixture;
}

// Same helpers as SimTradeTest, with the engine built on RulesFixture.
class SimRulesTest : public SimTradeTest {
 public:
  SimRulesTest() : SimTradeTest(RulesFixture()) {}
};

// Each rule's refusal, and the order that passes at its edge. 2330 stands at 600 (tick 1,
// limits 540 to 660), 1101 at 45.25 (tick 0.05, limits 40.75 to 49.75), 0050 at 9.50
// (limits 8.55 to 10.45, where the tick is 0.05).
TEST_F(SimRulesTest, StockOrdersKeepTicksLotsAndLimits) {
  // Each rule's refusal and the order that passes at its edge.
  struct Case {
    const char* name;
    int bs;
    const char* symbol;
    int qty;
    const char* price;
    int tt;
    const char* code;  // null: accepted
  };
  // Limits are 10% either side: 600 gives 540 to 660. For 1101, 45.25 × 1.1 = 49.775 is rounded
  // inward to the 0.05 tick, 49.75, and 45.25 × 0.9 = 40.725 becomes 40.75. A lot is 1000 shares;
  // an odd lot (tt 7) must be below 1000.
  const Case cases[] = {
      {"a price of six decimals", 1, "2330", 1000, "220.123456", 0, "7010"},
      {"half a unit where the tick is 1", 1, "2330", 1000, "600.5", 0, "7010"},
      {"a whole unit", 1, "2330", 1000, "601", 0, nullptr},
      {"trailing zeros", 1, "2330", 1000, "601.000", 0, nullptr},
      {"off the 0.05 tick", 1, "1101", 1000, "45.27", 0, "7010"},
      {"on the 0.05 tick", 1, "1101", 1000, "45.30", 0, nullptr},
      {"above the up limit", 1, "2330", 1000, "661", 0, "7011"},
      {"the up limit itself", 1, "2330", 1000, "660", 0, nullptr},
      {"below the down limit", 2, "2330", 1000, "539", 0, "7011"},
      {"the down limit itself", 2, "2330", 1000, "540", 0, nullptr},
      {"the up limit, rounded inward to its tick", 1, "1101", 1000, "49.75", 0, nullptr},
      {"one tick above it", 1, "1101", 1000, "49.80", 0, "7011"},
      {"the down limit, rounded inward", 2, "1101", 1000, "40.75", 0, nullptr},
      {"one tick below it", 2, "1101", 1000, "40.70", 0, "7011"},
      {"an up limit in the next band", 1, "0050", 1000, "10.45", 0, nullptr},
      {"off that band's tick", 1, "0050", 1000, "10.44", 0, "7010"},
      {"one share", 1, "2330", 1, "600", 0, "7012"},
      {"a lot and a half", 1, "2330", 1500, "600", 0, "7012"},
      {"two lots", 1, "2330", 2000, "600", 0, nullptr},
      {"an odd lot", 1, "2330", 999, "600", 7, nullptr},
      {"an odd lot of a whole lot", 1, "2330", 1000, "600", 7, "7012"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Output out = StockNew(c.bs, c.symbol, c.qty, 0, c.price, c.tt);
    if (c.code == nullptr) {
      ExpectSuccess(out, 1);
    } else {
      ExpectRefusal(out, c.code);
    }
  }
  // The refusal says what the rule is.
  const std::string off_tick = StockNew(1, "1101", 1000, 0, "45.27").header.at("msg");
  EXPECT_NE(off_tick.find("0.05 from 10 to below 50"), std::string::npos) << off_tick;
  const std::string outside = StockNew(1, "2330", 1000, 0, "661").header.at("msg");
  EXPECT_NE(outside.find("540.00 to 660.00"), std::string::npos) << outside;
}

TEST_F(SimRulesTest, AMarketOrderShowsTheLimitItMayReachAndIocOrFokCancelWhatDoesNotFill) {
  // Results in order: the market buy shows the 660.00 up limit and fills, and the market sell
  // shows 540.00 and fills. The IOC and FOK below 600 cancel, the IOC at 600 fills, and the ROD at
  // 590 stays working.
  ExpectSuccess(StockNew(1, "2330", 1000, 1, ""), 1);       // market buy
  ExpectSuccess(StockNew(2, "2330", 1000, 1, ""), 1);       // market sell
  ExpectSuccess(StockNew(1, "2330", 1000, 0, "590", 0, "2"), 1);  // IOC below the price
  ExpectSuccess(StockNew(1, "2330", 1000, 0, "590", 0, "1"), 1);  // FOK below the price
  ExpectSuccess(StockNew(1, "2330", 1000, 0, "600", 0, "2"), 1);  // IOC at the price
  ExpectSuccess(StockNew(1, "2330", 1000, 0, "590"), 1);          // ROD below the price
  const Output orders = StockOrders();
  ASSERT_EQ(orders.records.size(), 6u) << orders.text;
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"660.00", "Filled"},    {"540.00", "Filled"},    {"590.00", "Cancelled"},
      {"590.00", "Cancelled"}, {"600.00", "Filled"},    {"590.00", "Working"}};
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(orders.Field(i, 7), expected[i].first) << "order " << i << ": " << orders.text;
    EXPECT_EQ(orders.Field(i, 28), expected[i].second) << "order " << i << ": " << orders.text;
  }
}

// What a modify takes off a working board-lot order leaves whole lots; taking all of it
// cancels the order whatever the lots; a finished order is refused as finished.
TEST_F(SimRulesTest, AReductionLeavesWholeLots) {
  // Reductions from 3000 open. Taking 1 or 1500 would leave 2999 or 1500, not whole lots, so both
  // are refused. 1000 leaves 2000. 2500 is more than the 2000 open and cancels the order. A
  // further 1 finds it finished (7006).
  const Output placed = StockNew(1, "2330", 3000, 0, "590");
  ExpectSuccess(placed, 1);
  const std::string oid = placed.Field(0, 2);
  struct Case {
    int take;
    const char* code;  // null: accepted
    const char* open;  // the open quantity after it
  };
  const Case cases[] = {{1, "7012", "3000"}, {1500, "7012", "3000"}, {1000, nullptr, "2000"},
                        {2500, nullptr, "0"},  {1, "7006", "0"}};
  for (const Case& c : cases) {
    CTSRequest reduce;
    // Each request states 3000 as the quantity before, whatever is open at that point.
    MakeSTKModifyOrderReq(&reduce, 20240102, 0, 0, oid.c_str(), "", "2330", 1, c.take, 3000, 0, 0,
                          "590", "0", 0, "", "R");
    const Output out = Run<CResultModifyOrder>(reduce, kStockAid, 1);
    SCOPED_TRACE("taking " + std::to_string(c.take) + ": " + out.text);
    if (c.code != nullptr) {
      ExpectRefusal(out, c.code);
    } else {
      ExpectSuccess(out, 1);
    }
    // F10 of the only order is the open quantity after each step.
    EXPECT_EQ(StockOrders().Field(0, 10), c.open);
  }
}

// 2317 fills 2000 shares at one crossing: an IOC order keeps them and loses the rest; a FOK
// order fills whole or not at all.
TEST_F(SimRulesTest, IocKeepsWhatTheLiquidityFillsAndFokFillsWholeOrNotAtAll) {
  // Sets 2317's last price to 100.00 at the fixture's time. The buys at 100 below then cross, with
  // at most the fixture's 2000 shares filled per crossing.
  engine_.book().SetLast(okapa::sim::Market::kStock, "2317", 10000, kTime);
  ExpectSuccess(StockNew(1, "2317", 3000, 0, "100", 0, "2"), 1);
  ExpectSuccess(StockNew(1, "2317", 3000, 0, "100", 0, "1"), 1);
  ExpectSuccess(StockNew(1, "2317", 2000, 0, "100", 0, "1"), 1);
  const Output orders = StockOrders();
  ASSERT_EQ(orders.records.size(), 3u) << orders.text;
  // IOC of 3000 keeps 2000 and cancels the rest. FOK of 3000 is more than 2000, so it fills none
  // and cancels. FOK of 2000 fills whole.
  const std::vector<std::vector<std::string>> expected = {
      {"2000", "Cancelled"}, {"0", "Cancelled"}, {"2000", "Filled"}};
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(orders.Field(i, 11), expected[i][0]) << "order " << i << ": " << orders.text;
    EXPECT_EQ(orders.Field(i, 28), expected[i][1]) << "order " << i << ": " << orders.text;
  }
}

TEST_F(SimRulesTest, APriceChangeKeepsTheTickAndTheLimits) {
  const Output placed = StockNew(1, "2330", 1000, 0, "590");
  ExpectSuccess(placed, 1);
  const std::string oid = placed.Field(0, 2);
  // Repeats a price-only change on the same resting order, named by oid.
  auto change = [&](const char* price) {
    CTSRequest request;
    MakeSTKModifyOrderReq(&request, 20240102, 0, 0, oid.c_str(), "", "2330", 1, 0, 1000, 0, 0,
                          price, "0", 1, "", "R");
    return Run<CResultModifyOrder>(request, kStockAid, 1);
  };
  // 590.5 is off 2330's tick of 1 (7010), and 539 is below the down limit of 540 (7011). 545
  // passes both rules.
  ExpectRefusal(change("590.5"), "7010");
  ExpectRefusal(change("539"), "7011");
  ExpectSuccess(change("545"), 1);
}

// The built-in fixture says nothing of the rules: they apply all the same.
TEST_F(SimTradeTest, TheRulesApplyToAFixtureThatDoesNotNameThem) {
  // An empty rules value in the built-in fixture still applies the rules. One share is not a lot,
  // 220.12 is off the tick, 220 is below 540, 20000.5 is off a futures point, and 150 is not a
  // multiple of 00700's lot of 100.
  ASSERT_EQ(engine_.fixture().service.rules, "");
  ExpectRefusal(StockNew(1, "2330", 1, 0, "600"), "7012");
  ExpectRefusal(StockNew(1, "2330", 1000, 0, "220.12"), "7010");
  ExpectRefusal(StockNew(1, "2330", 1000, 0, "220"), "7011");
  ExpectRefusal(FuturesNew(1, kNearMonth, 0, "20000.5", 1), "7010");
  ExpectRefusal(HongKongNew(1, "00700", 150, "300"), "7012");
}

Fixture RulesOffFixture() {
  Fixture fixture = TradeFixture();
  // "off" turns the tick, lot and limit checks off for this engine.
  fixture.service.rules = "off";
  return fixture;
}

// Same helpers as SimTradeTest, with the engine built on RulesOffFixture.
class SimRulesOffTest : public SimTradeTest {
 public:
  SimRulesOffTest() : SimTradeTest(RulesOffFixture()) {}
};

// With Rules='off' any price and quantity the book can hold is taken, as before.
TEST_F(SimRulesOffTest, AnOrderOfOneShareOffTheTickIsTaken) {
  ExpectSuccess(StockNew(1, "2330", 1, 0, "220.12"), 1);
  ExpectSuccess(StockNew(1, "2330", 1, 0, "9999"), 1);
  ExpectSuccess(HongKongNew(1, "00700", 150, "300.1"), 1);
}

// TXF202401 stands at 20000 (a point's tick, limits 18000 to 22000); its at-the-money call
// TXO202401C20000 at 200 (tick 1 from 50 to below 500, limits 180 to 220), the far call
// TXO202401C25000 at 5 (tick 0.1). The fixture's day is 2024-01-02.
TEST_F(SimRulesTest, FuturesAndOptionsKeepTheirTicksLimitsAndLastTradingDay) {
  // Each futures or option rule's refusal, and the order that passes at its edge.
  struct Case {
    const char* name;
    int bs;
    const char* symbol;
    const char* price;
    const char* code;  // null: accepted
  };
  // Near-month limits are 20000 ± 10%, so 18000 to 22000. TXF202312's last day, 2023-12-20, is
  // before the fixture's day, so it gets 7013. The TX1 weekly's last day is 2024-01-03, after it,
  // so that order is accepted.
  const Case cases[] = {
      {"half a point", 1, kNearMonth, "20000.5", "7010"},
      {"a whole point", 1, kNearMonth, "19999", nullptr},
      {"the up limit", 1, kNearMonth, "22000", nullptr},
      {"a point above it", 1, kNearMonth, "22001", "7011"},
      {"the down limit", 2, kNearMonth, "18000", nullptr},
      {"a point below it", 2, kNearMonth, "17999", "7011"},
      {"a premium off its tick", 1, "TXO202401C20000", "200.5", "7010"},
      {"a premium on it", 1, "TXO202401C20000", "199", nullptr},
      {"the premium's up limit", 1, "TXO202401C20000", "220", nullptr},
      {"above it", 1, "TXO202401C20000", "221", "7011"},
      {"a premium below 10 on its 0.1 tick", 1, "TXO202401C25000", "5.1", nullptr},
      {"and off it", 1, "TXO202401C25000", "5.15", "7010"},
      {"an expired contract", 1, "TXF202312", "17000", "7013"},
      {"a weekly option before its Wednesday", 1, "TX1202401C20000", "199", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Output out = FuturesNew(c.bs, c.symbol, 0, c.price, 1);
    if (c.code == nullptr) {
      ExpectSuccess(out, 1);
    } else {
      ExpectRefusal(out, c.code);
    }
  }
  // A spread's price has no tick of its own; its legs' days still count.
  ExpectSuccess(FuturesNew(1, kNearMonth, 0, "-4.5", 1, kFarMonth, 2), 1);
  ExpectRefusal(FuturesNew(1, kNearMonth, 0, "10", 1, "TXF202312", 2), "7013");
}

TEST_F(SimRulesTest, AnIocFuturesOrderThatDoesNotCrossIsCancelledAtOnce) {
  CTSRequest request;
  // A buy of 1 at 19990, below the 20000 reference, which cannot cross. The 2 sits where
  // FuturesNew passes 0; the test's name reads it as IOC.
  ASSERT_EQ(MakeTFXNewOrderReq(&request, 20240102, 0, kNearMonth, 1, 0, "19990", 1, 0, 2, "", 0,
                               0),
            1);
  ExpectSuccess(Run<CResultTFXOrder>(request, kFuturesAid, 2), 1);
  CTSRequest all;
  MakeTFXQueryOrderReq(&all, 0, 1);
  const Output orders = Run<CResultTFXQueryOrder>(all, kFuturesAid, 2);
  ASSERT_EQ(orders.records.size(), 1u) << orders.text;
  // Searches the whole record for "Cancelled" rather than a fixed field index.
  EXPECT_NE(std::find(orders.records[0].begin(), orders.records[0].end(), "Cancelled"),
            orders.records[0].end())
      << orders.text;
}

// Reads each code's contract kind and last trading day, as of the fixture's day.
TEST(ExchangeRules, ContractsAreReadFromTheirCodesAndLastTradeOnTheirWednesday) {
  using okapa::sim::Contract;
  using okapa::sim::LastTradingDay;
  using okapa::sim::ReadContract;
  struct Case {
    const char* code;
    Contract::Kind kind;
    int last_day;
  };
  // Monthly contracts last trade on the third Wednesday: 2024-01-17, 2024-02-21, 2024-03-20. TX1
  // takes the first Wednesday, 01-03, and TX5 the fifth, 01-31. TXFA4 is read as the same month as
  // TXF202401. NEWF carries no month and gets 0.
  const Case cases[] = {
      {"TXF202401", Contract::Kind::kIndexFuture, 20240117},
      {"TXFA4", Contract::Kind::kIndexFuture, 20240117},
      {"TXO20000M4", Contract::Kind::kOption, 20240117},  // a January put by its ID
      {"TXO202402P19000", Contract::Kind::kOption, 20240221},
      {"TX1202401C20000", Contract::Kind::kOption, 20240103},
      {"TX5202401C20000", Contract::Kind::kOption, 20240131},
      {"CAF202403", Contract::Kind::kStockFuture, 20240320},
      {"NEWF", Contract::Kind::kIndexFuture, 0},
  };
  for (const Case& c : cases) {
    const Contract contract = ReadContract(c.code, 20240102);
    EXPECT_EQ(contract.kind, c.kind) << c.code;
    EXPECT_EQ(LastTradingDay(contract), c.last_day) << c.code;
  }
}

// 00700's board lot is 100 (the built-in fixture's Symbol); Hong Kong has no daily limits.
TEST_F(SimRulesTest, HongKongOrdersKeepTheSpreadTableAndTheBoardLot) {
  // Each Hong Kong spread-table band or lot rule's refusal, and the order that passes at its edge.
  struct Case {
    const char* name;
    int qty;
    const char* price;
    const char* code;  // null: accepted
  };
  // The bands: 0.2 from 200 to 500, 0.1 just below 200, 2 up to 5000, 5 above it, 0.01 up to 10,
  // and 0.005 below 0.25. 0.255 lies on the 0.005 tick but the book keeps hundredths, so it is
  // refused. Lots are 100 shares.
  const Case cases[] = {
      {"off the 0.2 tick of 200 to 500", 100, "300.1", "7010"},
      {"on it", 100, "300.2", nullptr},
      {"just below 200, in the band of 0.1", 100, "199.9", nullptr},
      {"above 200, on 0.1 only", 100, "200.1", "7010"},
      {"five thousand, in the band of 2", 100, "4998", nullptr},
      {"above it, in the band of 5", 100, "5002", "7010"},
      {"a cent, the tick up to 10", 100, "9.99", nullptr},
      {"thousandths off the 0.005 tick", 100, "0.257", "7010"},
      {"thousandths on it, finer than the book keeps", 100, "0.255", "7010"},
      {"hundredths below 0.25", 100, "0.12", nullptr},
      {"half a board lot", 150, "300", "7012"},
      {"two board lots", 200, "300", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Output out = HongKongNew(1, "00700", c.qty, c.price);
    if (c.code == nullptr) {
      ExpectSuccess(out, 1);
    } else {
      ExpectRefusal(out, c.code);
    }
  }
  // That refusal's message names the thousandths the price would need.
  const std::string finer = HongKongNew(1, "00700", 100, "0.255").header.at("msg");
  EXPECT_NE(finer.find("needs thousandths"), std::string::npos) << finer;
}

// ---- trading sessions and the clock ----

Fixture FixtureAt(const char* time, const char* sessions = "") {
  // Keeps TradeFixture's prices and day and changes only the clock's time and the sessions
  // setting.
  Fixture fixture = TradeFixture();
  fixture.service.fixed_time = std::string(kDay) + " " + time;
  fixture.service.sessions = sessions;
  return fixture;
}

// 15:00: the stock market has closed, futures trade in their night session, Hong Kong in its
// afternoon one.
class SimSessionsTest : public SimTradeTest {
 public:
  // The clock stands at 15:00 on the fixture's day.
  SimSessionsTest() : SimTradeTest(FixtureAt("150000")) {}

  Output StockPreOrder(int bs, int qty, const char* price) {
    CTSRequest request;
    // The same as StockNew's call except for the 1 before "R", which the test below treats as a
    // pre-order taken while the market is closed.
    EXPECT_EQ(
        MakeSTKNewOrderReq(&request, 20240102, 0, 0, bs, "2330", qty, 0, price, "", 0, 1, "R"), 1);
    return Run<CResultNewOrder>(request, kStockAid, 1);
  }
};

TEST_F(SimSessionsTest, AClosedMarketRefusesOrdersAndAPreOrderFillsWhenTheClockReachesItsOpening) {
  const Output closed = StockNew(1, "2330", 1000, 0, "610");
  // The message gives the clock's day and time and the stock sessions, 09:00-13:30 and
  // 14:00-14:30. The futures and Hong Kong orders after it are accepted at 15:00.
  ExpectRefusal(closed, "7014");
  EXPECT_NE(closed.header.at("msg").find("20240102 150000; it trades 09:00-13:30, 14:00-14:30"),
            std::string::npos)
      << closed.text;
  ExpectSuccess(FuturesNew(1, kNearMonth, 0, "19000", 1), 1);
  ExpectSuccess(HongKongNew(1, "00700", 100, "290"), 1);

  // A pre-order that crosses is taken and waits; a price move while closed fills nothing.
  ExpectSuccess(StockPreOrder(1, 1000, "610"), 1);
  // A move while the market is closed fills nothing, so the pre-order at 610 still works although
  // 605 is below it.
  EXPECT_NE(MixQuery("simSetPrice", "p0=S&p1=2330&p2=605").text.find("Filled='0'"),
            std::string::npos);
  EXPECT_EQ(StockOrders().Field(0, 28), "Working");

  // 18 hours on: the stock market opens at 09:00 and the pre-order fills then, at 605.
  const Output advanced = MixQuery("simAdvance", "p0=64800");
  // 64800 seconds is 18 hours, taking 15:00 to 09:00 on 2024-01-03. The pre-order fills then at
  // the reference of 605, not its limit of 610, and a new order is accepted after.
  EXPECT_NE(advanced.text.find("Time='20240103 090000' Filled='1'"), std::string::npos)
      << advanced.text;
  const Output orders = StockOrders();
  EXPECT_EQ(orders.Field(0, 28), "Filled") << orders.text;
  EXPECT_EQ(orders.Field(0, 22), "605.00") << orders.text;
  // With the stock market now open, a regular order is accepted.
  ExpectSuccess(StockNew(1, "2330", 1000, 0, "600"), 1);

  // The futures order rests through its opening at 08:45; Hong Kong opens at 09:30.
  EXPECT_NE(MixQuery("simAdvance", "p0=1800").text.find("Time='20240103 093000' Filled='0'"),
            std::string::npos);
}

TEST(SimSessions, SessionsAreOffWithoutAFixedClockOrWhenTheFixtureSaysSo) {
  using okapa::sim::InSession;
  using okapa::sim::Market;
  // Times are HHMMSS integers. Stock is open 09:00 to 13:30 and again from 14:00. Futures open at
  // 08:45, are closed at 14:59:59, open at 02:00 and closed at 05:00:01. Hong Kong is closed at
  // 12:00:01 and open at 13:00.
  for (const auto& [market, time, open] : std::vector<std::tuple<Market, int, bool>>{
           {Market::kStock, 85959, false},    {Market::kStock, 90000, true},
           {Market::kStock, 133000, true},    {Market::kStock, 133001, false},
           {Market::kStock, 140000, true},    {Market::kFutures, 84500, true},
           {Market::kFutures, 145959, false}, {Market::kFutures, 20000, true},
           {Market::kFutures, 50001, false},  {Market::kHongKong, 120001, false},
           {Market::kHongKong, 130000, true}}) {
    EXPECT_EQ(InSession(market, time), open) << static_cast<int>(market) << " at " << time;
  }
  // Sessions apply only with a fixed clock, unless sessions is "on". "off" turns them off even
  // with a fixed clock.
  Fixture off = FixtureAt("150000", "off");
  EXPECT_FALSE(okapa::sim::SessionsApply(off));
  Fixture machine_clock = TradeFixture();
  machine_clock.service.fixed_time.clear();
  EXPECT_FALSE(okapa::sim::SessionsApply(machine_clock));
  machine_clock.service.sessions = "on";
  EXPECT_TRUE(okapa::sim::SessionsApply(machine_clock));

  // Only a fixed clock can be advanced.
  Engine engine(TradeFixture());
  Fixture running = TradeFixture();
  running.service.fixed_time.clear();
  Engine moving(running);
  const std::string request =
      "<Request Cmd='6' SubCmd='5' API='simAdvance'><Parameters Count='1'><P0>60</P0>"
      "</Parameters></Request>";
  // Advancing a machine clock is refused with 9993. The fixed clock moves 60 seconds, from
  // 09:30:00 to 09:31:00.
  EXPECT_NE(moving.Answer(request).find("<ErrCode>9993</ErrCode>"), std::string::npos);
  EXPECT_NE(engine.Answer(request).find("Time='20240102 093100'"), std::string::npos)
      << engine.Answer(request);
}

}  // namespace
