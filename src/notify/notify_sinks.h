#pragma once
// The receivers of the hub's messages: the one event sink and the caller's notify sinks.

#include <cstdint>
#include <mutex>
#include <vector>

#include "notify/msg_queue.h"
#include "zamotrade/zamotrade.h"

namespace okapa {

// Thread-safe. One re-entrant lock guards the sinks and is held for a whole delivery, so a
// registration from another thread waits for the message in hand to be delivered, while a
// sink may register or remove sinks from inside its own callback. The sinks are owned by
// their callers: they are only called, never released.
class NotifySinks {
 public:
  // Replaces the event sink (null clears it).
  void SetEventSink(IZamoTradeNotify* sink);
  // Appends a notify sink; duplicates and null are kept (null is skipped on delivery).
  // Throws std::bad_alloc when the list cannot grow (nothing is added then).
  void Add(IZamoTradeNotify* sink);
  // Removes the first entry equal to sink; nothing when it is absent.
  void Remove(IZamoTradeNotify* sink);

  // Calls the event sink and then every notify sink in registration order with the
  // message. A sink removed by a callback during the delivery is not called after its
  // removal; a sink added during it receives the messages that follow. Returns 0, or 1 when
  // a sink threw: the sinks after it miss this message (and the failure is logged).
  int Deliver(const CNotifyMsg& msg);

 private:
  // Entries carry a serial number, so a delivery can tell an entry that was there when it
  // began from one added since, duplicates included.
  struct Entry {
    uint64_t serial;
    IZamoTradeNotify* sink;
  };

  // The sink of the entry with serial, or null when that entry has been removed.
  IZamoTradeNotify* Registered(uint64_t serial) const;
  void CallAll(const CNotifyMsg& msg);

  std::recursive_mutex mutex_;
  IZamoTradeNotify* event_sink_ = nullptr;
  std::vector<Entry> notify_sinks_;
  uint64_t next_serial_ = 0;
};

}  // namespace okapa
