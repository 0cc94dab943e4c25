#include "okapa/event_waiter.h"

#include "okapa/output_text.h"

namespace okapa_cli {

int EventWaiter::OnNotify(long nEventID, const std::string& sData) {
  if (nEventID != event_id_) return 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    texts_.push_back(sData);
  }
  arrived_.notify_all();
  return 0;
}

bool EventWaiter::WaitForCookie(const std::string& cookie, std::chrono::milliseconds bound,
                                std::string* text) {
  std::unique_lock<std::mutex> lock(mutex_);
  return arrived_.wait_for(lock, bound, [&] { return FindLocked(cookie, text); });
}

bool EventWaiter::FindLocked(const std::string& cookie, std::string* text) const {
  for (const std::string& candidate : texts_) {
    DecodedOutput decoded;
    std::string error;
    if (DecodeOutput(candidate, Escaping::kEscaped, &decoded, &error) &&
        decoded.HeaderValue("cookie") == cookie) {
      *text = candidate;
      return true;
    }
  }
  return false;
}

}  // namespace okapa_cli
