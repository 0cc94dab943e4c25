#include "platform/local_time.h"

namespace okapa::platform {

bool LocalCalendarTime(int64_t seconds, std::tm* out) {
  // The 64-bit form, so that a 32-bit build converts instants beyond 2038 as well.
  const __time64_t t = static_cast<__time64_t>(seconds);
  std::tm tm{};
  if (_localtime64_s(&tm, &t) != 0) return false;
  *out = tm;
  return true;
}

bool LocalSeconds(const std::tm& calendar, int64_t* out) {
  // The 32-bit build's mktime ends in 2038; the 64-bit form does not.
  std::tm tm = calendar;
  const __time64_t t = _mktime64(&tm);
  if (t == static_cast<__time64_t>(-1)) return false;
  *out = static_cast<int64_t>(t);
  return true;
}

}  // namespace okapa::platform
