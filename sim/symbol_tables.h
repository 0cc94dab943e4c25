#pragma once
// The broker's symbol documents as its web service publishes them:
//   <Result Code='0'><Symbol ExpireTime='YYYYMMDD-HHMMSS'><Item .../>...</Symbol></Result>
// The fixture's symbols come first; a generated market of realistic size follows, the same
// for the same day: about 2,000 stocks (four-digit codes, board lot mostly 1000) and tens of
// thousands of futures and options (contract months from the day, option strikes around a
// price), each with a TradeID other than its ID.

#include <cstdint>
#include <map>
#include <string>

#include "sim/fixture.h"

namespace okapa::sim {

// Stock items: ID Name P U D LT TDate. day is the trade date, YYYYMMDD.
std::string StockSymbolDocument(const Fixture& fixture, const std::string& day,
                                const std::string& expire_time);
// Futures and options items: ID TradeID Name P U D Cost. Contract months start at day's month.
std::string FutureSymbolDocument(const Fixture& fixture, const std::string& day,
                                 const std::string& expire_time);

// The price P (hundredths) the stock document gives a stock code: the fixture's S symbols and
// the generated market. False for a code neither lists.
bool ListedStockPrice(const Fixture& fixture, const std::string& id, int64_t* hundredths);
// A price (hundredths) for a Hong Kong code the fixture lists (Symbol Market='G'), made from the
// code as the fixture's stocks' prices are. False for a code the fixture does not list.
bool ListedHongKongPrice(const Fixture& fixture, const std::string& id, int64_t* hundredths);
// The price P (hundredths) of every item of the futures and options document for day, under
// both its ID and its TradeID.
std::map<std::string, int64_t> FuturePriceTable(const Fixture& fixture, const std::string& day);

}  // namespace okapa::sim
