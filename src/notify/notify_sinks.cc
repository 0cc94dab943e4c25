#include "notify/notify_sinks.h"

#include <algorithm>

#include "support/log.h"

namespace okapa {

void NotifySinks::SetEventSink(IZamoTradeNotify* sink) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  event_sink_ = sink;
}

void NotifySinks::Add(IZamoTradeNotify* sink) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  notify_sinks_.push_back(Entry{next_serial_, sink});
  ++next_serial_;
}

void NotifySinks::Remove(IZamoTradeNotify* sink) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  auto it = std::find_if(notify_sinks_.begin(), notify_sinks_.end(),
                         [sink](const Entry& e) { return e.sink == sink; });
  if (it != notify_sinks_.end()) notify_sinks_.erase(it);
}

int NotifySinks::Deliver(const CNotifyMsg& msg) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  try {
    CallAll(msg);
    return 0;
  } catch (...) {
    g_Log(kLogError).Write(
        "CNotifyCenter::Dispatch() A sink threw on event %d; the sinks after it miss "
        "this message.",
        static_cast<int>(msg.EventId()));
    return 1;
  }
}

void NotifySinks::CallAll(const CNotifyMsg& msg) {
  if (event_sink_) event_sink_->OnNotify(msg.EventId(), msg.Text());
  // Callbacks may change the list under our feet: walk the serials present at the start.
  std::vector<uint64_t> serials;
  serials.reserve(notify_sinks_.size());
  for (const Entry& e : notify_sinks_) serials.push_back(e.serial);
  for (uint64_t serial : serials) {
    if (IZamoTradeNotify* sink = Registered(serial)) sink->OnNotify(msg.EventId(), msg.Text());
  }
}

IZamoTradeNotify* NotifySinks::Registered(uint64_t serial) const {
  for (const Entry& e : notify_sinks_) {
    if (e.serial == serial) return e.sink;
  }
  return nullptr;
}

}  // namespace okapa
