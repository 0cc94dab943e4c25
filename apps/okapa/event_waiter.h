#pragma once
// A sink for the library's events that lets the tour wait for the asynchronous answer of one
// call: the event whose text carries the call's cookie.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "zamotrade/zamotrade.h"

namespace okapa_cli {

class EventWaiter : public IZamoTradeNotify {
 public:
  // Keeps the texts of events numbered event_id; others are ignored.
  explicit EventWaiter(long event_id) : event_id_(event_id) {}

  // Called on the library's delivery thread.
  int OnNotify(long nEventID, const std::string& sData) override;

  // Waits up to bound for an event whose header names cookie; true with its text.
  bool WaitForCookie(const std::string& cookie, std::chrono::milliseconds bound, std::string* text);

 private:
  // The first kept text whose cookie is cookie; false when none. REQUIRES: mutex_ held.
  bool FindLocked(const std::string& cookie, std::string* text) const;

  const long event_id_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<std::string> texts_;
};

// A sink that keeps what the broker pushes: message-server states (1), pushed order and fill
// reports (100) and change notices (202), for the tour to show between its steps.
class PushRecorder : public IZamoTradeNotify {
 public:
  int OnNotify(long nEventID, const std::string& sData) override;

  // Waits up to bound until a kept text of event_id starts with prefix; true when one did.
  bool WaitFor(long event_id, const std::string& prefix, std::chrono::milliseconds bound);
  // Every text kept since the last call, as "event: text", in arrival order.
  std::vector<std::string> Take();

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<std::pair<long, std::string>> kept_;
};

}  // namespace okapa_cli
