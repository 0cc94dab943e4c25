#pragma once
// The Taiwan stock exchange's order rules, as the simulator enforces them on a fixture that
// switches them on (Service Rules='on'): prices on the tick of their band, whole board lots
// (or an odd lot with the odd-lot trade type), and the day's price limits around the
// reference price, which are also the U and D the symbol tables publish. Prices are whole
// hundredths, as the order book keeps them.

#include <cstdint>
#include <string>

namespace okapa::sim {

// ErrCode texts of orders the rules refuse (Result Code -1).
constexpr char kErrOffTick[] = "7010";        // more decimals than the price's tick allows
constexpr char kErrOutsideLimits[] = "7011";  // above the day's up limit or below its down limit
constexpr char kErrBadLot[] = "7012";         // not whole board lots, or not an odd lot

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

}  // namespace okapa::sim
