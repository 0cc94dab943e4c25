#pragma once
// The receivers of the hub's messages: the one event sink and the caller's notify sinks.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "notify/msg_queue.h"
#include "zamotrade/zamotrade.h"

namespace okapa {

// Thread-safe. The lock guards the list only and is never held while a sink is called, so a
// sink may do anything from its callback, shut-down and registration from other threads
// included, without the delivery thread holding up the rest of the library.
//
// What removal promises instead: once RemoveNotify returns on a thread other than the
// delivery thread, that sink is not called again (it waits for a call to that sink in
// progress), so its owner may destroy it. The event sink is shared: a delivery in progress
// keeps it alive, and clearing it never waits.
class NotifySinks {
 public:
  // Replaces the event sink (null clears it). Never waits for a delivery.
  void SetEventSink(std::shared_ptr<IZamoTradeNotify> sink);
  // Appends a notify sink; duplicates and null are kept (null is skipped on delivery).
  // Throws std::bad_alloc when the list cannot grow (nothing is added then).
  void Add(IZamoTradeNotify* sink);
  // Removes the first entry equal to sink; nothing when it is absent. Waits while that entry's
  // sink is being called, unless the caller is the delivery thread itself.
  void Remove(IZamoTradeNotify* sink);

  // Calls the event sink and then every notify sink in registration order with the
  // message. A sink removed during the delivery is not called after its removal; a sink
  // added during it receives the messages that follow. Returns 0, or 1 when a sink threw:
  // the sinks after it miss this message (and the failure is logged).
  int Deliver(const CNotifyMsg& msg);

 private:
  // Entries carry a serial number, so a delivery can tell an entry that was there when it
  // began from one added since, duplicates included.
  struct Entry {
    uint64_t serial;
    IZamoTradeNotify* sink;
  };
  // A notify sink being called, and by which thread. Usually one at most; a worker left
  // running after a stop that timed out may still be calling beside the next one.
  struct Call {
    uint64_t serial;
    std::thread::id thread;
  };

  void CallAll(const CNotifyMsg& msg);
  // Notes the entry with serial as being called by this thread and answers its sink; null when
  // that entry has been removed.
  IZamoTradeNotify* BeginCall(uint64_t serial);
  // Ends this thread's call in progress, if any.
  void EndCall();
  // Whether another thread than this one is calling the entry with serial.
  bool CalledElsewhere(uint64_t serial) const;

  std::mutex mutex_;
  std::condition_variable call_ended_;
  std::shared_ptr<IZamoTradeNotify> event_sink_;
  std::vector<Entry> notify_sinks_;
  uint64_t next_serial_ = 0;
  std::vector<Call> calls_;
};

}  // namespace okapa
