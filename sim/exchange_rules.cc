#include "sim/exchange_rules.h"

#include "sim/engine.h"
#include "sim/price_text.h"
#include "sim/result_text.h"

namespace okapa::sim {

namespace {

std::string Refuse(const char* code, const std::string& desc) {
  return ErrorResult(kResultFailed, code, desc);
}

// "0.5 from 100 to below 500"; the band a tick applies to, for a refusal's text.
std::string BandText(int64_t hundredths) {
  struct Band {
    int64_t below;
    const char* text;
  };
  static const Band kBands[] = {{1000, "below 10"},          {5000, "from 10 to below 50"},
                                {10000, "from 50 to below 100"},
                                {50000, "from 100 to below 500"},
                                {100000, "from 500 to below 1000"}};
  for (const Band& band : kBands) {
    if (hundredths < band.below) return band.text;
  }
  return "from 1000 up";
}

}  // namespace

int64_t StockTick(int64_t hundredths) {
  if (hundredths < 1000) return 1;
  if (hundredths < 5000) return 5;
  if (hundredths < 10000) return 10;
  if (hundredths < 50000) return 50;
  if (hundredths < 100000) return 100;
  return 500;
}

int64_t FloorToStockTick(int64_t hundredths) {
  return hundredths - hundredths % StockTick(hundredths);
}

int64_t CeilToStockTick(int64_t hundredths) {
  const int64_t tick = StockTick(hundredths);
  const int64_t up = (hundredths + tick - 1) / tick * tick;
  // Rounding up may cross into the next band, whose ticks are coarser.
  return up % StockTick(up) == 0 ? up : CeilToStockTick(up);
}

PriceLimits StockLimits(int64_t reference) {
  PriceLimits limits;
  limits.up = FloorToStockTick(reference * 11 / 10);
  limits.down = CeilToStockTick((reference * 9 + 9) / 10);
  return limits;
}

bool ParseExactPrice(const std::string& text, int64_t* hundredths) {
  const size_t point = text.find('.');
  if (point != std::string::npos) {
    size_t decimals = text.size() - point - 1;
    // Trailing zeros add no precision: "220.500" is 220.50.
    while (decimals > 2 && text[point + decimals] == '0') --decimals;
    if (decimals > 2) return false;
  }
  return ParsePrice(text, hundredths);
}

std::string CheckStockPrice(const std::string& text, int64_t reference) {
  int64_t price = 0;
  if (!ParseExactPrice(text, &price) || price % StockTick(price) != 0) {
    if (!ParseExactPrice(text, &price)) price = 0;
    return Refuse(kErrOffTick, "the price is not on its tick (" +
                                   FormatPrice(StockTick(price)) + " " + BandText(price) +
                                   "): " + Quoted(text));
  }
  const PriceLimits limits = StockLimits(reference);
  if (price > limits.up || price < limits.down) {
    return Refuse(kErrOutsideLimits, "the price is outside today's limits " +
                                         FormatPrice(limits.down) + " to " +
                                         FormatPrice(limits.up) + ": " + Quoted(text));
  }
  return std::string();
}

std::string CheckStockQuantity(int tt, int quantity, int board_lot) {
  if (board_lot <= 1) return std::string();
  if (tt == kOddLotTradeType) {
    if (quantity < board_lot) return std::string();
    return Refuse(kErrBadLot, "an odd-lot order is for 1 to " + std::to_string(board_lot - 1) +
                                  " shares: " + Quoted(std::to_string(quantity)));
  }
  if (quantity % board_lot == 0) return std::string();
  return Refuse(kErrBadLot, "the quantity is not a whole number of board lots (" +
                                std::to_string(board_lot) + " shares; odd lots take trade type " +
                                std::to_string(kOddLotTradeType) +
                                "): " + Quoted(std::to_string(quantity)));
}

}  // namespace okapa::sim
