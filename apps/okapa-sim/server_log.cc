/*
 * Writes each log line to standard error with a UTC stamp to the millisecond. The stamp is built
 * before the lock, so only the write and flush are serialized.
 */
#include "server_log.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace okapa::simserver {

void LogLine(const std::string& text) {
  static std::mutex mutex;
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const long millis = static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof(stamp), "%Y-%m-%dT%H:%M:%S", &utc);
  std::lock_guard<std::mutex> lock(mutex);
  std::fprintf(stderr, "%s.%03ldZ okapa-sim: %s\n", stamp, millis, text.c_str());
  std::fflush(stderr);
}

}  // namespace okapa::simserver
