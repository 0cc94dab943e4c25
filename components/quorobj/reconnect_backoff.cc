/*
 * Computes each reconnection wait from a base that doubles per call up to kCap, scaled by random
 * jitter.
 */
#include "reconnect_backoff.h"

#include <algorithm>
#include <cmath>

namespace okapa::quorobj {

std::chrono::milliseconds ReconnectBackoff::Next() {
  double r = std::clamp(random_ ? random_() : 0.5, 0.0, 1.0);
  // r=0 gives 0.8, r=0.5 gives 1.0, r=1 gives 1.2: a 50 ms base waits 40 to 60 ms.
  double factor = 1.0 - kJitter + 2.0 * kJitter * r;
  auto wait = std::chrono::milliseconds(std::llround(static_cast<double>(base_.count()) * factor));
  base_ = std::min(base_ * 2, kCap);
  return wait;
}

}  // namespace okapa::quorobj
