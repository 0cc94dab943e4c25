#pragma once
// The machine's time zone: calendar dates and times of instants on its local clock.

#include <cstdint>
#include <ctime>

namespace okapa::platform {

// *out = the calendar time, in the machine's time zone, of seconds since 1970-01-01 00:00
// UTC. False (out untouched) when the system cannot convert that instant. Thread-safe.
bool LocalCalendarTime(int64_t seconds, std::tm* out);

}  // namespace okapa::platform
