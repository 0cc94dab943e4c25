#pragma once
// The exchanges' trading sessions on the simulator's clock, read as exchange time: Taiwan
// stocks 09:00-13:30 (the odd-lot intraday session and the closing auction from 13:25 within
// it) and the after-hours session 14:00-14:30; Taiwan futures and options 08:45-13:45 and the
// night session 15:00-05:00; Hong Kong 09:30-12:00 and 13:00-16:00. They apply when the
// fixture fixes the clock (ServerTime) or asks for them (Sessions='on'), never with
// Sessions='off'.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "sim/fixture.h"
#include "sim/order_book.h"

namespace okapa::sim {

// ErrCode text of a new order while its market is closed (Result Code -1).
constexpr char kErrMarketClosed[] = "7014";
// The MIX API (Cmd 6 SubCmd 5) that moves a fixed clock forward: p0 the seconds.
constexpr char kAdvanceApi[] = "simAdvance";

// Whether fixture's orders keep the sessions.
bool SessionsApply(const Fixture& fixture);
// Whether market trades at hhmmss (a time of day, HHMMSS as a number); both ends count.
bool InSession(Market market, int hhmmss);
// "09:00-13:30, 14:00-14:30": the market's sessions, for a refusal's text.
std::string SessionsText(Market market);
// The sessions that open after from and at or before to (seconds since 1970 on the
// simulator's clock), in time order: when, and which market.
std::vector<std::pair<int64_t, Market>> OpeningsBetween(int64_t from, int64_t to);

}  // namespace okapa::sim
