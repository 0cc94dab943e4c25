#pragma once
// The waits between reconnection attempts: 50 ms, doubled after each failed attempt up to
// 1 s, each varied by up to 20% either way so that the many clients of one restarted server
// do not all come back at the same moment. The random source is given, so the sequence can be
// checked. REQUIRES: external synchronization.

#include <chrono>
#include <functional>

namespace okapa::quorobj {

class ReconnectBackoff {
 public:
  // Returns a number in [0, 1).
  using Random = std::function<double()>;

  static constexpr std::chrono::milliseconds kFirst{50};
  static constexpr std::chrono::milliseconds kCap{1000};
  static constexpr double kJitter = 0.2;

  explicit ReconnectBackoff(Random random) : random_(std::move(random)) {}

  // The wait before the next attempt; the one after it is longer until the cap.
  std::chrono::milliseconds Next();
  // A connection succeeded: the next loss starts again from the first wait.
  void Reset() { base_ = kFirst; }

 private:
  Random random_;
  std::chrono::milliseconds base_ = kFirst;
};

}  // namespace okapa::quorobj
