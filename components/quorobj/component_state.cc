#include "component_state.h"

namespace okapa::quorobj {

ComponentState& ComponentState::Get() {
  static ComponentState state;
  return state;
}

void ComponentState::SetChannel(std::shared_ptr<Channel> channel, const std::string& local_ip) {
  std::shared_ptr<Channel> old;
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

}  // namespace okapa::quorobj
