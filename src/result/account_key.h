#pragma once
// Account keys: the text under which results file an account ("<broker>_<ID>_<type>"), made
// from the account registry of the trade service object. The registry is reached through a
// small interface so results need not know the object that keeps it.

#include <functional>
#include <string>

#include "quorobj_records.h"

namespace okapa {

// The broker code of this library's trade service, first part of every account key.
inline constexpr char kBrokerCode[] = "OKAPA";

// Read access to the registered accounts of every login, in registry order.
class IAccountDirectory {
 public:
  virtual ~IAccountDirectory() = default;
  // Calls visit with each account over all logins, in registry order, until visit answers
  // true. A record is valid only during its visit: the directory keeps logins and logouts
  // out until the walk ends, so visit must not log in or out itself.
  virtual void VisitAccounts(const std::function<bool(const AccInfo&)>& visit) = 0;
};

// Registers the directory MakeAccountKey reads (null: none). The trade service object sets
// itself once it exists and clears the registration before it is destroyed. Thread-safe
// with respect to MakeAccountKey; the directory must outlive its registration.
void SetAccountDirectory(IAccountDirectory* directory);

}  // namespace okapa

// The key of the first registered account whose ID equals aid ignoring ASCII letter case and
// whose Type equals type (any type when type is -1): "%s_%s_%d" of the broker code, the
// account's ID as registered, and its Type. aid unchanged when no account matches or no
// directory is registered; empty for a null aid.
std::string MakeAccountKey(const char* aid, int type);
