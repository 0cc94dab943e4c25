#pragma once
// The trade service object's bookkeeping of message servers in use and the message groups
// joined on them.

#include <string>

// One message server, keyed by its MsgID; lives while at least one account uses it.
struct MsgServerRec {
  std::string service;
  std::string msg_id;
  std::string ip;
  int port = 0;
  std::string name;
  int acc_type = 0;   // Type of the account that caused the record
  int flag = 0;       // the connect call's fifth argument
  int connected = 0;  // set by the server status callback
  int last_status = 0;
  int users = 0;      // accounts connected through this server
};

// One joined group, keyed by MsgID followed directly by the group.
struct MsgGroupRec {
  int acc_type = 0;
  std::string msg_id;
  std::string group;  // the account's MsgKey, or its AID when that is empty
  std::string reserved;
  std::string aid;
  int flag = 1;
};
