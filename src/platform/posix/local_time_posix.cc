/*
 * Converts between Unix seconds and local calendar time with the C library's reentrant localtime_r
 * and mktime.
 */
#include "platform/local_time.h"

namespace okapa::platform {

bool LocalCalendarTime(int64_t seconds, std::tm* out) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  if (localtime_r(&t, &tm) == nullptr) return false;
  *out = tm;
  return true;
}

bool LocalSeconds(const std::tm& calendar, int64_t* out) {
  // A copy, since mktime normalises the fields it is given.
  std::tm tm = calendar;
  const std::time_t t = mktime(&tm);
  if (t == static_cast<std::time_t>(-1)) return false;
  *out = static_cast<int64_t>(t);
  return true;
}

}  // namespace okapa::platform
