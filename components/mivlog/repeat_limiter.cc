/*
 * Counts lines per distinct text in windows of kWindow, so each text is written at most
 * kLinesPerWindow times per window, and hands back summaries of what was left out. Admit decides
 * line by line and sweeps out expired texts at most once per window. TakeAll drains every count at
 * once, and SuppressedLine turns a summary into its text.
 */
#include "repeat_limiter.h"

namespace mivlog {

bool RepeatLimiter::Admit(const std::string& text, int level, Clock::time_point now,
                          std::vector<Suppressed>& due) {
  if (now - last_sweep_ >= kWindow) Sweep(now, due);
  auto found = windows_.find(text);
  if (found == windows_.end()) {
    Window fresh;
    fresh.start = now;
    fresh.level = level;
    found = windows_.emplace(text, fresh).first;
  } else if (now - found->second.start >= kWindow) {
    Window& w = found->second;
    if (w.suppressed > 0) due.push_back({text, w.level, w.suppressed});
    w = Window();
    w.start = now;
    w.level = level;
  }
  Window& w = found->second;
  if (w.written < kLinesPerWindow) {
    ++w.written;
    return true;
  }
  ++w.suppressed;
  return false;
}

std::vector<RepeatLimiter::Suppressed> RepeatLimiter::TakeAll() {
  std::vector<Suppressed> all;
  for (const auto& [text, w] : windows_) {
    if (w.suppressed > 0) all.push_back({text, w.level, w.suppressed});
  }
  windows_.clear();
  return all;
}

void RepeatLimiter::Sweep(Clock::time_point now, std::vector<Suppressed>& due) {
  last_sweep_ = now;
  for (auto it = windows_.begin(); it != windows_.end();) {
    const Window& w = it->second;
    if (now - w.start < kWindow) {
      ++it;
      continue;
    }
    if (w.suppressed > 0) due.push_back({it->first, w.level, w.suppressed});
    it = windows_.erase(it);
  }
}

std::string SuppressedLine(const RepeatLimiter::Suppressed& s) {
  return std::to_string(s.count) + " more lines of this text within a second were not written: " +
         s.text;
}

}  // namespace mivlog
