/*
 * Runs a scripted trading session against the broker simulator and reports each step through a
 * StepPrinter. Tour::Run calls the stages in order, each only after the ones before it succeeded:
 * start the library, log in, find one account of each type and the trade dates, then register the
 * push sink, trade and query, and disconnect. Logout runs after any successful login, and shutdown
 * always runs. Account IDs, dates and placed orders found early feed the later calls, and the exit
 * status comes from the printer's tally.
 */
#include "okapa/tour.h"

#include <chrono>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <system_error>
#include <utility>

#include "okapa/answer_labels.h"
#include "okapa/event_waiter.h"
#include "okapa/step_printer.h"
#include "zamotrade/zamotrade.h"

namespace okapa_cli {
namespace {

// The same user and password that SessionOptions holds as defaults.
constexpr char kUser[] = "A123456789";
constexpr char kPassword[] = "okapa1234";
constexpr int kBuy = 1;
constexpr int kLimit = 0;          // price type of a limit order
constexpr int kRegular = 0;        // nTT and nOT of a regular cash order
constexpr int kForce = 1;          // queries bypass the service's cache
constexpr long kQueryEvent = 102;  // the event that carries an asynchronous query's answer
// Every wait for an event gives up after 30 seconds, and the missing event then fails its
// expectation.
constexpr std::chrono::seconds kEventBound(30);

// The orders of the tour, the last prices they meet and their quantities. The last prices
// stay within the day's limits around the built-in reference prices (2330 229.00, limits
// 206.50 to 251.50; TXF 20494, limits 18445 to 22543; Hong Kong has none).
constexpr char kStock[] = "2330";
// Prices are passed as text; SetPrice looks for them in the simulator's answer with ".00"
// appended.
constexpr char kStockLast[] = "235";
constexpr char kStockLimit[] = "230";  // below the last price: the order rests
constexpr int kStockQty = 3000;
// The modify lowers 3000 by 1000, so the later queries and the cancel expect 2000 open.
constexpr int kStockReduceBy = 1000;
constexpr char kFutOpt[] = "TXF";
constexpr char kFutOptLast[] = "20500";
constexpr char kFutOptLimit[] = "20450";  // rests until the last price comes down to it
constexpr int kFutOptQty = 2;
constexpr char kHk[] = "00700";
constexpr char kHkLast[] = "440";
constexpr char kHkLimit[] = "440";  // at the last price: fills at once
constexpr int kHkQty = 200;

// An order as its new-order answer named it.
struct PlacedOrder {
  // An empty oid makes Trade skip the steps that need this order.
  std::string oid;
  std::string order_no;
};

// The number in text from `from` on, as far as its digits go; 0 when there is none.
int NumberAt(const std::string& text, size_t from) {
  int value = 0;
  // Stops at the first non-digit: "20240105<Group" read from 0 gives 20240105, and a text without
  // a leading digit gives 0.
  for (size_t i = from; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// The trade-date answer: <Info><TDate>YYYYMMDD<Group Market='HK' TDate='YYYYMMDD'/>...
int StockDate(const std::string& text) {
  const size_t at = text.find("<TDate>");
  // The offset 7 skips the seven characters of "<TDate>"; a missing tag gives 0, which
  // ReadTradeDates rejects.
  return at == std::string::npos ? 0 : NumberAt(text, at + 7);
}
int HkDate(const std::string& text) {
  const size_t group = text.find("<Group");
  // TDate= is searched for only after "<Group", so the stock day's "<TDate>" earlier in the text
  // is not picked up; the offset 7 skips "TDate=" and the opening quote.
  const size_t at = group == std::string::npos ? group : text.find("TDate=", group);
  return at == std::string::npos ? 0 : NumberAt(text, at + 7);  // after the quote
}

// The index of the first record whose field `name` is `value`; -1 when none.
int FindRecord(const DecodedOutput& out, const std::string& name, const std::string& value) {
  for (size_t i = 0; i < out.records.size(); ++i) {
    // Returns the first match only; an empty value also matches a record that lacks the field,
    // since FieldValue then gives "".
    if (out.FieldValue(i, name) == value) return static_cast<int>(i);
  }
  return -1;
}

class Tour {
 public:
  Tour(std::ostream& out, std::string channel) : step_(out), channel_(std::move(channel)) {}

  // LogOut runs after a successful login even when the account or date stage failed, and Stop runs
  // even when start-up failed.
  int Run() {
    if (Start()) {
      if (LogIn()) {
        if (ListAccounts() && ReadTradeDates()) {
          Connect();
          Trade();
          Disconnect();
        }
        LogOut();
      }
    }
    Stop();
    return step_.Finish();
  }

 private:
  bool Start() {
    step_.Section(channel_.empty() ? "Start-up against the embedded simulator"
                                   : "Start-up on the channel " + channel_);
    // The log goes to the system's temporary folder, not beside the library.
    std::error_code no_temp;
    // The error_code overload does not throw; without a temporary folder the log-path step is
    // skipped entirely.
    const std::filesystem::path temp = std::filesystem::temp_directory_path(no_temp);
    if (!no_temp) {
      const std::string folder = (temp / "okapa-tour").string();
      std::string error;
      const int set = step_.Run("ZamoTradeSetLogPath", ZamoTradeSetLogPath, folder.c_str(), error);
      step_.Expect(set == 1, "the library's log goes to " + folder);
    }
    long code = 0;
    std::string message;
    const int started =
        step_.Run("ZamoTradeInit", ZamoTradeInit, channel_.c_str(), code, message);
    // Only a return of 1 counts as started, and that decides whether Run goes on to LogIn.
    return step_.Expect(started == 1, "the library starts on the channel \"" + channel_ + "\"");
  }

  bool LogIn() {
    step_.Section("Log in");
    long code = 0;
    std::string message;
    const int logged_in =
        step_.Run("ZamoTradeLogin", ZamoTradeLogin, kUser, Secret{kPassword}, code, message);
    // The error code and message are shown only when the login fails.
    if (logged_in != 1) step_.Note("nErrCode=" + std::to_string(code) + " sErrMsg=" + message);
    return step_.Expect(logged_in == 1, std::string("user ") + kUser + " is logged in");
  }

  bool ListAccounts() {
    step_.Section("Accounts");
    // A count other than three fails this expectation but does not end the stage; what decides is
    // whether each account type is found below.
    const long count = step_.Run("ZamoTradeGetAccountCount", ZamoTradeGetAccountCount, kUser);
    step_.Expect(count == 3, "the user has three accounts");
    std::string text;
    const int listed = step_.Run("ZamoTradeGetAccountList", ZamoTradeGetAccountList, text, kUser);
    // Account lists have named fields and no escaping, hence kRaw.
    const DecodedOutput list = step_.Answer(text, Escaping::kRaw, labels::kAccountList);
    step_.Expect(listed == 1, "the list is given");
    // Types 1, 2 and 3 fill stock_aid_, futopt_aid_ and hk_aid_ in that order; the first record of
    // each type wins, and a missing type leaves its ID empty.
    std::string* slots[] = {&stock_aid_, &futopt_aid_, &hk_aid_};
    for (int type = 1; type <= 3; ++type) {
      const int at = FindRecord(list, "Type", std::to_string(type));
      if (at >= 0) *slots[type - 1] = list.FieldValue(at, "ID");
    }
    step_.Expect(!stock_aid_.empty(), "a stock account (Type 1): " + stock_aid_);
    step_.Expect(!futopt_aid_.empty(), "a futures/options account (Type 2): " + futopt_aid_);
    step_.Expect(!hk_aid_.empty(), "a Hong Kong account (Type 3): " + hk_aid_);
    // All three IDs are required, since each market's calls use their own account.
    return !stock_aid_.empty() && !futopt_aid_.empty() && !hk_aid_.empty();
  }

  bool ReadTradeDates() {
    step_.Section("Trade dates");
    std::string text;
    const int read = step_.Run("ZamoTrade_GetTDate", ZamoTrade_GetTDate, text);
    step_.Note("text: " + text);
    // Both dates come from one answer: date_ serves the stock and futures calls, hk_date_ the Hong
    // Kong calls.
    date_ = StockDate(text);
    hk_date_ = HkDate(text);
    // The bound 19000000 rejects 0, the value given when no date was found.
    step_.Expect(read == 1 && date_ > 19000000, "the stock market's day: " + std::to_string(date_));
    return step_.Expect(hk_date_ > 19000000, "the Hong Kong day: " + std::to_string(hk_date_));
  }

  void Trade() {
    step_.Section("Synchronous answers for queries and MIX queries");
    step_.Note("orders answer at once by default; queries would answer later as events");
    // Echo type 2 covers queries and type 3 MIX queries; value 0 makes them answer in the call's
    // own text, which Query and SetPrice read.
    step_.Expect(step_.Run("ZamoTradeSetEchoType", ZamoTradeSetEchoType, 2, 0) == 1,
                 "queries answer synchronously");
    step_.Expect(step_.Run("ZamoTradeSetEchoType", ZamoTradeSetEchoType, 3, 0) == 1,
                 "MIX queries answer synchronously");

    step_.Section("Last prices (the simulator's MIX API simSetPrice)");
    SetPrice(stock_aid_, 1, "S", kStock, kStockLast, -1);
    SetPrice(futopt_aid_, 2, "F", kFutOpt, kFutOptLast, -1);
    // filled -1 skips the fill check; only the later futures price change checks a fill count.
    SetPrice(hk_aid_, -1, "G", kHk, kHkLast, -1);

    step_.Section("New orders, one in each market");
    // All three orders are placed before any modify or query, and their OIDs and order numbers are
    // kept for the later steps.
    const PlacedOrder stock = NewStockOrder();
    const PlacedOrder futopt = NewFutOptOrder();
    const PlacedOrder hk = NewHkOrder();
    // The prefix "<F0=account|F1=03|" picks the stock order's own report among the pushed texts.
    ShowPushes("<F0=" + stock_aid_ + "|F1=03|", "the stock order's report (kind 03) is pushed");
    RefuseOrderOfOtherAccount();

    step_.Section("Modify: the stock order's quantity comes down");
    // Skipped when the new order gave no OID; the queries below still run and then fail their
    // record checks.
    if (!stock.oid.empty()) ReduceStockOrder(stock);

    step_.Section("A fill: the futures last price comes down to the order's limit");
    // Moving TXF down to 20450, the futures order's limit, is expected to fill exactly one order.
    SetPrice(futopt_aid_, 2, "F", kFutOpt, kFutOptLimit, 1);
    ShowPushes("<F0=" + futopt_aid_ + "|F1=04|", "the futures fill's report (kind 04) is pushed");

    step_.Section("Queries");
    QueryStock(stock);
    QueryFutOpt(futopt);
    QueryHk(hk);

    step_.Section("Cancel the stock order");
    if (!stock.oid.empty()) CancelStockOrder(stock);

    step_.Section("An asynchronous query: its answer comes later as event 102");
    if (!stock.oid.empty()) QueryAsynchronously(stock);
  }

  // Sets a last price; filled >= 0 also expects that many orders to fill.
  void SetPrice(const std::string& aid, int type, const char* market, const char* symbol,
                const char* price, int filled) {
    // For the stock account this builds "p0=S&p1=2330&p2=235".
    const std::string params = std::string("p0=") + market + "&p1=" + symbol + "&p2=" + price;
    std::string text;
    const int done = step_.Run("ZamoTradeMIX_QueryData", ZamoTradeMIX_QueryData, aid.c_str(), type,
                               "simSetPrice", params.c_str(), text);
    // The simSetPrice answer carries its result in the tail document, so no labels are passed.
    const DecodedOutput out = step_.Answer(text, Escaping::kEscaped, {});
    step_.Expect(done == 1 && out.rc() == 1, "rc=1");
    // A plain substring search of the tail for the price with two decimals, such as Ref='235.00'.
    step_.Expect(out.tail.find("Ref='" + std::string(price) + ".00'") != std::string::npos,
                 std::string(symbol) + " now trades at " + price);
    if (filled >= 0) {
      // filled 1 looks for Filled='1'.
      step_.Expect(out.tail.find("Filled='" + std::to_string(filled) + "'") != std::string::npos,
                   std::to_string(filled) + " order(s) filled");
    }
  }

  // The common checks of an order answer: returned 1, rc=1 and F0 (accepted / done) 1.
  void ExpectAccepted(int returned, const DecodedOutput& out) {
    step_.Expect(returned == 1 && out.rc() == 1, "returns 1 with rc=1");
    // Only record 0 is read, the order's one record.
    step_.Expect(out.FieldValue(0, "F0") == "1", "F0 is 1: the order is accepted");
  }

  PlacedOrder ExpectPlaced(const DecodedOutput& out, const char* oid_field, char market) {
    // The OID field is passed in by the caller (F2 for stock, F1 for the other markets); the order
    // no is read from F3 for every market.
    PlacedOrder order{out.FieldValue(0, oid_field), out.FieldValue(0, "F3")};
    step_.Expect(!order.oid.empty(), "an OID: " + order.oid);
    // The order no must start with the market letter: 'S' for stock, 'F' for futures/options, 'G'
    // for Hong Kong.
    step_.Expect(!order.order_no.empty() && order.order_no[0] == market,
                 "an order no of market " + std::string(1, market) + ": " + order.order_no);
    return order;
  }

  PlacedOrder NewStockOrder() {
    step_.Note(std::string("buy ") + std::to_string(kStockQty) + " " + kStock + " at " +
               kStockLimit + ", below the last price: the order rests");
    std::string text;
    const int done = step_.Run("ZamoTradeStock_NewOrder", ZamoTradeStock_NewOrder,
                               stock_aid_.c_str(), date_, kRegular, kRegular, kBuy, kStock,
                               kStockQty, kLimit, kStockLimit, "", 0, 0, "", text);
    const DecodedOutput out = step_.Answer(text, Escaping::kEscaped, labels::kStockNewOrder);
    ExpectAccepted(done, out);
    // F1 must echo the 3000 shares ordered.
    step_.Expect(out.FieldValue(0, "F1") == std::to_string(kStockQty), "F1 is the quantity");
    return ExpectPlaced(out, "F2", 'S');
  }

  PlacedOrder NewFutOptOrder() {
    step_.Note(std::string("buy ") + std::to_string(kFutOptQty) + " " + kFutOpt + " at " +
               kFutOptLimit + ", below the last price: the order rests");
    std::string text;
    const int done =
        step_.Run("ZamoTradeFutOpt_NewOrder", ZamoTradeFutOpt_NewOrder, futopt_aid_.c_str(), date_,
                  kRegular, kFutOpt, kBuy, kLimit, kFutOptLimit, kFutOptQty, 0, 0, "", 0, 0, text);
    const DecodedOutput out = step_.Answer(text, Escaping::kEscaped, labels::kOrderChange);
    ExpectAccepted(done, out);
    // The futures order rests at first, as its limit is below the last price of 20500.
    step_.Expect(out.FieldValue(0, "F5") == "1", "F5 (state) is 1: working");
    return ExpectPlaced(out, "F1", 'F');
  }

  PlacedOrder NewHkOrder() {
    step_.Note(std::string("buy ") + std::to_string(kHkQty) + " " + kHk + " at " + kHkLimit +
               ", the last price: the order fills at once");
    std::string text;
    const int done =
        step_.Run("ZamoTradeHK_NewOrder", ZamoTradeHK_NewOrder, hk_aid_.c_str(), hk_date_, kRegular,
                  kRegular, kBuy, kHk, kHkQty, kLimit, kHkLimit, text);
    const DecodedOutput out = step_.Answer(text, Escaping::kEscaped, labels::kHkNewOrder);
    ExpectAccepted(done, out);
    return ExpectPlaced(out, "F1", 'G');
  }

  void RefuseOrderOfOtherAccount() {
    step_.Note("a stock order for the futures/options account is refused by the library");
    std::string text;
    // The same stock order as in NewStockOrder, but on the futures/options account.
    const int done = step_.Run("ZamoTradeStock_NewOrder", ZamoTradeStock_NewOrder,
                               futopt_aid_.c_str(), date_, kRegular, kRegular, kBuy, kStock,
                               kStockQty, kLimit, kStockLimit, "", 0, 0, "", text);
    const DecodedOutput out = step_.Answer(text, Escaping::kEscaped, {});
    // Here the expected result is a refusal; an accepted order or any other error fails the step.
    step_.Expect(done == 0 && out.rc() == 0 && out.HeaderValue("err") == "9500",
                 "returns 0 with rc=0 and err=9500 (the account may not be used)");
  }

  void ReduceStockOrder(const PlacedOrder& order) {
    std::string text;
    // Passes 1000 and then 3000 after the buy side; the answer is expected to show 3000 - 1000 =
    // 2000 open in F4.
    const int done =
        step_.Run("ZamoTradeStock_ModifyOrder", ZamoTradeStock_ModifyOrder, stock_aid_.c_str(),
                  date_, kRegular, kRegular, order.oid.c_str(), order.order_no.c_str(), kStock,
                  kBuy, kStockReduceBy, kStockQty, 0, 0, "", "", 0, "", "", text);
    const DecodedOutput out = step_.Answer(text, Escaping::kEscaped, labels::kOrderChange);
    ExpectAccepted(done, out);
    step_.Expect(out.FieldValue(0, "F1") == order.oid, "F1 is the order's OID");
    step_.Expect(out.FieldValue(0, "F4") == std::to_string(kStockQty - kStockReduceBy),
                 "F4: " + std::to_string(kStockQty - kStockReduceBy) + " remain open");
    step_.Expect(out.FieldValue(0, "F5") == "1", "F5 is 1: still working");
  }

  // Runs one query and checks rc=1; answers the decoded records.
  template <typename Fn, typename... Args>
  DecodedOutput Query(const char* name, const FieldLabels& labels, Fn fn, Args&&... args) {
    std::string text;
    // The out text is appended as the last argument, so every fn given here must take its answer
    // text last.
    const int done = step_.Run(name, fn, std::forward<Args>(args)..., text);
    const DecodedOutput out = step_.Answer(text, Escaping::kEscaped, labels);
    step_.Expect(done == 1 && out.rc() == 1, "returns 1 with rc=1");
    return out;
  }

  // Expects a record whose `key` field is `value` and, in it, each (field, value) of checks.
  void ExpectRecord(const DecodedOutput& out, const char* key, const std::string& value,
                    std::initializer_list<std::pair<const char*, std::string>> checks) {
    const int at = FindRecord(out, key, value);
    // A missing record fails once and skips the field checks, so they do not add further failures.
    if (!step_.Expect(at >= 0, std::string("a record with ") + key + "=" + value)) return;
    for (const auto& check : checks) {
      step_.Expect(out.FieldValue(at, check.first) == check.second,
                   std::string("  its ") + check.first + " is " + check.second);
    }
  }

  void QueryStock(const PlacedOrder& order) {
    // After the modify, 2000 of the 3000 shares stay open.
    const std::string open = std::to_string(kStockQty - kStockReduceBy);
    DecodedOutput out = Query("ZamoTradeStock_QueryOrder", labels::kStockOrders,
                              ZamoTradeStock_QueryOrder, stock_aid_.c_str(), kForce);
    ExpectRecord(out, "F9", order.oid,
                 {{"F15", order.order_no}, {"F10", open}, {"F28", "Working"}});
    out = Query("ZamoTradeStock_QueryOneOrder", labels::kStockOrders, ZamoTradeStock_QueryOneOrder,
                stock_aid_.c_str(), kRegular, "", order.order_no.c_str(), kForce);
    step_.Expect(out.records.size() == 1, "one record: the order named by its order no");
    ExpectRecord(out, "F9", order.oid, {});
    out = Query("ZamoTradeStock_QueryMatch", labels::kStockMatches, ZamoTradeStock_QueryMatch,
                stock_aid_.c_str(), kForce);
    step_.Expect(out.records.empty(), "no fills: the stock order still rests");
    out = Query("ZamoTradeStock_QueryPosition", labels::kStockPositions,
                ZamoTradeStock_QueryPosition, stock_aid_.c_str(), date_, kForce);
    // The stock order never filled, so no position is expected.
    step_.Expect(out.records.empty(), "no position");
  }

  void QueryFutOpt(const PlacedOrder& order) {
    const std::string qty = std::to_string(kFutOptQty);
    DecodedOutput out = Query("ZamoTradeFutOpt_QueryOrder", labels::kFutOptOrders,
                              ZamoTradeFutOpt_QueryOrder, futopt_aid_.c_str(), kRegular, kForce);
    // By now the futures order has filled at the lowered price: its state is Filled and F15 holds
    // both lots.
    ExpectRecord(out, "F3", order.oid, {{"F2", order.order_no}, {"F15", qty}, {"F22", "Filled"}});
    out = Query("ZamoTradeFutOpt_QueryMatch", labels::kFutOptMatches, ZamoTradeFutOpt_QueryMatch,
                futopt_aid_.c_str(), kForce);
    // The fill price 20450 is expected as "20450.00".
    ExpectRecord(out, "F1", order.oid, {{"F6", qty}, {"F7", std::string(kFutOptLimit) + ".00"}});
    out = Query("ZamoTradeFutOpt_QueryOI", labels::kOpenInterest, ZamoTradeFutOpt_QueryOI,
                futopt_aid_.c_str(), date_, kForce);
    // Open interest is keyed by symbol TXF and is expected to show 2 lots with F31 "B".
    ExpectRecord(out, "F2", kFutOpt, {{"F6", qty}, {"F31", "B"}});
  }

  void QueryHk(const PlacedOrder& order) {
    const std::string qty = std::to_string(kHkQty);
    DecodedOutput out = Query("ZamoTradeHK_QueryOrder", labels::kHkOrders, ZamoTradeHK_QueryOrder,
                              hk_aid_.c_str(), kForce);
    // The Hong Kong order filled on placement, its limit equal to the last price.
    ExpectRecord(out, "F9", order.oid, {{"F19", order.order_no}, {"F27", qty}, {"F16", "Filled"}});
    out = Query("ZamoTradeHK_QueryMatch", labels::kHkMatches, ZamoTradeHK_QueryMatch,
                hk_aid_.c_str(), kForce);
    ExpectRecord(out, "F1", order.oid, {{"F4", qty}, {"F6", std::string(kHkLimit) + ".00"}});
    out = Query("ZamoTradeHK_QueryPosition", labels::kHkPositions, ZamoTradeHK_QueryPosition,
                hk_aid_.c_str(), hk_date_, kForce);
    // The 200 filled shares are expected as a position keyed by symbol.
    ExpectRecord(out, "F0", kHk, {{"F1", qty}});
  }

  void CancelStockOrder(const PlacedOrder& order) {
    // Cancels the 2000 left after the modify, passing that number twice.
    const int open = kStockQty - kStockReduceBy;
    std::string text;
    const int done =
        step_.Run("ZamoTradeStock_CancelOrder", ZamoTradeStock_CancelOrder, stock_aid_.c_str(),
                  date_, kRegular, kRegular, order.oid.c_str(), order.order_no.c_str(), kStock,
                  kBuy, open, open, 0, 0, kStockLimit, kLimit, "", text);
    DecodedOutput out = step_.Answer(text, Escaping::kEscaped, labels::kCancel);
    ExpectAccepted(done, out);
    step_.Expect(out.FieldValue(0, "F2") == order.oid, "F2 is the order's OID");
    step_.Expect(out.FieldValue(0, "F1") == std::to_string(open),
                 "F1: " + std::to_string(open) + " cancelled");
    step_.Expect(out.FieldValue(0, "F5") == "1", "F5 (ok) is 1");
    out = Query("ZamoTradeStock_QueryOneOrder", labels::kStockOrders, ZamoTradeStock_QueryOneOrder,
                stock_aid_.c_str(), kRegular, order.oid.c_str(), "", kForce);
    // Open quantity 0 and state Cancelled confirm the cancel.
    ExpectRecord(out, "F9", order.oid, {{"F10", "0"}, {"F28", "Cancelled"}});
  }

  void QueryAsynchronously(const PlacedOrder& order) {
    // The sink is registered before the query, so event 102 cannot arrive unseen; EventWaiter also
    // keeps texts that arrive before WaitForCookie starts.
    step_.Expect(step_.Run("ZamoTradeAddNotify", ZamoTradeAddNotify, &events_) == 1,
                 "the tour's sink is registered");
    // Setting echo type 2 to 1 sends query answers as event 102; it is set back to 0 below.
    step_.Expect(step_.Run("ZamoTradeSetEchoType", ZamoTradeSetEchoType, 2, 1) == 1,
                 "queries answer asynchronously");
    std::string text;
    const int done = step_.Run("ZamoTradeStock_QueryOrder", ZamoTradeStock_QueryOrder,
                               stock_aid_.c_str(), kForce, text);
    const DecodedOutput immediate = step_.Answer(text, Escaping::kEscaped, {});
    const std::string cookie = immediate.HeaderValue("cookie");
    // In this mode the call's own text has only a header with a cookie; that cookie ties the later
    // event to this call.
    step_.Expect(done == 1 && immediate.rc() == 1 && !cookie.empty() && immediate.records.empty(),
                 "returns 1 at once with rc=1 and the call's cookie only");
    std::string event;
    // An empty cookie skips the wait, which would otherwise accept an event that has no cookie.
    if (step_.Expect(!cookie.empty() && events_.WaitForCookie(cookie, kEventBound, &event),
                     "event 102 with cookie " + cookie + " arrives")) {
      const DecodedOutput out = step_.Answer(event, Escaping::kEscaped, labels::kStockOrders);
      step_.Expect(out.rc() == 1, "rc=1");
      // The answer reflects the cancel done just before, so the order is expected as Cancelled.
      ExpectRecord(out, "F9", order.oid, {{"F28", "Cancelled"}});
    }
    step_.Expect(step_.Run("ZamoTradeSetEchoType", ZamoTradeSetEchoType, 2, 0) == 1,
                 "queries answer synchronously again");
    // Removed after the wait, so events_ stops receiving texts once the tour no longer reads them.
    step_.Run("ZamoTradeRemoveNotify", ZamoTradeRemoveNotify, &events_);
  }

  // Registers the push sink and connects the user's accounts to their message servers.
  void Connect() {
    step_.Section("Pushed notices: connect to the message servers");
    // pushes_ is registered before ZamoTradeConnect so the first state events are kept.
    step_.Expect(step_.Run("ZamoTradeAddNotify", ZamoTradeAddNotify, &pushes_) == 1,
                 "the tour's push sink is registered");
    step_.Expect(step_.Run("ZamoTradeConnect", ZamoTradeConnect, kUser) == 1,
                 "the accounts are connected");
    // An empty prefix accepts any event-1 text; WaitFor returns at once if one was already kept.
    step_.Expect(pushes_.WaitFor(1, "", kEventBound), "a message server reports its state (1)");
    ShowPushed();
  }

  void Disconnect() {
    step_.Section("Disconnect from the message servers");
    step_.Run("ZamoTradeDisconnect", ZamoTradeDisconnect, kUser);
    step_.Run("ZamoTradeRemoveNotify", ZamoTradeRemoveNotify, &pushes_);
  }

  // Waits for a pushed report starting with prefix, then shows what was pushed so far.
  void ShowPushes(const std::string& prefix, const std::string& what) {
    step_.Note("pushed while trading:");
    // The match may be a report that arrived earlier; ShowPushed then prints and clears everything
    // kept since the last call.
    step_.Expect(pushes_.WaitFor(100, prefix, kEventBound), what);
    ShowPushed();
  }

  void ShowPushed() {
    for (const std::string& text : pushes_.Take()) step_.Note("  event " + text);
  }

  void LogOut() {
    step_.Section("Log out and shut down");
    step_.Run("ZamoTradeLogout", ZamoTradeLogout, kUser);
    // After the logout the account count is expected to be 0.
    const long left = step_.Run("ZamoTradeGetAccountCount", ZamoTradeGetAccountCount, kUser);
    step_.Expect(left == 0, "no account is left after the logout");
  }

  void Stop() { step_.Run("ZamoTradeFini", ZamoTradeFini); }

  StepPrinter step_;
  const std::string channel_;
  // Keeps only event 102, which carries the asynchronous query answers.
  EventWaiter events_{kQueryEvent};
  PushRecorder pushes_;
  std::string stock_aid_, futopt_aid_, hk_aid_;
  // Set by ReadTradeDates; the trading calls run only after it succeeded.
  int date_ = 0;
  int hk_date_ = 0;
};

}  // namespace

int RunTour(std::ostream& out, const std::string& channel) { return Tour(out, channel).Run(); }

int RunTourCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  std::string channel;
  // Only no arguments or exactly "--channel C" are accepted; anything else prints the usage and
  // returns 2. An empty channel means the embedded simulator.
  if (args.size() == 2 && args[0] == "--channel") {
    channel = args[1];
  } else if (!args.empty()) {
    err << "usage: okapa tour [--channel C]\n";
    return 2;
  }
  return RunTour(out, channel);
}

}  // namespace okapa_cli
