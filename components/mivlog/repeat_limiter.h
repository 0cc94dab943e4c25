#pragma once
// Keeps one text from flooding a log: a program that repeats a refused call in a loop would
// otherwise write the same line as fast as it can, until the disk is full.

#include <chrono>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace mivlog {

// Not thread-safe: its logger calls it under its own lock. Each distinct text may be written
// kLinesPerWindow times within a window of kWindow from its first line; later lines of that
// text are counted instead, and once the window has passed one summary line reports how many
// were left out. Texts are forgotten when their window has passed, so memory follows the
// number of distinct texts of the last moments, not of the whole run.
class RepeatLimiter {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr int kLinesPerWindow = 10;
  static constexpr Clock::duration kWindow = std::chrono::seconds(1);

  // A text whose lines were left out in a window that has passed.
  struct Suppressed {
    std::string text;
    int level;
    uint64_t count;
  };

  // Whether a line of text may be written now. Summaries of windows that have passed are
  // appended to `due`; the caller writes them before the line.
  bool Admit(const std::string& text, int level, Clock::time_point now,
             std::vector<Suppressed>& due);
  // Every text that has lines left out, whatever its window; the limiter starts afresh.
  std::vector<Suppressed> TakeAll();

 private:
  struct Window {
    Clock::time_point start;
    int level = 0;
    int written = 0;
    uint64_t suppressed = 0;
  };

  void Sweep(Clock::time_point now, std::vector<Suppressed>& due);

  std::unordered_map<std::string, Window> windows_;
  Clock::time_point last_sweep_{};
};

// The line that reports a summary.
std::string SuppressedLine(const RepeatLimiter::Suppressed& s);

}  // namespace mivlog
