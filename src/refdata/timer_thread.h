#pragma once
// A thread that calls its owner at an interval until stopped: the refresh clock of the
// symbol tables.

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "support/auto_reset_event.h"

class CTimerThread {
 public:
  // What the thread calls, in this order, all on the thread: OnTimerStart once (a negative
  // result ends the thread at once), OnTimerTick after each interval (a negative result
  // ends the loop), OnTimerEnd once.
  class Owner {
   public:
    virtual int OnTimerStart() = 0;
    virtual int OnTimerTick() = 0;
    virtual int OnTimerEnd() = 0;
    virtual ~Owner() = default;
  };

  static constexpr std::chrono::milliseconds kDefaultStopTimeout{5000};

  explicit CTimerThread(std::chrono::milliseconds stop_timeout = kDefaultStopTimeout);
  ~CTimerThread();
  CTimerThread(const CTimerThread&) = delete;
  CTimerThread& operator=(const CTimerThread&) = delete;

  // The wait before the next tick; 1000 ms at construction. May be changed from a tick, also
  // by a thread left running after a stop that timed out.
  void SetInterval(std::chrono::milliseconds interval);
  // How long Stop waits; 5000 ms unless a test shortens it. Not while Stop runs.
  void SetStopTimeout(std::chrono::milliseconds timeout) { stop_timeout_ = timeout; }
  // Starts the thread unless it runs. The thread co-owns owner, so an owner whose thread
  // outlived a stop that timed out is still alive for it. False when no thread could start.
  // REQUIRES: Start and Stop are not called concurrently (the owner serialises them).
  bool Start(std::shared_ptr<Owner> owner);
  // Signals the thread and waits for it at most the stop time-out; a thread still busy then
  // (a tick blocked on the network) is logged and left to end on its own. From the thread
  // itself it does not wait.
  void Stop();
  bool Running() const { return thread_.joinable(); }

 private:
  // Everything the thread shares with this object, so a thread left running after a stop
  // that timed out touches nothing this object frees.
  // A fresh set per start, so an old stop signal never reaches a new thread.
  struct Signals {
    okapa::AutoResetEvent stop;
    okapa::AutoResetEvent exited;
  };
  using Interval = std::atomic<long long>;
  static void Run(const std::shared_ptr<Owner>& owner, const std::shared_ptr<Signals>& signals,
                  const std::shared_ptr<Interval>& interval);

  std::chrono::milliseconds stop_timeout_;
  std::shared_ptr<Signals> signals_ = std::make_shared<Signals>();
  // One for the object's life: a tick of a thread left running may set it while Stop
  // replaces the signals.
  const std::shared_ptr<Interval> interval_ms_ = std::make_shared<Interval>(1000);
  std::thread thread_;
};
