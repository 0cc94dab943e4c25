#pragma once
// What the component keeps for the whole process: the channel QuorInitData chose, the
// local address it was given, and the trade settings. Thread-safe.

#include <memory>
#include <mutex>
#include <string>

#include "channel.h"
#include "trade_settings.h"

namespace okapa::quorobj {

class ComponentState {
 public:
  static ComponentState& Get();

  void SetChannel(std::shared_ptr<Channel> channel, const std::string& local_ip);
  // The current channel; null before QuorInitData succeeded and after QuorFini.
  std::shared_ptr<Channel> channel() const;
  std::string local_ip() const;
  // Drops the channel and every setting.
  void Reset();

  TradeSettings& settings() { return settings_; }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<Channel> channel_;
  std::string local_ip_;
  TradeSettings settings_;
};

}  // namespace okapa::quorobj
