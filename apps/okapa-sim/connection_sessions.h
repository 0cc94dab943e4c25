#pragma once
// The users logged in on one connection, and what that lets the connection reach: only their
// accounts and their message groups. Every call is checked here before the engine sees it.
// Thread-safe (calls of one connection run on several worker threads).

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "sim/fixture.h"

namespace okapa::simserver {

// What the gate needs to know of a request document.
struct RequestFacts {
  bool parsed = false;  // a Request element with numeric Cmd and SubCmd
  int cmd = 0;
  int sub_cmd = 0;
  std::string user;               // P1: the user of a login or a logout
  std::vector<std::string> aids;  // every account the request names
  std::string api;                // the API of a MIX query
  bool IsLogin() const { return cmd == 1 && sub_cmd == 3; }
  bool IsLogout() const { return cmd == 1 && sub_cmd == 4; }
  bool IsMixQuery(const std::string& name) const { return cmd == 6 && sub_cmd == 5 && api == name; }
};

// Reads the facts of a request document; parsed false when it is not a readable request.
RequestFacts ReadRequestFacts(const std::string& request);
// True when a login's result document grants the session (Code 0 and a session key); false
// for a refusal or a document that is no login's answer.
bool LoginGranted(const std::string& result);

class ConnectionSessions {
 public:
  // fixture outlives the object.
  explicit ConnectionSessions(const sim::Fixture& fixture);

  void Bind(const std::string& uid);
  void Unbind(const std::string& uid);
  bool IsBound(const std::string& uid) const;

  // Empty when the request may reach the engine; otherwise why it may not (for the log and
  // the refused completion).
  std::string CheckRequest(const RequestFacts& request) const;
  // Empty when aid belongs to a user logged in here.
  std::string CheckAccount(const std::string& aid) const;
  // Empty when the group is one of the accounts of a user logged in here.
  std::string CheckGroup(const std::string& msg_id, const std::string& group) const;

 private:
  bool OwnsAccountLocked(const std::string& aid) const;

  const sim::Fixture& fixture_;
  mutable std::mutex mutex_;
  std::set<std::string> users_;
};

}  // namespace okapa::simserver
