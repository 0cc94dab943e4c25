/*
 * Two event sinks that collect texts on the library's delivery thread and let another thread block
 * until a wanted one arrives. Each guards its kept texts with a mutex and wakes waiters through a
 * condition variable after every kept event. Waiters check the whole list again under the lock, so
 * an event that arrived before the wait began still counts.
 */
#include "okapa/event_waiter.h"

#include "okapa/output_text.h"

namespace okapa_cli {

int EventWaiter::OnNotify(long nEventID, const std::string& sData) {
  // Events of other numbers return before taking the lock, so they neither grow texts_ nor wake a
  // waiter.
  if (nEventID != event_id_) return 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    texts_.push_back(sData);
  }
  // Notifies after the lock is released, so a woken waiter does not block at once on mutex_.
  arrived_.notify_all();
  return 0;
}

bool EventWaiter::WaitForCookie(const std::string& cookie, std::chrono::milliseconds bound,
                                std::string* text) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate form of wait_for checks before sleeping and after each wake-up, so spurious
  // wake-ups are absorbed; it returns false only when bound elapses with no match.
  return arrived_.wait_for(lock, bound, [&] { return FindLocked(cookie, text); });
}

bool EventWaiter::FindLocked(const std::string& cookie, std::string* text) const {
  for (const std::string& candidate : texts_) {
    DecodedOutput decoded;
    std::string error;
    // Decoding as escaped compares the cookie in its plain form; a text that fails to decode is
    // skipped, not reported.
    if (DecodeOutput(candidate, Escaping::kEscaped, &decoded, &error) &&
        decoded.HeaderValue("cookie") == cookie) {
      *text = candidate;
      return true;
    }
  }
  return false;
}

int PushRecorder::OnNotify(long nEventID, const std::string& sData) {
  if (nEventID != 1 && nEventID != 100 && nEventID != 202) return 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    kept_.emplace_back(nEventID, sData);
  }
  arrived_.notify_all();
  return 0;
}

bool PushRecorder::WaitFor(long event_id, const std::string& prefix,
                           std::chrono::milliseconds bound) {
  std::unique_lock<std::mutex> lock(mutex_);
  return arrived_.wait_for(lock, bound, [&] {
    for (const auto& event : kept_) {
      // Comparing prefix.size() characters matches texts that start with prefix; an empty prefix
      // matches any text of that event number.
      if (event.first == event_id && event.second.compare(0, prefix.size(), prefix) == 0) {
        return true;
      }
    }
    return false;
  });
}

std::vector<std::string> PushRecorder::Take() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> texts;
  // Take empties kept_, so texts already shown are not shown again; event 100 with text "<F0=..."
  // becomes "100: <F0=...".
  for (const auto& event : kept_) texts.push_back(std::to_string(event.first) + ": " + event.second);
  kept_.clear();
  return texts;
}

}  // namespace okapa_cli
