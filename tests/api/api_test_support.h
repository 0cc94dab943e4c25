#pragma once
// What the export tests share: reading an answer's header, and a sink that a test waits on.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "zamotrade/zamotrade.h"

namespace okapa_test {

// A header value of an answer ("rc", "err", "cookie", ...); "" when absent.
inline std::string Header(const std::string& answer, const std::string& key) {
  std::smatch match;
  const std::regex pattern("^<[^>]*?\\b" + key + "=([^|>]*)");
  return std::regex_search(answer, match, pattern) ? match[1].str() : std::string();
}

// Collects the texts of one event id, for a test to wait on (each wait bounded).
class EventRecorder : public IZamoTradeNotify {
 public:
  explicit EventRecorder(long id) : id_(id) {}
  int OnNotify(long nEventID, const std::string& sData) override {
    if (nEventID != id_) return 0;
    std::lock_guard<std::mutex> lock(mutex_);
    texts_.push_back(sData);
    cv_.notify_all();
    return 0;
  }
  // The first text whose cookie is cookie; "" when none came within the bound.
  std::string WaitForCookie(const std::string& cookie) {
    std::unique_lock<std::mutex> lock(mutex_);
    std::string found;
    cv_.wait_for(lock, kWaitBound, [&] {
      for (const std::string& text : texts_) {
        if (Header(text, "cookie") == cookie) found = text;
      }
      return !found.empty();
    });
    return found;
  }
  // The texts so far once there are at least n (fewer after the bound).
  std::vector<std::string> WaitFor(size_t n) {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait_for(lock, kWaitBound, [&] { return texts_.size() >= n; });
    return texts_;
  }

 private:
  static constexpr std::chrono::seconds kWaitBound{20};
  const long id_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> texts_;
};

}  // namespace okapa_test
