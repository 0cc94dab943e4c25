/*
 * Checks simulator orders against exchange rules and returns an empty string for a pass, or an
 * error result built by ErrorResult with one of the header's codes. Stock checks pair the banded
 * tick table of StockTick with limits derived from a reference price. Futures and options first
 * turn a symbol into a Contract with ReadContract, then apply ContractTick, ContractLimits and
 * LastTradingDay to it. Hong Kong prices are read in thousandths against their own spread table
 * and must also reduce to hundredths. Each check stops at its first refusal, so a price off its
 * tick is never also tested against the limits.
 */
#include "sim/exchange_rules.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "sim/engine.h"
#include "sim/price_text.h"
#include "sim/result_text.h"

namespace okapa::sim {

namespace {

std::string Refuse(const char* code, const std::string& desc) {
  return ErrorResult(kResultFailed, code, desc);
}

// "0.5 from 100 to below 500"; the band a tick applies to, for a refusal's text.
std::string StockBandText(int64_t hundredths) {
  struct Band {
    int64_t below;
    const char* text;
  };
  // The bounds match StockTick's bands, so the text names the band whose tick the message reports;
  // any price past the last bound falls through to the final text.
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

// The bands are open at the top: 999 (9.99) has tick 1, while 1000 (10.00) has tick 5.
int64_t StockTick(int64_t hundredths) {
  if (hundredths < 1000) return 1;
  if (hundredths < 5000) return 5;
  if (hundredths < 10000) return 10;
  if (hundredths < 50000) return 50;
  if (hundredths < 100000) return 100;
  return 500;
}

int64_t FloorToStockTick(int64_t hundredths) {
  // Subtracting the remainder rounds a nonnegative price down, e.g. 12345 with tick 50 gives
  // 12300.
  return hundredths - hundredths % StockTick(hundredths);
}

int64_t CeilToStockTick(int64_t hundredths) {
  const int64_t tick = StockTick(hundredths);
  // This is an integer ceiling: 4998 with tick 5 gives (4998 + 4) / 5 * 5 = 5000.
  const int64_t up = (hundredths + tick - 1) / tick * tick;
  // Rounding up may cross into the next band, whose ticks are coarser.
  return up % StockTick(up) == 0 ? up : CeilToStockTick(up);
}

// Both limits round inward, so they are on-tick prices within ten per cent. Reference 3333
// (33.33): up is 36663 / 10 = 3666, floored to tick 5 as 3665; down is (29997 + 9) / 10 = 3000,
// which is already on its tick.
PriceLimits StockLimits(int64_t reference) {
  PriceLimits limits;
  limits.up = FloorToStockTick(reference * 11 / 10);
  // Adding 9 before dividing makes the division a ceiling, so the down limit never falls below
  // ninety per cent of the reference.
  limits.down = CeilToStockTick((reference * 9 + 9) / 10);
  return limits;
}

bool ParseExactPrice(const std::string& text, int64_t* hundredths) {
  const size_t point = text.find('.');
  if (point != std::string::npos) {
    size_t decimals = text.size() - point - 1;
    // Trailing zeros add no precision: "220.500" is 220.50.
    while (decimals > 2 && text[point + decimals] == '0') --decimals;
    // "220.505" keeps three decimals because it ends in 5, and it is refused here rather than
    // rounded.
    if (decimals > 2) return false;
  }
  // Only the decimal count has been checked so far; the conversion and any other rejection come
  // from ParsePrice.
  return ParsePrice(text, hundredths);
}

std::string CheckStockPrice(const std::string& text, int64_t reference) {
  int64_t price = 0;
  // Because of short-circuiting, the tick test runs only on a price that parsed.
  if (!ParseExactPrice(text, &price) || price % StockTick(price) != 0) {
    // When the text did not parse, the price is reset to 0, so the message shows the lowest band
    // rather than a leftover value.
    if (!ParseExactPrice(text, &price)) price = 0;
    return Refuse(kErrOffTick, "the price is not on its tick (" +
                                   FormatPrice(StockTick(price)) + " " + StockBandText(price) +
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
  // A board lot of 0 or 1 imposes no lot rule, so any quantity passes for any trade type.
  if (board_lot <= 1) return std::string();
  if (tt == kOddLotTradeType) {
    // An odd lot must be smaller than one board lot: with a lot of 1000, 999 passes and 1000 is
    // refused.
    if (quantity < board_lot) return std::string();
    return Refuse(kErrBadLot, "an odd-lot order is for 1 to " + std::to_string(board_lot - 1) +
                                  " shares: " + Quoted(std::to_string(quantity)));
  }
  // Other trade types need whole lots: with a lot of 1000, 3000 passes and 1500 is refused.
  if (quantity % board_lot == 0) return std::string();
  return Refuse(kErrBadLot, "the quantity is not a whole number of board lots (" +
                                std::to_string(board_lot) + " shares; odd lots take trade type " +
                                std::to_string(kOddLotTradeType) +
                                "): " + Quoted(std::to_string(quantity)));
}

namespace {

bool AllDigits(const std::string& text, size_t from, size_t to) {
  // An empty range, or one that runs past the text, counts as not all digits.
  if (from >= to || to > text.size()) return false;
  for (size_t i = from; i < to; ++i) {
    if (std::isdigit(static_cast<unsigned char>(text[i])) == 0) return false;
  }
  return true;
}

// These products take the one-point index tick; any other three-letter code ending in F reads as a
// stock future.
const char* const kIndexFutureProducts[] = {"TXF", "MXF", "TMF", "EXF", "FXF"};

bool IsIndexFuture(const std::string& product) {
  for (const char* code : kIndexFutureProducts) {
    if (product == code) return true;
  }
  return false;
}

// The year ending in digit nearest to today's year.
int YearOfDigit(int digit, int today) {
  const int this_year = today / 10000;
  int year = this_year - this_year % 10 + digit;
  // The two adjustments pick the year within five of today's. In 2029, digit 3 first gives 2023,
  // six years back, so it becomes 2033; digit 4 gives 2024, exactly five back, which also moves
  // forward, to 2034.
  if (year > this_year + 5) year -= 10;
  if (year <= this_year - 5) year += 10;
  return year;
}

// 0 Sunday .. 6 Saturday, of a day of the Gregorian calendar.
int Weekday(int year, int month, int day) {
  static const int kOffsets[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
  // January and February count as months of the previous year, so a leap day falls at that year's
  // end. For 1 January 2024 the year becomes 2023, and 2023 + 505 - 20 + 5 + 0 + 1 = 2514, which
  // is 1 mod 7: a Monday.
  if (month < 3) year -= 1;
  return (year + year / 4 - year / 100 + year / 400 + kOffsets[month - 1] + day) % 7;
}

// In hundredths: 0.1 below 10.00, 0.5 below 50.00, 1 below 500.00, 5 below 1,000.00, then 10.
int64_t PremiumTick(int64_t hundredths) {
  if (hundredths < 1000) return 10;
  if (hundredths < 5000) return 50;
  if (hundredths < 50000) return 100;
  if (hundredths < 100000) return 500;
  return 1000;
}

int64_t FloorTo(int64_t price, int64_t tick) {
  const int64_t rest = price % tick;
  // In C++ a remainder takes the sign of the dividend, so a negative price has one more tick taken
  // off to round toward minus infinity: -7 with tick 5 gives -10.
  return rest >= 0 ? price - rest : price - rest - tick;
}

}  // namespace

Contract ReadContract(const std::string& symbol, int today) {
  Contract contract;
  contract.product = symbol.substr(0, 3);
  // A TradeID has six digits (YYYYMM) right after the product; a shorter symbol fails this test
  // and is tried as an ID.
  const bool trade_id = AllDigits(symbol, 3, 9);
  if (trade_id) {
    contract.year = std::atoi(symbol.substr(3, 4).c_str());
    contract.month = std::atoi(symbol.substr(7, 2).c_str());
    if (symbol.size() > 9 && (symbol[9] == 'C' || symbol[9] == 'P')) {
      contract.kind = Contract::Kind::kOption;
    }
  } else if (symbol.size() >= 5) {
    // ID: the last two characters are the month letter and the year's digit.
    const char letter = symbol[symbol.size() - 2];
    const char digit = symbol.back();
    if (letter >= 'A' && letter <= 'X' && std::isdigit(static_cast<unsigned char>(digit))) {
      // The modulo maps the put letters M to X onto the same months as A to L: 'C' and 'O' both
      // give 3.
      contract.month = (letter - 'A') % 12 + 1;
      contract.year = YearOfDigit(digit - '0', today);
      // An option ID has a strike made of digits between the product and the month letter, so
      // "TXO18000C5" is a March option. A five-character ID such as "TXFC5" has no strike and
      // stays a future.
      if (symbol.size() > 5 && AllDigits(symbol, 3, symbol.size() - 2)) {
        contract.kind = Contract::Kind::kOption;
      }
    }
  }
  // A month outside 1 to 12, as in TradeID month 13, leaves the contract without a month, which
  // turns off both the expiry check and stock-future detection.
  if (contract.month < 1 || contract.month > 12) contract.year = contract.month = 0;
  // Anything that is neither an option nor a stock future keeps the default kind, index future,
  // and that includes symbols naming no month.
  if (contract.kind != Contract::Kind::kOption && contract.year != 0 &&
      !IsIndexFuture(contract.product) && contract.product.size() == 3 &&
      contract.product[2] == 'F') {
    contract.kind = Contract::Kind::kStockFuture;
  }
  return contract;
}

int64_t ContractTick(const Contract& contract, int64_t hundredths) {
  switch (contract.kind) {
    case Contract::Kind::kIndexFuture:
      return 100;
    case Contract::Kind::kStockFuture:
      return StockTick(hundredths);
    case Contract::Kind::kOption:
      return PremiumTick(hundredths);
  }
  return 1;
}

PriceLimits ContractLimits(const Contract& contract, int64_t reference) {
  if (contract.kind == Contract::Kind::kStockFuture) return StockLimits(reference);
  PriceLimits limits;
  // Each limit uses the tick at its own price. For an option with reference 1234, up is 1357 with
  // tick 50 and floors to 1350. Down is (11106 + 9) / 10 = 1111, also tick 50, and FloorTo(1111 +
  // 49, 50) rounds it up to 1150.
  const int64_t up = reference * 11 / 10;
  limits.up = FloorTo(up, ContractTick(contract, up));
  const int64_t down = (reference * 9 + 9) / 10;
  const int64_t tick = ContractTick(contract, down);
  limits.down = FloorTo(down + tick - 1, tick);
  return limits;
}

int LastTradingDay(const Contract& contract) {
  if (contract.year == 0) return 0;
  int week = 3;
  // TX followed by a digit makes that digit the week of the Wednesday; every other product takes
  // the third week.
  if (contract.product.size() == 3 && contract.product.compare(0, 2, "TX") == 0 &&
      std::isdigit(static_cast<unsigned char>(contract.product[2])) != 0) {
    week = contract.product[2] - '0';
  }
  // This gives the offset from the 1st to the first Wednesday, wrapped into 0 to 6. May 2024
  // starts on a Wednesday, so its first Wednesday is the 1st and its third is 20240515.
  const int first_wednesday = 1 + (3 - Weekday(contract.year, contract.month, 1) + 7) % 7;
  return contract.year * 10000 + contract.month * 100 + first_wednesday + 7 * (week - 1);
}

std::string CheckContractPrice(const Contract& contract, const std::string& text,
                               int64_t reference) {
  int64_t price = 0;
  const bool exact = ParseExactPrice(text, &price);
  // An unparsed price uses the tick at 0, and only to word the message.
  const int64_t tick = ContractTick(contract, exact ? price : 0);
  if (!exact || price % tick != 0) {
    return Refuse(kErrOffTick, "the price is not on its tick (" + FormatPrice(tick) +
                                   " for this contract at that price): " + Quoted(text));
  }
  const PriceLimits limits = ContractLimits(contract, reference);
  if (price > limits.up || price < limits.down) {
    return Refuse(kErrOutsideLimits, "the price is outside today's limits " +
                                         FormatPrice(limits.down) + " to " +
                                         FormatPrice(limits.up) + ": " + Quoted(text));
  }
  return std::string();
}

std::string CheckContractDay(const Contract& contract, const std::string& symbol, int today) {
  const int last = LastTradingDay(contract);
  // Both days are YYYYMMDD numbers, so numeric order is date order, and an order placed on the
  // last trading day itself still passes.
  if (last == 0 || today <= last) return std::string();
  return Refuse(kErrExpired, "the contract's last trading day was " + std::to_string(last) +
                                 ": " + Quoted(symbol));
}

namespace {

// A positive decimal text with at most three decimals (trailing zeros aside), in thousandths.
bool ParseThousandths(const std::string& text, int64_t* thousandths) {
  const size_t point = text.find('.');
  // Without a point, point is npos and the whole text becomes the whole part.
  const std::string whole = text.substr(0, point);
  std::string fraction = point == std::string::npos ? std::string() : text.substr(point + 1);
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  // Twelve whole digits keep the product with 1000 well inside int64_t. An empty whole part
  // refuses texts like ".5", and a sign or space fails the digit test.
  if (whole.empty() || whole.size() > 12 || fraction.size() > 3 ||
      !AllDigits(whole, 0, whole.size()) ||
      (!fraction.empty() && !AllDigits(fraction, 0, fraction.size()))) {
    return false;
  }
  // The fraction is padded to exactly three digits, so "0.25" becomes 250.
  fraction.resize(3, '0');
  *thousandths = std::atoll(whole.c_str()) * 1000 + std::atoll(fraction.c_str());
  return true;
}

}  // namespace

int64_t HongKongTick(int64_t thousandths) {
  struct Band {
    int64_t to;  // thousandths, with
    int64_t tick;
  };
  // Upper bounds are inclusive: 250 (0.25) takes tick 1, while 251 takes 5.
  static const Band kBands[] = {{250, 1},       {500, 5},       {10000, 10},    {20000, 20},
                                {100000, 50},   {200000, 100},  {500000, 200},  {1000000, 500},
                                {2000000, 1000}, {5000000, 2000}};
  for (const Band& band : kBands) {
    if (thousandths <= band.to) return band.tick;
  }
  return 5000;
}

std::string CheckHongKongPrice(const std::string& text) {
  int64_t price = 0;
  const bool exact = ParseThousandths(text, &price);
  const int64_t tick = HongKongTick(exact ? price : 0);
  if (!exact || price % tick != 0) {
    char tick_text[32];
    std::snprintf(tick_text, sizeof tick_text, "%lld.%03lld", static_cast<long long>(tick / 1000),
                  static_cast<long long>(tick % 1000));
    return Refuse(kErrOffTick, std::string("the price is not on its tick of the spread table (") +
                                   tick_text + " at that price): " + Quoted(text));
  }
  // A price can be on the spread table yet finer than hundredths: "0.255" fits tick 5 but leaves 5
  // thousandths, which the book cannot keep.
  if (price % 10 != 0) {
    return Refuse(kErrOffTick, "the simulator keeps prices in hundredths; this price needs "
                               "thousandths: " + Quoted(text));
  }
  return std::string();
}

std::string CheckHongKongQuantity(int quantity, int board_lot) {
  return CheckWholeLots(quantity, board_lot);
}

std::string CheckWholeLots(int quantity, int board_lot) {
  // A board lot of 0 or 1 imposes nothing, and any quantity passes.
  if (board_lot <= 1 || quantity % board_lot == 0) return std::string();
  return Refuse(kErrBadLot, "the quantity is not a whole number of board lots (" +
                                std::to_string(board_lot) +
                                " shares): " + Quoted(std::to_string(quantity)));
}

}  // namespace okapa::sim
