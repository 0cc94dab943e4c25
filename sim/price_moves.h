#pragma once
// What happens as the simulator's fixed clock moves forward: the markets open, the fixture's
// price paths reach their points, and its seeded walks take their steps. Both builds draw the
// same steps from the same seed: the generator is written out here, not taken from a library
// whose numbers may differ.

#include <cstdint>
#include <string>
#include <vector>

#include "sim/exchange_rules.h"
#include "sim/fixture.h"
#include "sim/order_book.h"

namespace okapa::sim {

struct ClockEvent {
  enum class Kind { kOpening, kPathPoint, kWalkStep };
  int64_t at = 0;  // seconds since 1970 on the simulator's clock
  Kind kind = Kind::kOpening;
  Market market = Market::kStock;
  std::string symbol;  // kPathPoint, kWalkStep
  int64_t price = 0;   // kPathPoint: the new last price, hundredths
  int ticks = 0;       // kWalkStep: whole ticks up (positive) or down
};

// Everything that happens after from and at or before to, in time order; at one second the
// openings first, then the path points, then the walk steps, each in the fixture's order.
// Openings come only when the fixture keeps the sessions; a walk steps only while its market
// trades (at any time when the sessions do not apply).
std::vector<ClockEvent> ClockEventsBetween(const Fixture& fixture, int64_t from, int64_t to);

// The walk's step number step of day yyyymmdd: -ticks to +ticks, from the seed alone.
int WalkTicks(uint64_t seed, int yyyymmdd, int step, int ticks);

// price moved by ticks whole ticks of the symbol's market (each step the tick of the band it
// moves through), then kept within limits and above zero.
int64_t MoveByTicks(Market market, const std::string& symbol, int today, int64_t price, int ticks,
                    const PriceLimits& limits);

// The day's limits of a symbol around its reference: Taiwan stocks and contracts as the rules
// give them; Hong Kong, which has none, from a tick above zero up.
PriceLimits DayLimits(Market market, const std::string& symbol, int today, int64_t reference);

}  // namespace okapa::sim
