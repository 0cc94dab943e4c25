#pragma once
// What the load test's trader files share: its prices and codes, and small readers of
// answer records. Internal to tests/load.

#include <cstdlib>
#include <string>

#include "api/api_test_support.h"
#include "sim/order_book.h"

namespace okapa_load {
namespace trader_text {

using okapa::sim::Market;

// Reference prices the trader's symbols start from (the first last price set for a symbol no
// table lists is its reference) and the price that sweeps them: resting buys are placed at
// kRestPrice or changed to kRepricedPrice, below kReference and on the tick within the day's
// limits of every market; moving the last price to kSweepPrice fills every one of them. A buy
// at market takes the up limit, kReference x 1.10, as its price.
constexpr int kReference = 100;
constexpr int kLeg2Reference = 40;
constexpr int kSweepPrice = 94;
constexpr char kRestPrice[] = "95";
constexpr char kRepricedPrice[] = "97.00";
constexpr char kRepricedText[] = "97";
constexpr char kUpLimit[] = "110.00";
// The board lot of the trader's stock (no fixture Symbol gives it another).
constexpr int kStockLot = 1000;
constexpr int kBuy = 1;
constexpr int kSell = 2;
constexpr int kAccStock = 1;
constexpr int kAccFutures = 2;

inline const char* C(const std::string& text) { return text.c_str(); }

inline std::string Str(int value) { return std::to_string(value); }

inline int Int(const okapa_test::Record& record, const std::string& field) {
  auto it = record.find(field);
  return it == record.end() || it->second.empty() ? -1 : std::atoi(it->second.c_str());
}

inline std::string Field(const okapa_test::Record& record, const std::string& field) {
  auto it = record.find(field);
  return it == record.end() ? std::string() : it->second;
}

inline const char* MarketName(Market market) {
  switch (market) {
    case Market::kStock:
      return "stock";
    case Market::kFutures:
      return "futures";
    case Market::kHongKong:
      return "hk";
  }
  return "";
}

}  // namespace trader_text
}  // namespace okapa_load
