#pragma once
// The notification hub: queues (event id, text) messages posted from any thread and delivers
// them, from its one worker thread, to the event sink and to every registered notify sink.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "notify/msg_queue.h"
#include "notify/worker_thread.h"
#include "zamotrade/zamotrade.h"

// The global trade object that embeds the hub; the hub only keeps the pointer.
class ZamoTradeObj;

// Sinks are called only on the worker thread, one message at a time, in posting order: the
// event sink first, then the notify sinks in registration order. Every member is safe to
// call from any thread, a sink's own callback included; Start and Stop are meant for the
// module's start-up and shut-down. No lock is held while a sink runs, so a sink that waits
// for another thread never holds up that thread's registrations (see okapa::NotifySinks).
class CNotifyCenter {
 public:
  explicit CNotifyCenter(ZamoTradeObj* owner = nullptr);
  // Stops the worker; undelivered messages are deleted.
  virtual ~CNotifyCenter();
  CNotifyCenter(const CNotifyCenter&) = delete;
  CNotifyCenter& operator=(const CNotifyCenter&) = delete;

  // Creates the queue and starts the worker. 1 when it runs (also when it already ran); 0
  // when no thread could be started (nothing is kept then).
  int Start();
  // Stops the worker after the message it is delivering, waiting at most the stop time-out,
  // then deletes the queue with every message still in it. Messages posted from now on are
  // dropped until the next Start. Sinks stay registered.
  void Stop();
  // Stop for the module's unload: the worker is signalled and given at most the stop
  // time-out to finish the delivery in hand, then let go; it is never joined. The queue is
  // dropped as by Stop, and the hub stays a valid object, so posts that come later are
  // dropped. Does nothing when the platform has already ended the process's other threads.
  void Unload();

  // The event sink: one place only. AddEvent replaces it; RemoveEvent clears it whatever it
  // holds. The hub shares the sink's ownership, so neither waits for a delivery in progress:
  // a message already handed to the sink keeps it alive until its call returns.
  void AddEvent(std::shared_ptr<IZamoTradeNotify> sink);
  void RemoveEvent(const IZamoTradeNotify* sink);
  // Appends a notify sink (duplicates are called once per entry). 1, or 0 when the list
  // cannot grow.
  int AddNotify(IZamoTradeNotify* sink);
  // Removes the first entry equal to sink; nothing when it is absent. Once it returns on any
  // thread but the worker, the sink is not called again (a call to it in progress is waited
  // for), so its owner may destroy it.
  void RemoveNotify(IZamoTradeNotify* sink);

  // Queues a copy of the text for delivery; a hub that is not started drops it. Returns 1.
  int Post(int32_t nEventID, const std::string& sText);
  // Delivers one message on the calling thread (the worker calls it for each message).
  // 0, or 1 when a sink threw and the sinks after it missed the message.
  int Dispatch(const CNotifyMsg& msg);
  // True when no message waits in the queue (also when the hub is stopped); a message the
  // worker has taken may still be in delivery.
  bool QueueEmpty() const;

  // True on a thread the hub started to deliver its messages (also one that outlived its
  // stop).
  static bool OnDeliveryThread();

  ZamoTradeObj* Owner() const { return owner_; }
  // How long Stop waits for the worker; 5000 ms unless a test shortens it.
  void SetStopTimeout(std::chrono::milliseconds timeout);

 private:
  class Host;

  ZamoTradeObj* owner_;
  // Shared with the worker thread, which co-owns it.
  std::shared_ptr<Host> host_;
  std::mutex lifecycle_mutex_;
  std::unique_ptr<CWorkerThread> worker_;
  std::chrono::milliseconds stop_timeout_ = CWorkerThread::kDefaultStopTimeout;
};
