#include "platform/local_time.h"

namespace okapa::platform {

bool LocalCalendarTime(int64_t seconds, std::tm* out) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  if (localtime_r(&t, &tm) == nullptr) return false;
  *out = tm;
  return true;
}

}  // namespace okapa::platform
