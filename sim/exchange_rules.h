#pragma once
// The Taiwan exchanges' order rules, as the simulator enforces them on every fixture that does
// not switch them off (Service Rules='off'). Stocks: prices on the tick of their band, whole board lots
// (or an odd lot with the odd-lot trade type), and the day's price limits around the
// reference price, which are also the U and D the symbol tables publish. Futures and
// options: a contract's tick (index futures a point, stock futures the stock ticks, options
// the premium ticks), limits of ten per cent around the reference, and no orders after the
// contract's last trading day. Hong Kong: the spread table's ticks and each stock's board lot.
// Prices are whole hundredths, as the order book keeps them.

#include <cstdint>
#include <string>

namespace okapa::sim {

// ErrCode texts of orders the rules refuse (Result Code -1).
constexpr char kErrOffTick[] = "7010";        // more decimals than the price's tick allows
constexpr char kErrOutsideLimits[] = "7011";  // above the day's up limit or below its down limit
constexpr char kErrBadLot[] = "7012";         // not whole board lots, or not an odd lot
constexpr char kErrExpired[] = "7013";        // the contract's last trading day has passed

// The stock trade type (nTT) of odd-lot orders: 1 to 999 shares, one board lot less.
constexpr int kOddLotTradeType = 7;
// The board lot of a stock whose fixture Symbol gives none.
constexpr int kDefaultBoardLot = 1000;

// The price step of a Taiwan stock at a price, half-open bands: below 10 0.01, below 50 0.05,
// below 100 0.1, below 500 0.5, below 1,000 1, then 5.
int64_t StockTick(int64_t hundredths);
// Rounds a price down or up to the tick of its band.
int64_t FloorToStockTick(int64_t hundredths);
int64_t CeilToStockTick(int64_t hundredths);

struct PriceLimits {
  int64_t up = 0;    // the highest price an order may have
  int64_t down = 0;  // the lowest
};
// Reference x 1.10 and x 0.90, each rounded inward to its tick.
PriceLimits StockLimits(int64_t reference);

// Reads a price text exactly: false when it is no plain decimal number or has more decimals
// than hundredths (it is never rounded).
bool ParseExactPrice(const std::string& text, int64_t* hundredths);

// The refusal (error result) of a stock order's price under the rules, or empty when it
// passes: text the price as sent, at_market for a market order (whose price is not checked).
std::string CheckStockPrice(const std::string& text, int64_t reference);
// The refusal of a stock order's quantity for its trade type, or empty.
std::string CheckStockQuantity(int tt, int quantity, int board_lot);

// A futures or options contract as its code names it: an ID (product, month letter A to L,
// or M to X for a put, and the year's last digit; an option's strike between product and
// month) or a TradeID (product, YYYYMM, and for an option C or P and the strike).
struct Contract {
  enum class Kind { kIndexFuture, kStockFuture, kOption };
  Kind kind = Kind::kIndexFuture;
  std::string product;
  int year = 0;   // 0: the code names no month (a symbol of the fixture's own)
  int month = 0;  // 1 to 12
};
// today (YYYYMMDD) places an ID's one-digit year in its decade: the year nearest today.
Contract ReadContract(const std::string& symbol, int today);
// The contract's tick at a price: an index future 1 point, a stock future the stock's tick,
// an option's premium 0.1 below 10, 0.5 below 50, 1 below 500, 5 below 1,000, then 10.
int64_t ContractTick(const Contract& contract, int64_t hundredths);
// Reference x 1.10 and x 0.90, each rounded inward to the contract's tick.
PriceLimits ContractLimits(const Contract& contract, int64_t reference);
// The last trading day (YYYYMMDD) of a contract with a month: the third Wednesday of it, or
// for a weekly index option (TX1, TX2, TX4, TX5) that week's Wednesday; 0 without a month.
int LastTradingDay(const Contract& contract);

// The refusals of a futures or options order under the rules, or empty: the price text as
// sent against the symbol's reference; the contract's expiry on today (YYYYMMDD).
std::string CheckContractPrice(const Contract& contract, const std::string& text,
                               int64_t reference);
std::string CheckContractDay(const Contract& contract, const std::string& symbol, int today);

// Hong Kong's spread table, in thousandths, each band up to and with its upper bound: to 0.25
// 0.001, to 0.5 0.005, to 10 0.01, to 20 0.02, to 100 0.05, to 200 0.1, to 500 0.2, to 1,000
// 0.5, to 2,000 1, to 5,000 2, then 5.
int64_t HongKongTick(int64_t thousandths);
// The refusal of a Hong Kong limit price off its tick, or of one finer than the hundredths
// the book keeps; empty when it passes.
std::string CheckHongKongPrice(const std::string& text);
// The refusal of a quantity that is not whole board lots (board_lot 0: the fixture gives none,
// and any quantity passes); empty when it passes.
std::string CheckHongKongQuantity(int quantity, int board_lot);
// The same for any quantity that must be whole lots: a reduction of a board-lot order.
std::string CheckWholeLots(int quantity, int board_lot);

}  // namespace okapa::sim
