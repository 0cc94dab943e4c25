#pragma once
// The simulated broker's trading desk: answers the order and query requests of the three
// markets (stock Cmd 2, futures and options Cmd 4, Hong Kong Cmd 5) and the order-block
// cancels (Cmd 6 SubCmd 2) from its order book, with records in the field positions the
// library's result classes read (sim/README.md, "Orders and fills", lists them), and the
// MIX API that moves a reference price. Thread-safe: the book locks itself, the rest only
// reads the fixture.

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "sim/fixture.h"
#include "sim/order_book.h"

namespace okapa::platform {
class XmlNode;
}

namespace okapa::sim {

// ErrCode texts of refused orders and order requests (Result Code -1).
constexpr char kErrWrongMarket[] = "7001";    // the account's type does not trade that market
constexpr char kErrUnknownSymbol[] = "7002";  // no reference price for the symbol
constexpr char kErrBadQuantity[] = "7003";    // not a whole number above 0 (or out of range)
constexpr char kErrBadPrice[] = "7004";       // not a number, or not positive for a limit
constexpr char kErrOrderNotFound[] = "7005";  // no such order of the account in that market
constexpr char kErrOrderFinished[] = "7006";  // the order is filled or cancelled already

// The MIX API (Cmd 6 SubCmd 5) that moves a reference price: p0 market (S, F or G), p1 symbol,
// p2 the new price.
constexpr char kSetPriceApi[] = "simSetPrice";

class TradeAnswers {
 public:
  // fixture must outlive the desk; clock gives the broker's time in seconds since 1970.
  TradeAnswers(const Fixture& fixture, std::function<int64_t()> clock);

  // Whether the desk answers requests of cmd/sub_cmd.
  static bool Serves(int cmd, int sub_cmd);
  // Whether requests of cmd/sub_cmd place, change or read one order (not a list of them).
  static bool AboutOneOrder(int cmd, int sub_cmd);
  // The result document for a request the desk serves (Serves(cmd, sub_cmd)): records, or an
  // error result for a refused order or request. Never empty.
  std::string Answer(int cmd, int sub_cmd, const platform::XmlNode& request);
  // The answer to the simSetPrice MIX API: the symbol's new reference price and the number of
  // orders it filled, as <Info><Data><Row Market= ID= Ref= Filled=/></Data></Info>; error 9993
  // for a missing or unknown market, an empty symbol or a price that is not positive.
  std::string SetPrice(const platform::XmlNode& request);

  OrderBook& book() { return book_; }
  // Whether market trades now on the broker's clock (always, when the sessions do not apply).
  bool MarketOpen(Market market) const;

 private:
  struct Now {
    std::string server_time;  // YYYYMMDD HHMMSS
    std::string day;          // YYYYMMDD
    std::string time;         // HHMMSS
  };
  Now Clock() const;
  bool ListedPrice(Market market, const std::string& symbol, int64_t* hundredths);
  // What fills at one crossing of symbol's price: the fixture's, else the default lots.
  int64_t Liquidity(Market market, const std::string& symbol) const;

  const Fixture& fixture_;
  std::function<int64_t()> clock_;
  // The futures and options prices of futures_day_, made on first use (under the book's lock).
  std::map<std::string, int64_t> futures_;
  std::string futures_day_;
  OrderBook book_;
};

}  // namespace okapa::sim
