#include "connect_pacer.h"

#include <algorithm>

namespace okapa::quorobj {

std::shared_ptr<ConnectPacer> ConnectPacer::Shared() {
  static const std::shared_ptr<ConnectPacer> pacer =
      std::make_shared<ConnectPacer>(kLimit, kWindow);
  return pacer;
}

uint64_t ConnectPacer::Ask(Granted granted) {
  std::lock_guard<std::mutex> lock(mutex_);
  const uint64_t ticket = ++last_ticket_;
  queue_.push_back(Waiter{ticket, std::move(granted)});
  const Clock::time_point now = now_();
  Expire(now);
  GrantWhatFits(now);
  return ticket;
}

std::optional<ConnectPacer::Clock::time_point> ConnectPacer::Poll(uint64_t ticket) {
  std::lock_guard<std::mutex> lock(mutex_);
  const Clock::time_point now = now_();
  Expire(now);
  GrantWhatFits(now);
  auto it = std::find_if(queue_.begin(), queue_.end(),
                         [ticket](const Waiter& w) { return w.ticket == ticket; });
  if (it == queue_.end()) return std::nullopt;
  return TurnOf(static_cast<size_t>(it - queue_.begin()));
}

void ConnectPacer::GiveBack(uint64_t slot) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = std::find_if(taken_.begin(), taken_.end(),
                         [slot](const Taken& t) { return t.slot == slot; });
  if (it != taken_.end()) taken_.erase(it);
  const Clock::time_point now = now_();
  Expire(now);
  GrantWhatFits(now);
}

bool ConnectPacer::Cancel(uint64_t ticket) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = std::find_if(queue_.begin(), queue_.end(),
                         [ticket](const Waiter& w) { return w.ticket == ticket; });
  if (it == queue_.end()) return false;
  queue_.erase(it);
  return true;
}

size_t ConnectPacer::InWindow() {
  std::lock_guard<std::mutex> lock(mutex_);
  Expire(now_());
  return taken_.size();
}

void ConnectPacer::Expire(Clock::time_point now) {
  while (!taken_.empty() && now - taken_.front().at >= window_) taken_.pop_front();
}

void ConnectPacer::GrantWhatFits(Clock::time_point now) {
  while (!queue_.empty() && taken_.size() < limit_) {
    Waiter waiter = std::move(queue_.front());
    queue_.pop_front();
    taken_.push_back(Taken{++last_slot_, now});
    waiter.granted(taken_.back().slot);
  }
}

// A waiter waits while the window is full. The one at position in the queue gets its slot
// when the attempt that many places after the oldest leaves the window (earlier, if one is
// given back); a waiter further back than the window's attempts looks again a window later.
ConnectPacer::Clock::time_point ConnectPacer::TurnOf(size_t position) const {
  const size_t index = taken_.size() - std::min(limit_, taken_.size()) + position;
  if (index < taken_.size()) return taken_[index].at + window_;
  return now_() + window_;
}

}  // namespace okapa::quorobj
