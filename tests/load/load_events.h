#pragma once
// What the load test hears from the library: asynchronous results by cookie, pushed reports
// and change notices by order, and a marker event that tells that every event posted before
// it has been delivered. Indexed as they arrive, since a load run delivers far more events
// than a test can rescan on each wait. Every wait is bounded.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "api/api_test_support.h"
#include "zamotrade/zamotrade.h"

namespace okapa_load {

// The header of an answer or an event text ("<rc=1|cookie=7|count=2>...") and its records
// ("<F0=..|F1=..>" groups); raw text after them (a MIX answer's document) is left alone.
struct Answer {
  okapa_test::Record header;
  std::vector<okapa_test::Record> records;

  std::string Get(const std::string& key) const;
};
Answer ParseAnswer(const std::string& text);

// Event ids the library delivers and the marker this test posts.
constexpr long kEventStatus = 1;
constexpr long kEventPush = 100;
constexpr long kEventOrderResult = 101;
constexpr long kEventQueryResult = 102;
constexpr long kEventMixResult = 103;
constexpr long kEventChange = 202;
constexpr long kEventMarker = 9999;

// The pushes of one order (account and order no) as the library delivered them.
struct OrderPushes {
  int reports = 0;        // instant reports, one per order event
  int fill_messages = 0;  // message data, one per leg of each fill
  int order_notices = 0;  // change notices of the order itself (ChangeType 1)
};

class LoadEvents : public IZamoTradeNotify {
 public:
  explicit LoadEvents(std::chrono::seconds bound) : bound_(bound) {}

  int OnNotify(long nEventID, const std::string& sData) override;

  // Takes the oldest unclaimed result of cookie, waiting for it within the bound. False when
  // none came; *id is the event it came as.
  bool TakeResult(const std::string& cookie, long* id, std::string* text);
  // Results delivered and not taken by any call; each is a duplicate or a stray.
  size_t UnclaimedResults();
  size_t ResultsDelivered();

  // The pushes heard so far: reports, fill messages and change notices by order, and by
  // account the notices of new orders (ChangeType 2) and of account changes after fills
  // (ChangeType 0).
  struct Heard {
    std::map<std::string, OrderPushes> by_order;  // by OrderKey
    std::map<std::string, int> list_notices;
    std::map<std::string, int> account_notices;
  };
  // Waits, within the bound, until check holds for what was heard; it runs under the
  // recorder's lock.
  bool WaitForPushes(const std::function<bool(const Heard& heard)>& check);
  Heard Snapshot();
  // Key of an order in the push index.
  static std::string OrderKey(const std::string& aid, const std::string& order_no) {
    return aid + "/" + order_no;
  }

  // Posts a marker through the library's hub and waits until it is delivered: whatever was
  // posted before it has then been delivered too.
  bool Drain(const std::function<void(long id, const std::string& text)>& post);

 private:
  bool WaitLocked(std::unique_lock<std::mutex>& lock, const std::function<bool()>& ready);
  void IndexPush(const std::string& text);
  void IndexChange(const std::string& text);

  const std::chrono::seconds bound_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::map<std::string, std::deque<std::pair<long, std::string>>> results_;  // by cookie
  size_t delivered_results_ = 0;
  Heard heard_;
  int markers_ = 0;
};

}  // namespace okapa_load
