#pragma once
// The faults an operator arms on the admin line: what happens to the next answers, to logins,
// to pushes, and whether client connections are paused. Connections and the call desk ask it
// as they go. Thread-safe.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

namespace okapa::simserver {

// What becomes of one completion.
struct AnswerFault {
  enum class Kind { kNone, kDelay, kDrop, kGarble };
  Kind kind = Kind::kNone;
  std::chrono::milliseconds delay{0};  // kDelay
};

// What a garbled answer's result becomes: no XML document, nothing a reader can take for one.
constexpr char kGarbledResult[] = "\x01garbled<<answer";

class FaultSwitches {
 public:
  using Clock = std::chrono::steady_clock;

  // The next count completions leave delay late.
  void DelayAnswers(uint32_t count, std::chrono::milliseconds delay);
  // The next count completions are never sent.
  void DropAnswers(uint32_t count);
  // The next completion's result is replaced by kGarbledResult.
  void GarbleAnswer();
  void RefuseLogins(bool on);
  bool refusing_logins() const { return refuse_logins_; }
  // Pushes are held until span from now, then sent in order.
  void StallPushes(std::chrono::milliseconds span);
  Clock::time_point pushes_stalled_until() const;
  void SetPaused(bool paused) { paused_ = paused; }
  bool paused() const { return paused_; }

  // The fault of the completion about to be sent, consumed: a drop armed wins over a garble,
  // a garble over a delay; each keeps its own count.
  AnswerFault TakeAnswerFault();
  // "delay-answers=N/MS drop-answers=N garble-answer=N refuse-logins=on|off
  // stall-pushes=MS paused=yes|no", MS of the stall being what is left of it.
  std::string Status() const;

 private:
  mutable std::mutex mutex_;  // what follows
  uint32_t delay_count_ = 0;
  std::chrono::milliseconds delay_{0};
  uint32_t drop_count_ = 0;
  bool garble_ = false;
  Clock::time_point stall_until_{};

  std::atomic<bool> refuse_logins_{false};
  std::atomic<bool> paused_{false};
};

}  // namespace okapa::simserver
