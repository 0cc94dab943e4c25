#pragma once
// Which message servers the simulated broker's clients are connected to and which message
// groups they joined: the addressees of pushed data. Thread-safe.

#include <map>
#include <mutex>
#include <set>
#include <string>

namespace okapa::sim {

class MessageBook {
 public:
  // One more connection to msg_id (several accounts may share a server).
  void Connect(const std::string& msg_id);
  // Joins group on msg_id; false when msg_id is not connected.
  bool Join(const std::string& msg_id, const std::string& group);
  // Leaves group; leaving a group never joined is harmless.
  void Leave(const std::string& msg_id, const std::string& group);
  // One connection fewer; the last one also drops the server's groups. False when msg_id
  // was not connected.
  bool Disconnect(const std::string& msg_id);

  bool IsConnected(const std::string& msg_id) const;
  bool IsJoined(const std::string& msg_id, const std::string& group) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, int> connections_;                // MsgID -> users
  std::set<std::pair<std::string, std::string>> groups_;  // (MsgID, group)
};

}  // namespace okapa::sim
