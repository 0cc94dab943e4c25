/*
 * Reads from a request's XML the facts the gate needs, tells whether a login's answer granted a
 * session, and keeps the set of users bound on one connection. Bind and Unbind change that set
 * under a mutex. CheckRequest, CheckAccount and CheckGroup take the same mutex and look up each
 * bound user in the fixture to match accounts or message groups. Each check returns empty text to
 * admit a request, or the reason to refuse it.
 */
#include "connection_sessions.h"

#include <cerrno>
#include <cstdlib>

#include "platform/xml.h"

namespace okapa::simserver {

namespace {

constexpr char kNoSession[] = "no user is logged in on this connection";

bool ReadInt(const platform::XmlNode& node, const char* name, int* value) {
  std::string text;
  // Empty text is refused here because strtol would consume nothing and leave end on the
  // terminator, so the check below would accept it as 0.
  if (!node.GetAttribute(name, &text) || text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const long parsed = std::strtol(text.c_str(), &end, 10);
  // A trailing character, as in "3x", leaves end on 'x' and fails; errno catches a value beyond
  // long's range.
  if (*end != '\0' || errno != 0) return false;
  *value = static_cast<int>(parsed);
  return true;
}

// The group an account's pushes go to: its MsgKey, or its AID when it has none.
std::string GroupOf(const sim::Account& account) {
  return account.msg.group.empty() ? account.id : account.msg.group;
}

}  // namespace

RequestFacts ReadRequestFacts(const std::string& request) {
  RequestFacts facts;
  platform::XmlNode root;
  // On any failure here, facts keep parsed false and an empty aids list.
  if (!platform::ParseXml(request, &root).ok() || root.Name() != "Request") return facts;
  if (!ReadInt(root, "Cmd", &facts.cmd) || !ReadInt(root, "SubCmd", &facts.sub_cmd)) {
    return facts;
  }
  facts.parsed = true;
  root.SelectSingle("Parameters/P1").GetText(&facts.user);
  root.GetAttribute("API", &facts.api);
  // Accounts are named in AccountsArray elements, at the top or inside each order block; an
  // order block without one names its account in P0 of its first parameter set.
  const platform::XmlNodeList ids = root.SelectAll(".//TradeID");
  for (size_t i = 0; i < ids.Length(); ++i) {
    std::string aid;
    ids.Item(i).GetText(&aid);
    facts.aids.push_back(aid);
  }
  const platform::XmlNodeList blocks = root.SelectAll("OrderBlockArray/OrderBlock");
  for (size_t b = 0; b < blocks.Length(); ++b) {
    const platform::XmlNode block = blocks.Item(b);
    // A block whose account the TradeID search already took is skipped; only a block without one
    // falls back to P0, and an empty P0 adds nothing.
    if (block.SelectSingle("AccountsArray/Account/TradeID")) continue;
    std::string aid;
    if (block.SelectSingle("ParametersArray/Parameters/P0").GetText(&aid) && !aid.empty()) {
      facts.aids.push_back(aid);
    }
  }
  return facts;
}

bool LoginGranted(const std::string& result) {
  platform::XmlNode root;
  if (!platform::ParseXml(result, &root).ok()) return false;
  const platform::XmlNode data = root.SelectSingle("Data/Info/Data");
  std::string code, key;
  return data.GetAttribute("Code", &code) && code == "0" &&
         data.SelectSingle("SessionKey").GetText(&key) && !key.empty();
}

ConnectionSessions::ConnectionSessions(const sim::Fixture& fixture) : fixture_(fixture) {}

void ConnectionSessions::Bind(const std::string& uid) {
  std::lock_guard<std::mutex> lock(mutex_);
  users_.insert(uid);
}

void ConnectionSessions::Unbind(const std::string& uid) {
  std::lock_guard<std::mutex> lock(mutex_);
  users_.erase(uid);
}

bool ConnectionSessions::IsBound(const std::string& uid) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return users_.count(uid) != 0;
}

// The caller holds mutex_; a bound user missing from the fixture owns no account.
bool ConnectionSessions::OwnsAccountLocked(const std::string& aid) const {
  for (const std::string& uid : users_) {
    const sim::User* user = fixture_.FindUser(uid);
    if (user == nullptr) continue;
    for (const sim::Account& owned : user->accounts) {
      if (owned.id == aid) return true;
    }
  }
  return false;
}

std::string ConnectionSessions::CheckRequest(const RequestFacts& request) const {
  // A login passes with no user bound, because it is how a connection gets its first one.
  if (request.parsed && request.IsLogin()) return std::string();
  std::lock_guard<std::mutex> lock(mutex_);
  if (users_.empty()) return kNoSession;
  // Example: with only u1 bound, a logout whose P1 is u2 is refused.
  if (request.IsLogout() && users_.count(request.user) == 0) {
    return "a logout of user " + request.user + ", who is not logged in on this connection";
  }
  for (const std::string& aid : request.aids) {
    if (!OwnsAccountLocked(aid)) {
      return "account " + aid + " belongs to no user logged in on this connection";
    }
  }
  return std::string();
}

std::string ConnectionSessions::CheckAccount(const std::string& aid) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (users_.empty()) return kNoSession;
  if (OwnsAccountLocked(aid)) return std::string();
  return "account " + aid + " belongs to no user logged in on this connection";
}

std::string ConnectionSessions::CheckGroup(const std::string& msg_id,
                                           const std::string& group) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (users_.empty()) return kNoSession;
  for (const std::string& uid : users_) {
    const sim::User* user = fixture_.FindUser(uid);
    if (user == nullptr) continue;
    for (const sim::Account& account : user->accounts) {
      // Example: account A7 with an empty MsgKey group matches group A7 of its message server.
      if (account.msg.id == msg_id && GroupOf(account) == group) return std::string();
    }
  }
  return "group " + group + " of message server " + msg_id +
         " belongs to no user logged in on this connection";
}

}  // namespace okapa::simserver
