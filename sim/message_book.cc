/*
 * Keeps a connection count per MsgID and a set of (MsgID, group) pairs, all under one mutex. Join
 * refuses a server that has no connection, so Connect must come first. Disconnect drops a server's
 * groups only when its count falls to zero.
 */
#include "sim/message_book.h"

namespace okapa::sim {

void MessageBook::Connect(const std::string& msg_id) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++connections_[msg_id];
}

bool MessageBook::Join(const std::string& msg_id, const std::string& group) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (connections_.count(msg_id) == 0) return false;
  // groups_ is a set, so joining the same group twice leaves one entry.
  groups_.emplace(msg_id, group);
  return true;
}

void MessageBook::Leave(const std::string& msg_id, const std::string& group) {
  std::lock_guard<std::mutex> lock(mutex_);
  groups_.erase({msg_id, group});
}

bool MessageBook::Disconnect(const std::string& msg_id) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = connections_.find(msg_id);
  if (it == connections_.end()) return false;
  // Example: two Connects and one Disconnect leave a count of 1, and the groups stay.
  if (--it->second > 0) return true;
  connections_.erase(it);
  for (auto group = groups_.begin(); group != groups_.end();) {
    group = group->first == msg_id ? groups_.erase(group) : std::next(group);
  }
  return true;
}

bool MessageBook::IsConnected(const std::string& msg_id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return connections_.count(msg_id) != 0;
}

bool MessageBook::IsJoined(const std::string& msg_id, const std::string& group) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return groups_.count({msg_id, group}) != 0;
}

}  // namespace okapa::sim
