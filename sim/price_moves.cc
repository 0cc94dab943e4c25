#include "sim/price_moves.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "sim/result_text.h"
#include "sim/trading_sessions.h"

namespace okapa::sim {

namespace {

// One round of splitmix64: every input bit reaches every output bit, so neighbouring steps
// draw unrelated numbers.
uint64_t Mix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ULL;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
  return x ^ (x >> 31);
}

int TimeOfDay(int seconds_of_day) {
  return seconds_of_day / 3600 * 10000 + seconds_of_day / 60 % 60 * 100 + seconds_of_day % 60;
}

int SecondsOfDay(int hhmmss) {
  return hhmmss / 10000 * 3600 + hhmmss / 100 % 100 * 60 + hhmmss % 100;
}

// The days that from..to touches, each as its date and its midnight on the simulator's clock.
std::vector<std::pair<std::string, int64_t>> DaysBetween(int64_t from, int64_t to) {
  std::vector<std::pair<std::string, int64_t>> days;
  int64_t noon = 0;
  if (!ParseServerTimeText(FormatServerTime(from).substr(0, 8) + " 120000", &noon)) return days;
  // From noon to noon, so that a change of the clock's offset never skips a day.
  for (int64_t day = noon; day - 86400 <= to; day += 86400) {
    const std::string date = FormatServerTime(day).substr(0, 8);
    int64_t midnight = 0;
    if (ParseServerTimeText(date + " 000000", &midnight)) days.emplace_back(date, midnight);
  }
  return days;
}

bool MarketOf(const std::string& letter, Market* market) { return MarketFromLetter(letter, market); }

void AddPathPoints(const Fixture& fixture, const std::string& date, int64_t midnight, int64_t from,
                   int64_t to, std::vector<ClockEvent>* events) {
  for (const PricePath& path : fixture.paths) {
    Market market;
    if (!MarketOf(path.market, &market)) continue;
    for (const auto& [hhmmss, price] : path.points) {
      const int64_t at = midnight + SecondsOfDay(hhmmss);
      if (at <= from || at > to) continue;
      ClockEvent event;
      event.at = at;
      event.kind = ClockEvent::Kind::kPathPoint;
      event.market = market;
      event.symbol = path.id;
      event.price = price;
      events->push_back(std::move(event));
    }
  }
}

void AddWalkSteps(const Fixture& fixture, const std::string& date, int64_t midnight, int64_t from,
                  int64_t to, std::vector<ClockEvent>* events) {
  const bool sessions = SessionsApply(fixture);
  const int yyyymmdd = std::atoi(date.c_str());
  for (const PriceWalk& walk : fixture.walks) {
    Market market;
    if (!MarketOf(walk.market, &market)) continue;
    // Only the steps of this day that fall within from..to.
    const int first = static_cast<int>(std::max<int64_t>(0, (from - midnight) / walk.every));
    for (int step = first; step * walk.every < 86400; ++step) {
      const int64_t at = midnight + static_cast<int64_t>(step) * walk.every;
      if (at > to) break;
      if (at <= from) continue;
      if (sessions && !InSession(market, TimeOfDay(step * walk.every))) continue;
      ClockEvent event;
      event.at = at;
      event.kind = ClockEvent::Kind::kWalkStep;
      event.market = market;
      event.symbol = walk.id;
      event.ticks = WalkTicks(walk.seed, yyyymmdd, step, walk.ticks);
      events->push_back(std::move(event));
    }
  }
}

}  // namespace

std::vector<ClockEvent> ClockEventsBetween(const Fixture& fixture, int64_t from, int64_t to) {
  std::vector<ClockEvent> events;
  if (to <= from) return events;
  if (SessionsApply(fixture)) {
    for (const auto& [at, market] : OpeningsBetween(from, to)) {
      ClockEvent event;
      event.at = at;
      event.market = market;
      events.push_back(event);
    }
  }
  for (const auto& [date, midnight] : DaysBetween(from, to)) {
    AddPathPoints(fixture, date, midnight, from, to, &events);
  }
  for (const auto& [date, midnight] : DaysBetween(from, to)) {
    AddWalkSteps(fixture, date, midnight, from, to, &events);
  }
  // Kinds were added in their order at one second; a stable sort keeps it.
  std::stable_sort(events.begin(), events.end(), [](const ClockEvent& a, const ClockEvent& b) {
    return a.at != b.at ? a.at < b.at : a.kind < b.kind;
  });
  return events;
}

int WalkTicks(uint64_t seed, int yyyymmdd, int step, int ticks) {
  const uint64_t draw =
      Mix(Mix(seed) ^ (static_cast<uint64_t>(yyyymmdd) << 20) ^ static_cast<uint64_t>(step));
  return static_cast<int>(draw % static_cast<uint64_t>(2 * ticks + 1)) - ticks;
}

namespace {

// The tick of a move up from price, or (down) of the band just below it.
int64_t TickOf(Market market, const std::string& symbol, int today, int64_t price) {
  switch (market) {
    case Market::kStock:
      return StockTick(price);
    case Market::kFutures:
      return ContractTick(ReadContract(symbol, today), price);
    case Market::kHongKong:
      break;
  }
  // The book keeps hundredths: a tick finer than that moves by one.
  return std::max<int64_t>(1, HongKongTick(price * 10) / 10);
}

}  // namespace

int64_t MoveByTicks(Market market, const std::string& symbol, int today, int64_t price, int ticks,
                    const PriceLimits& limits) {
  for (int i = 0; i < ticks; ++i) price += TickOf(market, symbol, today, price);
  for (int i = 0; i > ticks && price > 1; --i) price -= TickOf(market, symbol, today, price - 1);
  price = std::min(price, limits.up);
  price = std::max(price, limits.down);
  return std::max<int64_t>(price, 1);
}

PriceLimits DayLimits(Market market, const std::string& symbol, int today, int64_t reference) {
  switch (market) {
    case Market::kStock:
      return StockLimits(reference);
    case Market::kFutures:
      return ContractLimits(ReadContract(symbol, today), reference);
    case Market::kHongKong:
      break;
  }
  PriceLimits none;
  none.up = INT64_MAX;
  none.down = 1;
  return none;
}

}  // namespace okapa::sim
