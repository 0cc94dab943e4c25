#pragma once
// What the component keeps for the whole process: the channel QuorInitData chose, the
// local address it was given, the trade settings, and the transport objects the channel's
// pushes go to. Thread-safe.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "channel.h"
#include "trade_settings.h"

namespace okapa::quorobj {

class QuorSession;

class ComponentState {
 public:
  static ComponentState& Get();

  void SetChannel(std::shared_ptr<Channel> channel, const std::string& local_ip);
  // The current channel; null before QuorInitData succeeded and after QuorFini.
  std::shared_ptr<Channel> channel() const;
  std::string local_ip() const;
  // Drops the channel and every setting.
  void Reset();
  // From now on every push of the channel also reaches session's sinks, until the session
  // is gone (it is held weakly).
  void AddPushTarget(const std::shared_ptr<QuorSession>& session);

  TradeSettings& settings() { return settings_; }

 private:
  // Runs on the channel's thread: hands push to every live session.
  void DeliverPush(const Push& push);

  mutable std::mutex mutex_;
  std::shared_ptr<Channel> channel_;
  std::string local_ip_;
  TradeSettings settings_;
  std::vector<std::weak_ptr<QuorSession>> push_targets_;
};

}  // namespace okapa::quorobj
