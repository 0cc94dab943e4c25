// The trade service object's message-server subscription: each account of a login that has
// a message server is connected to it and joined to its group through the transport.

#include <cstring>

#include "core/ts_object.h"
#include "notify/msg_records.h"
#include "quorobj.h"

namespace {

std::string Field(const char* text, size_t size) { return std::string(text, strnlen(text, size)); }

std::string MsgIdOf(const AccInfo& account) { return Field(account.MsgID, sizeof account.MsgID); }

std::string GroupOf(const AccInfo& account) {
  std::string group = Field(account.MsgKey, sizeof account.MsgKey);
  return group.empty() ? Field(account.ID, sizeof account.ID) : group;
}

}  // namespace

// Connecting and disconnecting hold the registry's lock throughout (they are serialised with
// logins), and the maps' own lock only between transport calls: the transport's callback
// threads read the maps under that lock alone, so no callback ever waits for a login.
int CTSObject::MsgConnect(const char* uid) {
  std::lock_guard<std::recursive_mutex> lock(accounts_lock_);
  if (accounts_.empty()) return 1;
  const std::vector<AccountRef> accounts = AccountsOf(uid);
  for (const AccountRef& account : accounts) {
    const std::string msg_id = MsgIdOf(*account);
    if (msg_id.empty()) continue;
    {
      std::lock_guard<std::mutex> maps(msg_lock_);
      std::unique_ptr<MsgServerRec>& server = msg_servers_[msg_id];
      if (!server) {
        server = std::make_unique<MsgServerRec>();
        server->service = service_;
        server->msg_id = msg_id;
        server->ip = Field(account->MsgIP, sizeof account->MsgIP);
        server->port = account->MsgPort;
        server->name = Field(account->MsgName, sizeof account->MsgName);
        server->acc_type = account->Type;
      }
    }
    // Once per account, also when several accounts share a server: the transport counts.
    QuorMsgConnect(account->Type, account->MsgID, account->MsgIP, account->MsgPort, 0,
                   account->UID, account->Key, account->Password, service_.c_str(), 1,
                   account->MsgHTTPIP);
    std::lock_guard<std::mutex> maps(msg_lock_);
    ++msg_servers_[msg_id]->users;
  }
  for (const AccountRef& account : accounts) {
    const std::string msg_id = MsgIdOf(*account);
    if (msg_id.empty()) continue;
    const std::string group = GroupOf(*account);
    {
      std::lock_guard<std::mutex> maps(msg_lock_);
      std::unique_ptr<MsgGroupRec>& record = msg_groups_[msg_id + group];
      if (record) continue;
      record = std::make_unique<MsgGroupRec>();
      record->acc_type = account->Type;
      record->msg_id = msg_id;
      record->group = group;
      record->aid = Field(account->ID, sizeof account->ID);
    }
    QuorAddMsg(msg_id.c_str(), group.c_str(), 1);
  }
  return 1;
}

void CTSObject::MsgDisconnect(const char* uid) {
  std::lock_guard<std::recursive_mutex> lock(accounts_lock_);
  const std::vector<AccountRef> accounts = AccountsOf(uid);
  for (const AccountRef& account : accounts) {
    const std::string msg_id = MsgIdOf(*account);
    if (msg_id.empty()) continue;
    const std::string group = GroupOf(*account);
    {
      std::lock_guard<std::mutex> maps(msg_lock_);
      msg_groups_.erase(msg_id + group);
    }
    QuorRemoveMsg(msg_id.c_str(), group.c_str());
  }
  for (const AccountRef& account : accounts) {
    const std::string msg_id = MsgIdOf(*account);
    if (msg_id.empty()) continue;
    {
      std::lock_guard<std::mutex> maps(msg_lock_);
      auto server = msg_servers_.find(msg_id);
      if (server == msg_servers_.end()) continue;
      if (--server->second->users < 1) msg_servers_.erase(server);
    }
    QuorMsgDisconnect(msg_id.c_str(), 1);
  }
}

const MsgServerRec* CTSObject::FindMsgServer(const std::string& msg_id) {
  std::lock_guard<std::mutex> maps(msg_lock_);
  auto it = msg_servers_.find(msg_id);
  return it == msg_servers_.end() ? nullptr : it->second.get();
}

const MsgGroupRec* CTSObject::FindMsgGroup(const std::string& msg_id, const std::string& group) {
  std::lock_guard<std::mutex> maps(msg_lock_);
  auto it = msg_groups_.find(msg_id + group);
  return it == msg_groups_.end() ? nullptr : it->second.get();
}

void CTSObject::DeleteMsgRecords() {
  std::lock_guard<std::mutex> maps(msg_lock_);
  msg_groups_.clear();
  msg_servers_.clear();
}
