#pragma once
// Account keys: the text under which results file an account ("<broker>_<ID>_<type>"), made
// from the account registry of the trade service object. The registry is reached through a
// small interface so results need not know the object that keeps it.

#include <string>

#include "quorobj_records.h"

namespace okapa {

// The broker code of this library's trade service, first part of every account key.
inline constexpr char kBrokerCode[] = "OKAPA";

// Read access to the registered accounts of every login, in registry order.
// REQUIRES: the registry is not changed while a call reads it (no login or logout runs
// during other calls on the same trade service object).
class IAccountDirectory {
 public:
  virtual ~IAccountDirectory() = default;
  // The number of accounts over all logins.
  virtual int GetAccountCount() = 0;
  // Account index over all logins, or null when index is outside 0...count-1.
  virtual const AccInfo* GetAccountAt(int index) = 0;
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
