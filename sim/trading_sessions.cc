/*
 * Holds the simulated broker's fixed daily trading hours for the stock, futures and Hong Kong
 * markets. It answers whether a time of day falls in a session, writes the hours as readable text,
 * and lists the session openings between two broker times. The futures night session crosses
 * midnight, so it is stored as two parts, and only the first part counts as an opening.
 */
#include "sim/trading_sessions.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "sim/result_text.h"

namespace okapa::sim {

namespace {

struct Session {
  int open;   // HHMMSS
  int close;  // HHMMSS, part of the session
  bool opens = true;  // false: the part after midnight of a night session
};

// The fallback after the switch covers a Market value outside the three cases.
const std::vector<Session>& SessionsOf(Market market) {
  static const std::vector<Session> kStock = {{90000, 133000}, {140000, 143000}};
  static const std::vector<Session> kFutures = {
      {84500, 134500}, {150000, 235959}, {0, 50000, false}};
  static const std::vector<Session> kHongKong = {{93000, 120000}, {130000, 160000}};
  switch (market) {
    case Market::kStock:
      return kStock;
    case Market::kFutures:
      return kFutures;
    case Market::kHongKong:
      return kHongKong;
  }
  return kStock;
}

std::string HourMinute(int hhmmss) {
  char text[16];
  // For example, 134500 gives "13:45"; the seconds are dropped.
  std::snprintf(text, sizeof text, "%02d:%02d", hhmmss / 10000 % 100, hhmmss / 100 % 100);
  return text;
}

}  // namespace

bool SessionsApply(const Fixture& fixture) {
  if (fixture.service.sessions == "off") return false;
  // Any setting other than "on" or "off" turns sessions on only when the fixture fixes the time.
  return fixture.service.sessions == "on" || !fixture.service.fixed_time.empty();
}

bool InSession(Market market, int hhmmss) {
  for (const Session& session : SessionsOf(market)) {
    // Both ends are inclusive, so futures trade at 23:59:59 and again at 00:00:00.
    if (hhmmss >= session.open && hhmmss <= session.close) return true;
  }
  return false;
}

std::string SessionsText(Market market) {
  std::string text;
  for (const Session& session : SessionsOf(market)) {
    if (!session.opens) continue;  // told with the night session it continues
    // The night session is shown as 15:00-05:00, ending where its after-midnight part ends.
    const int close = session.close == 235959 ? 50000 : session.close;
    text += (text.empty() ? "" : ", ") + HourMinute(session.open) + "-" + HourMinute(close);
  }
  return text;
}

std::vector<std::pair<int64_t, Market>> OpeningsBetween(int64_t from, int64_t to) {
  std::vector<std::pair<int64_t, Market>> openings;
  if (to <= from) return openings;
  // Each day from from's to to's, at noon so that a change of clock never skips one.
  const std::string first = FormatServerTime(from);
  int64_t noon = 0;
  if (!ParseServerTimeText(first.substr(0, 8) + " 120000", &noon)) return openings;
  // The bound runs up to one day past the day of to; the check on at keeps openings in (from, to].
  for (int64_t day = noon; day - 86400 <= to; day += 86400) {
    const std::string date = FormatServerTime(day).substr(0, 8);
    for (Market market : {Market::kStock, Market::kFutures, Market::kHongKong}) {
      for (const Session& session : SessionsOf(market)) {
        if (!session.opens) continue;
        char time[16];
        std::snprintf(time, sizeof time, "%06d", session.open % 1000000);
        int64_t at = 0;
        if (ParseServerTimeText(date + " " + time, &at) && at > from && at <= to) {
          openings.emplace_back(at, market);
        }
      }
    }
  }
  // Stable sort keeps stock, futures, Hong Kong order for openings at the same second.
  std::stable_sort(openings.begin(), openings.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  return openings;
}

}  // namespace okapa::sim
