#include "component_state.h"

#include "quor_session.h"

namespace okapa::quorobj {

ComponentState& ComponentState::Get() {
  // Never destroyed: the channel's threads keep delivering pushes and results while a
  // process exits without QuorFini, and must find the state and its channel alive. A union
  // member is not destroyed with its union; the process's end reclaims it.
  union Storage {
    ComponentState state;
    Storage() : state() {}
    ~Storage() {}
  };
  static Storage storage;
  return storage.state;
}

void ComponentState::SetChannel(std::shared_ptr<Channel> channel, const std::string& local_ip) {
  std::shared_ptr<Channel> old;
  // The state is the process's and outlives every channel.
  if (channel) channel->SetPushHandler([this](const Push& push) { DeliverPush(push); });
  std::lock_guard<std::mutex> lock(mutex_);
  old = std::move(channel_);
  channel_ = std::move(channel);
  local_ip_ = local_ip.empty() ? "127.0.0.1" : local_ip;
}

std::shared_ptr<Channel> ComponentState::channel() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return channel_;
}

std::string ComponentState::local_ip() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return local_ip_;
}

void ComponentState::Reset() {
  std::shared_ptr<Channel> old;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    old = std::move(channel_);
    local_ip_.clear();
  }
  settings_.Clear();
  // old goes here, outside the lock: stopping its thread may wait for a running job.
}

void ComponentState::AddPushTarget(const std::shared_ptr<QuorSession>& session) {
  std::lock_guard<std::mutex> lock(mutex_);
  push_targets_.push_back(session);
}

void ComponentState::DeliverPush(const Push& push) {
  std::vector<std::shared_ptr<QuorSession>> targets;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto kept = push_targets_.begin();
    for (const std::weak_ptr<QuorSession>& weak : push_targets_) {
      if (std::shared_ptr<QuorSession> session = weak.lock()) {
        targets.push_back(std::move(session));
        *kept++ = weak;
      }
    }
    push_targets_.erase(kept, push_targets_.end());
  }
  // Outside the lock: a sink may start or stop transport objects.
  for (const std::shared_ptr<QuorSession>& session : targets) session->DeliverPush(push);
}

}  // namespace okapa::quorobj
