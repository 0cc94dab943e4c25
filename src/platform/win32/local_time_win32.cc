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

}  // namespace okapa::platform
