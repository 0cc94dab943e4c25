#pragma once
// The machine's time zone: calendar dates and times of instants on its local clock.

#include <cstdint>
#include <ctime>

namespace okapa::platform {

// *out = the calendar time, in the machine's time zone, of seconds since 1970-01-01 00:00
// UTC. False (out untouched) when the system cannot convert that instant. Thread-safe.
bool LocalCalendarTime(int64_t seconds, std::tm* out);

// *out = seconds since 1970-01-01 00:00 UTC of calendar, a time on the machine's local clock
// read as mktime reads it (tm_isdst -1 lets the zone decide; fields out of range carry over).
// Unlike mktime in a 32-bit Windows build, instants beyond 2038 convert too. False (out
// untouched) when the system cannot convert the time.
bool LocalSeconds(const std::tm& calendar, int64_t* out);

}  // namespace okapa::platform
