// The turns of connection attempts among the channels of a process, on a clock the test
// moves: the window's limit, first come first served, the time a waiter is told to look
// again, a refused attempt's slot given back, and a waiter that leaves the queue.

#include "connect_pacer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace {

using okapa::quorobj::ConnectPacer;
using std::chrono::milliseconds;

class ConnectPacerTest : public ::testing::Test {
 protected:
  // Asks for waiter `name`; its slot is recorded when granted.
  uint64_t Ask(int name) {
    const uint64_t ticket = pacer_.Ask([this, name](uint64_t slot) {
      order_.push_back(name);
      slots_[name] = slot;
    });
    tickets_[name] = ticket;
    return ticket;
  }
  std::optional<milliseconds> TurnOf(int name) {
    std::optional<ConnectPacer::Clock::time_point> turn = pacer_.Poll(tickets_.at(name));
    if (!turn) return std::nullopt;
    return std::chrono::duration_cast<milliseconds>(*turn - start_);
  }
  void MoveTo(milliseconds at) { now_ = start_ + at; }

  const ConnectPacer::Clock::time_point start_ = ConnectPacer::Clock::now();
  ConnectPacer::Clock::time_point now_ = start_;
  ConnectPacer pacer_{3, milliseconds(1000), [this] { return now_; }};
  std::vector<int> order_;  // waiters in the order their slots came
  std::map<int, uint64_t> slots_;
  std::map<int, uint64_t> tickets_;
};

TEST_F(ConnectPacerTest, AFullWindowMakesLaterAttemptsWaitInTheirOrderUntilTheirTurn) {
  for (int name = 1; name <= 3; ++name) {
    MoveTo(milliseconds(100 * (name - 1)));
    Ask(name);
  }
  EXPECT_EQ(order_, (std::vector<int>{1, 2, 3}));
  for (int name = 4; name <= 7; ++name) Ask(name);
  EXPECT_EQ(order_.size(), 3u);
  EXPECT_EQ(pacer_.InWindow(), 3u);
  // Each waiter looks again when the attempt whose place it takes leaves the window; one
  // beyond the window's attempts a whole window later.
  EXPECT_EQ(TurnOf(4), milliseconds(1000));
  EXPECT_EQ(TurnOf(5), milliseconds(1100));
  EXPECT_EQ(TurnOf(6), milliseconds(1200));
  EXPECT_EQ(TurnOf(7), milliseconds(1200));  // asked at 200 ms, one window later

  MoveTo(milliseconds(999));
  EXPECT_EQ(TurnOf(4), milliseconds(1000));
  EXPECT_EQ(order_.size(), 3u);
  MoveTo(milliseconds(1100));
  // Whoever asks, the slots go to the first in the queue.
  EXPECT_EQ(TurnOf(6), milliseconds(1200));
  EXPECT_EQ(order_, (std::vector<int>{1, 2, 3, 4, 5}));
  EXPECT_EQ(TurnOf(4), std::nullopt);
  EXPECT_EQ(pacer_.InWindow(), 3u);
  // A latecomer asking when the window has room queues behind those already waiting.
  MoveTo(milliseconds(1200));
  Ask(8);
  EXPECT_EQ(order_, (std::vector<int>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(TurnOf(8), milliseconds(2100));
  MoveTo(milliseconds(2100));
  EXPECT_EQ(TurnOf(8), std::nullopt);
  EXPECT_EQ(order_, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST_F(ConnectPacerTest, ARefusedAttemptGivesItsSlotBackAndALeavingWaiterIsSkipped) {
  for (int name = 1; name <= 6; ++name) Ask(name);
  ASSERT_EQ(order_, (std::vector<int>{1, 2, 3}));
  EXPECT_TRUE(pacer_.Cancel(tickets_[4]));
  EXPECT_FALSE(pacer_.Cancel(tickets_[4]));
  EXPECT_FALSE(pacer_.Cancel(tickets_[1]));  // it had its slot already
  // Refused at once: the slot goes to the next waiter without waiting for the window.
  pacer_.GiveBack(slots_[2]);
  EXPECT_EQ(order_, (std::vector<int>{1, 2, 3, 5}));
  pacer_.GiveBack(slots_[2]);  // a second give-back of one slot frees nothing more
  EXPECT_EQ(order_.size(), 4u);
  // With nothing listening every attempt is refused: the window stays empty and nobody waits.
  for (int name : {1, 3, 5}) pacer_.GiveBack(slots_[name]);
  EXPECT_EQ(order_, (std::vector<int>{1, 2, 3, 5, 6}));
  pacer_.GiveBack(slots_[6]);
  EXPECT_EQ(pacer_.InWindow(), 0u);
  for (int name = 9; name <= 11; ++name) Ask(name);
  EXPECT_EQ(order_.size(), 8u);
}

}  // namespace
