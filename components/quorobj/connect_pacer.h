#pragma once
// The turns of every network channel of the process at a new connection attempt: at most
// `limit` attempts in any rolling window, handed out in the order they were asked for, so
// that many channels coming back to one restarted server reach it spread over a few windows
// instead of all in one second. Each channel's own backoff still sets when it asks.
//
// An attempt that the host refused at once (nothing listening: nothing reached a server)
// gives its slot back, so that while a server is down the backoff alone sets the pace and
// the window is empty when it comes back. An attempt that connected or timed out keeps its
// slot until it leaves the window.
//
// Nobody blocks here: a waiter is told its slot through its callback, and asks again (Poll)
// when its turn is due at the latest. Thread-safe.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace okapa::quorobj {

class ConnectPacer {
 public:
  using Clock = std::chrono::steady_clock;
  using Now = std::function<Clock::time_point()>;
  // Runs under the pacer's lock on whichever thread gave the slot: it must only hand the
  // slot over to its owner (post it to the owner's thread) and never call the pacer.
  using Granted = std::function<void(uint64_t slot)>;

  // At most 20 attempts a second reach a server. An attempt reaches it a little after it was
  // counted here, by a delay that varies from one to the next: a burst counted exactly one
  // second after another may reach the server closer together than that. So a slot is held
  // 100 ms past the second, and two more attempts are spared.
  static constexpr size_t kLimit = 18;
  static constexpr std::chrono::milliseconds kWindow{1100};

  ConnectPacer(size_t limit, std::chrono::milliseconds window, Now now = Clock::now)
      : limit_(limit), window_(window), now_(std::move(now)) {}

  // The pacer of every channel of this process. A channel keeps the pointer, so the pacer
  // outlives the last channel whatever the order of static destruction.
  static std::shared_ptr<ConnectPacer> Shared();

  // Joins the queue; granted runs once a slot is the waiter's, possibly before Ask returns.
  // Returns the waiter's ticket.
  uint64_t Ask(Granted granted);
  // Hands out the slots the window has room for, first come first served. Returns when the
  // waiter of ticket should poll again at the latest, or nothing when it waits no more.
  std::optional<Clock::time_point> Poll(uint64_t ticket);
  // The attempt of slot reached nothing: the slot is free again.
  void GiveBack(uint64_t slot);
  // The waiter leaves the queue; its callback is not run after this returns. False when it
  // was not waiting (its slot may be on its way to it).
  bool Cancel(uint64_t ticket);

  // Attempts counted in the present window (for the log and tests).
  size_t InWindow();

 private:
  struct Waiter {
    uint64_t ticket;
    Granted granted;
  };
  struct Taken {
    uint64_t slot;
    Clock::time_point at;
  };

  // REQUIRES: mutex_ held.
  void Expire(Clock::time_point now);
  void GrantWhatFits(Clock::time_point now);
  Clock::time_point TurnOf(size_t position) const;

  const size_t limit_;
  const std::chrono::milliseconds window_;
  const Now now_;

  std::mutex mutex_;
  std::deque<Waiter> queue_;  // in the order they asked
  std::deque<Taken> taken_;   // the present window's attempts, oldest first
  uint64_t last_ticket_ = 0;
  uint64_t last_slot_ = 0;
};

}  // namespace okapa::quorobj
