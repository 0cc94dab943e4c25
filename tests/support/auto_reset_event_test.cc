/*
 * These tests pin down the behaviour of AutoResetEvent: Set leaves a single signal that exactly
 * one Wait takes, Reset drops a pending signal, and Wait returns false once its timeout passes
 * without a signal. WaitAny returns the index of a set event, preferring the first, takes only
 * that one and leaves the other set, and returns -1 on timeout. Several cases use a second thread,
 * with 10-second limits, so that a lost wake-up fails the test instead of hanging it.
 */
#include "support/auto_reset_event.h"

#include <gtest/gtest.h>

#include <thread>

using okapa::AutoResetEvent;
using namespace std::chrono_literals;

TEST(AutoResetEvent, SignalIsConsumedByOneWait) {
  AutoResetEvent e;
  e.Set();
  EXPECT_TRUE(e.Wait(0ms));
  EXPECT_FALSE(e.Wait(0ms));  // reset itself
  e.Set();
  e.Reset();
  EXPECT_FALSE(e.Wait(0ms));
}

TEST(AutoResetEvent, WaitTimesOutWithoutSignal) {
  AutoResetEvent e;
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(e.Wait(20ms));
  // Measured on the steady clock, so the check also fails if the wait returns early.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms);
}

TEST(AutoResetEvent, WakesWaiterOnAnotherThread) {
  AutoResetEvent go, done;
  std::thread t([&] {
    if (go.Wait(10s)) done.Set();
  });
  go.Set();
  EXPECT_TRUE(done.Wait(10s));
  t.join();
}

TEST(AutoResetEvent, WaitAnyTellsWhichEventFired) {
  AutoResetEvent a, b;
  b.Set();
  EXPECT_EQ(AutoResetEvent::WaitAny(a, b, 0ms), 1);
  a.Set();
  b.Set();
  EXPECT_EQ(AutoResetEvent::WaitAny(a, b, 0ms), 0);  // first wins when both are set
  EXPECT_EQ(AutoResetEvent::WaitAny(a, b, 0ms), 1);  // and the second stays set
  EXPECT_EQ(AutoResetEvent::WaitAny(a, b, 10ms), -1);
}

TEST(AutoResetEvent, WaitAnyWakesOnSecondEventFromAnotherThread) {
  AutoResetEvent a, b, started;
  int won = -2;
  std::thread t([&] {
    started.Set();
    // started may fire before WaitAny is entered; b's signal stays pending until it is taken, so
    // the result is 1 either way.
    won = AutoResetEvent::WaitAny(a, b, 10s);
  });
  ASSERT_TRUE(started.Wait(10s));
  b.Set();
  t.join();
  EXPECT_EQ(won, 1);
  EXPECT_FALSE(b.Wait(0ms));  // consumed by the waiter
}

TEST(AutoResetEvent, ManySignalsAcrossThreadsAreNotLost) {
  // Ping-pong: each side must see every signal of the other or the test times out.
  AutoResetEvent ping, pong;
  constexpr int kRounds = 2000;
  std::thread t([&] {
    for (int i = 0; i < kRounds; ++i) {
      // Returning on timeout lets join succeed, and the shortfall in seen shows which round lost a
      // signal.
      if (!ping.Wait(10s)) return;
      pong.Set();
    }
  });
  int seen = 0;
  for (int i = 0; i < kRounds; ++i) {
    ping.Set();
    if (!pong.Wait(10s)) break;
    ++seen;
  }
  t.join();
  EXPECT_EQ(seen, kRounds);
}
