/*
 * Parses the library's answer and event texts into a header and field records, and records what
 * the library delivers under one mutex. OnNotify files results by cookie, counts pushes and change
 * notices by order and account, counts markers, then wakes every waiter. TakeResult, WaitForPushes
 * and Drain all wait on that condition variable, each for at most the bound. Drain works because
 * the marker count only grows: it reads the count, posts a marker and waits for the count to pass
 * what it read.
 */
#include "load/load_events.h"

#include <utility>

namespace okapa_load {

namespace {

// The fields of one "<a=b|c=d>" group, without its brackets.
okapa_test::Record Fields(const std::string& group) {
  okapa_test::Record fields;
  size_t begin = 0;
  while (begin < group.size()) {
    // Each '|'-separated segment is one field. A segment with no '=' before its '|' is dropped,
    // and a repeated key keeps its last value: "a=1|b|a=2" gives only a→2.
    size_t end = group.find('|', begin);
    if (end == std::string::npos) end = group.size();
    const size_t eq = group.find('=', begin);
    // The '=' found may belong to a later segment, so it counts only when it lies before this
    // segment's end.
    if (eq != std::string::npos && eq < end) {
      fields[group.substr(begin, eq - begin)] = group.substr(eq + 1, end - eq - 1);
    }
    begin = end + 1;
  }
  return fields;
}

bool IsFieldGroup(const std::string& group) {
  // A record group starts with 'F' and a digit, as in "F0=..."; a header key such as "rc" does
  // not.
  return group.size() > 1 && group[0] == 'F' && group[1] >= '0' && group[1] <= '9';
}

}  // namespace

std::string Answer::Get(const std::string& key) const {
  auto it = header.find(key);
  return it == header.end() ? std::string() : it->second;
}

Answer ParseAnswer(const std::string& text) {
  Answer answer;
  size_t at = 0;
  bool first = true;
  // Parsing stops at the first character that is not '<', or at a group with no closing '>'.
  while (at < text.size() && text[at] == '<') {
    const size_t end = text.find('>', at);
    if (end == std::string::npos) break;
    const std::string group = text.substr(at + 1, end - at - 1);
    if (IsFieldGroup(group)) {
      answer.records.push_back(Fields(group));
    } else if (first) {
      answer.header = Fields(group);
    } else {
      break;  // a raw document follows
    }
    first = false;
    at = end + 1;
  }
  return answer;
}

int LoadEvents::OnNotify(long nEventID, const std::string& sData) {
  std::lock_guard<std::mutex> lock(mutex_);
  switch (nEventID) {
    case kEventOrderResult:
    case kEventQueryResult:
    case kEventMixResult:
      // The text is parsed only for its cookie; the whole text is queued so that TakeResult can
      // return it unchanged.
      results_[ParseAnswer(sData).Get("cookie")].emplace_back(nEventID, sData);
      ++delivered_results_;
      break;
    case kEventPush:
      IndexPush(sData);
      break;
    case kEventChange:
      IndexChange(sData);
      break;
    case kEventMarker:
      ++markers_;
      break;
    default:
      break;
  }
  // Waiters are woken after every event, even an ignored id, so each one rechecks its condition.
  cv_.notify_all();
  return 0;
}

// Instant reports and fill messages share the event and the kind: an instant report carries
// its market's mark where a fill message has an empty field.
void LoadEvents::IndexPush(const std::string& text) {
  const Answer parsed = ParseAnswer(text);
  // Only the first record of a push is indexed.
  if (parsed.records.empty()) return;
  okapa_test::Record r = parsed.records.front();
  // r is a copy, so operator[] fills a missing field with an empty value instead of failing.
  const std::string& kind = r["F1"];
  bool instant = false;
  std::string order_no;
  if (kind == "03") {
    instant = r["F20"] == "S";
    order_no = r["F5"];
  } else if (kind == "06") {
    instant = r["F21"].compare(0, 3, "HKD") == 0;
    order_no = r["F5"];
  } else if (kind == "04") {
    instant = r["F22"] == "F";
    order_no = r["F6"];
  } else {
    return;
  }
  OrderPushes& pushes = heard_.by_order[OrderKey(r["F0"], order_no)];
  ++(instant ? pushes.reports : pushes.fill_messages);
}

void LoadEvents::IndexChange(const std::string& text) {
  const Answer notice = ParseAnswer(text);
  const std::string type = notice.Get("ChangeType");
  const std::string aid = notice.Get("AID");
  // Any other ChangeType is ignored.
  if (type == "1") ++heard_.by_order[OrderKey(aid, notice.Get("OrderNo"))].order_notices;
  if (type == "2") ++heard_.list_notices[aid];
  if (type == "0") ++heard_.account_notices[aid];
}

bool LoadEvents::WaitLocked(std::unique_lock<std::mutex>& lock,
                            const std::function<bool()>& ready) {
  // With a predicate, wait_for returns the predicate's last value, so this is false only when the
  // bound ran out before ready held.
  return cv_.wait_for(lock, bound_, ready);
}

bool LoadEvents::TakeResult(const std::string& cookie, long* id, std::string* text) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!WaitLocked(lock, [&] {
        auto it = results_.find(cookie);
        return it != results_.end() && !it->second.empty();
      })) {
    return false;
  }
  // The predicate has just shown that this queue exists and is not empty.
  auto& queue = results_[cookie];
  *id = queue.front().first;
  *text = std::move(queue.front().second);
  queue.pop_front();
  return true;
}

size_t LoadEvents::UnclaimedResults() {
  std::lock_guard<std::mutex> lock(mutex_);
  size_t left = 0;
  for (const auto& entry : results_) left += entry.second.size();
  return left;
}

size_t LoadEvents::ResultsDelivered() {
  std::lock_guard<std::mutex> lock(mutex_);
  return delivered_results_;
}

bool LoadEvents::WaitForPushes(const std::function<bool(const Heard& heard)>& check) {
  std::unique_lock<std::mutex> lock(mutex_);
  return WaitLocked(lock, [&] { return check(heard_); });
}

LoadEvents::Heard LoadEvents::Snapshot() {
  std::lock_guard<std::mutex> lock(mutex_);
  return heard_;
}

bool LoadEvents::Drain(const std::function<void(long id, const std::string& text)>& post) {
  int before = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The count is read before the marker is posted, so a marker that is delivered at once still
    // raises it above before.
    before = markers_;
  }
  post(kEventMarker, "drained");
  std::unique_lock<std::mutex> lock(mutex_);
  return WaitLocked(lock, [&] { return markers_ > before; });
}

}  // namespace okapa_load
