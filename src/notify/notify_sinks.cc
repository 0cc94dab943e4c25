/*
 * Keeps the event sink and the notify list under one mutex. Each delivery copies the entries'
 * serials under the lock and calls the sinks outside it. BeginCall and EndCall record in calls_
 * which thread is calling which entry, and Remove waits on call_ended_ until no other thread is
 * calling the entry it erased.
 */
#include "notify/notify_sinks.h"

#include <algorithm>

#include "support/log.h"

namespace okapa {

void NotifySinks::SetEventSink(std::shared_ptr<IZamoTradeNotify> sink) {
  std::shared_ptr<IZamoTradeNotify> previous;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    previous.swap(event_sink_);
    event_sink_ = std::move(sink);
  }
  // The previous sink may be released here, outside the lock: its owner may be gone.
}

void NotifySinks::Add(IZamoTradeNotify* sink) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Serials only grow, so each entry, duplicates included, is told apart. next_serial_ is bumped
  // only after push_back succeeds, so a bad_alloc leaves it unchanged.
  notify_sinks_.push_back(Entry{next_serial_, sink});
  ++next_serial_;
}

void NotifySinks::Remove(IZamoTradeNotify* sink) {
  std::unique_lock<std::mutex> lock(mutex_);
  auto it = std::find_if(notify_sinks_.begin(), notify_sinks_.end(),
                         [sink](const Entry& e) { return e.sink == sink; });
  if (it == notify_sinks_.end()) return;
  // The serial is kept because the entry is erased before the wait. Once erased, BeginCall can
  // start no new call on it, so the wait only covers calls already in progress.
  const uint64_t serial = it->serial;
  notify_sinks_.erase(it);
  // A call on this very thread is the caller's own (or one it came from): it cannot be waited
  // for.
  call_ended_.wait(lock, [&] { return !CalledElsewhere(serial); });
}

bool NotifySinks::CalledElsewhere(uint64_t serial) const {
  const std::thread::id me = std::this_thread::get_id();
  return std::any_of(calls_.begin(), calls_.end(),
                     [&](const Call& c) { return c.serial == serial && c.thread != me; });
}

int NotifySinks::Deliver(const CNotifyMsg& msg) {
  try {
    CallAll(msg);
    return 0;
  } catch (...) {
    // A throwing notify sink leaves this thread's call recorded; clearing it here lets a Remove
    // waiting on that entry proceed.
    EndCall();
    g_Log(kLogError).Write(
        "CNotifyCenter::Dispatch() A sink threw on event %d; the sinks after it miss "
        "this message.",
        static_cast<int>(msg.EventId()));
    return 1;
  }
}

void NotifySinks::CallAll(const CNotifyMsg& msg) {
  std::shared_ptr<IZamoTradeNotify> event_sink;
  std::vector<uint64_t> serials;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    event_sink = event_sink_;
    // Callbacks may change the list under our feet: walk the serials present at the start.
    serials.reserve(notify_sinks_.size());
    for (const Entry& e : notify_sinks_) serials.push_back(e.serial);
  }
  if (event_sink) event_sink->OnNotify(msg.EventId(), msg.Text());
  for (uint64_t serial : serials) {
    if (IZamoTradeNotify* sink = BeginCall(serial)) {
      sink->OnNotify(msg.EventId(), msg.Text());
      EndCall();
    }
  }
}

IZamoTradeNotify* NotifySinks::BeginCall(uint64_t serial) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const Entry& e : notify_sinks_) {
    if (e.serial == serial) {
      // A null entry is returned without a Call record, and CallAll skips it, so no EndCall is
      // owed.
      if (e.sink != nullptr) calls_.push_back(Call{serial, std::this_thread::get_id()});
      return e.sink;
    }
  }
  return nullptr;
}

void NotifySinks::EndCall() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::thread::id me = std::this_thread::get_id();
    // Clears every call recorded for this thread, then wakes all waiting Removes so each rechecks
    // its own serial.
    calls_.erase(std::remove_if(calls_.begin(), calls_.end(),
                                [&](const Call& c) { return c.thread == me; }),
                 calls_.end());
  }
  call_ended_.notify_all();
}

}  // namespace okapa
