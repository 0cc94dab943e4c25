/*
 * Holds the faults armed for answers and pushes, behind one mutex. Each setter replaces what was
 * armed before rather than adding to it. Every answer calls TakeAnswerFault, which takes at most
 * one fault off the counts, and pushes compare the clock with the stall deadline. Status reports
 * all switches on one line.
 */
#include "fault_switches.h"

#include <algorithm>

namespace okapa::simserver {

void FaultSwitches::DelayAnswers(uint32_t count, std::chrono::milliseconds delay) {
  std::lock_guard<std::mutex> lock(mutex_);
  delay_count_ = count;
  delay_ = delay;
}

void FaultSwitches::DropAnswers(uint32_t count) {
  std::lock_guard<std::mutex> lock(mutex_);
  drop_count_ = count;
}

void FaultSwitches::GarbleAnswer() {
  std::lock_guard<std::mutex> lock(mutex_);
  garble_ = true;
}

void FaultSwitches::RefuseLogins(bool on) { refuse_logins_ = on; }

void FaultSwitches::StallPushes(std::chrono::milliseconds span) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The stall runs from now, so a second call replaces the first deadline even if it is earlier.
  stall_until_ = Clock::now() + span;
}

FaultSwitches::Clock::time_point FaultSwitches::pushes_stalled_until() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stall_until_;
}

// Drop comes before garble, and garble before delay. Example: after DropAnswers(2) and
// GarbleAnswer(), answers one and two are dropped and answer three is garbled. With nothing armed,
// the fault stays as default-constructed.
AnswerFault FaultSwitches::TakeAnswerFault() {
  std::lock_guard<std::mutex> lock(mutex_);
  AnswerFault fault;
  if (drop_count_ > 0) {
    --drop_count_;
    fault.kind = AnswerFault::Kind::kDrop;
  } else if (garble_) {
    garble_ = false;
    fault.kind = AnswerFault::Kind::kGarble;
  } else if (delay_count_ > 0) {
    --delay_count_;
    fault.kind = AnswerFault::Kind::kDelay;
    fault.delay = delay_;
  }
  return fault;
}

std::string FaultSwitches::Status() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Clamped so that a stall already over reads 0 ms and never negative.
  const auto stall_left = std::max(Clock::duration::zero(), stall_until_ - Clock::now());
  return "delay-answers=" + std::to_string(delay_count_) + "/" + std::to_string(delay_.count()) +
         " drop-answers=" + std::to_string(drop_count_) +
         " garble-answer=" + std::string(garble_ ? "1" : "0") +
         " refuse-logins=" + (refuse_logins_ ? "on" : "off") + " stall-pushes=" +
         std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(stall_left).count()) +
         " paused=" + (paused_ ? "yes" : "no");
}

}  // namespace okapa::simserver
