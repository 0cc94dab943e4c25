#pragma once
// The one thread that takes the hub's messages from its queue and has them delivered.

#include <chrono>
#include <memory>
#include <thread>

#include "notify/msg_queue.h"
#include "support/auto_reset_event.h"

namespace okapa {

// What the hub offers the thread that delivers its messages, in the order the thread uses
// them. The thread co-owns its host, so a thread left running after a stop that timed out
// still finds everything it touches alive.
class NotifyWorkerHost {
 public:
  // The queue to serve; null ends the thread at once.
  virtual std::shared_ptr<CMsgQueue> GetQueue() = 0;
  // Prepares the new thread; a negative result ends it at once (ThreadEnd is not called).
  virtual int ThreadBegin() = 0;
  // Delivers one message; a negative result ends the thread.
  virtual int Dispatch(const CNotifyMsg& msg) = 0;
  // Undoes ThreadBegin on the same thread, just before it ends.
  virtual void ThreadEnd() = 0;
  virtual ~NotifyWorkerHost() = default;
};

}  // namespace okapa

// Owns one worker thread. Start and Stop are called by the thread that owns the object, not
// concurrently with each other; Stop may also be called from the worker itself (it does not
// wait then).
class CWorkerThread {
 public:
  static constexpr std::chrono::milliseconds kDefaultStopTimeout{5000};

  explicit CWorkerThread(std::shared_ptr<okapa::NotifyWorkerHost> host,
                         std::chrono::milliseconds stop_timeout = kDefaultStopTimeout);
  // Stops the thread.
  ~CWorkerThread();
  CWorkerThread(const CWorkerThread&) = delete;
  CWorkerThread& operator=(const CWorkerThread&) = delete;

  // Starts the thread. True when it runs, also when it already ran; false when the system
  // could not start a thread.
  bool Start();
  // Signals the thread to stop after the message it is delivering and waits for it at most
  // the stop time-out. A thread that does not end in time is logged and left to end on its
  // own; it touches only what it co-owns.
  void Stop();
  // Stop for a module that is being unloaded: signals the thread, waits at most `bound` for
  // it to finish the delivery in hand, and never joins: a
  // join can wait on the loader, which the unloading thread holds. The thread is let go and
  // ends on its own, touching only what it co-owns.
  void Leave(std::chrono::milliseconds bound);
  bool Running() const { return thread_.joinable(); }

 private:
  // What the thread shares with this object; a fresh one per start, so a stop signal never
  // leaks into the next run.
  struct Signals {
    okapa::AutoResetEvent stop;
    okapa::AutoResetEvent exited;
  };

  static void Run(const std::shared_ptr<okapa::NotifyWorkerHost>& host,
                  const std::shared_ptr<Signals>& signals);
  static void Serve(okapa::NotifyWorkerHost& host, CMsgQueue& queue, Signals& signals);

  std::shared_ptr<okapa::NotifyWorkerHost> host_;
  std::chrono::milliseconds stop_timeout_;
  std::shared_ptr<Signals> signals_;
  std::thread thread_;
};
