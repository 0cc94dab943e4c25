#pragma once
// The accounts and certificates a login handed to one transport object. Records are kept as
// copies: the caller's records may go away after the call. Thread-safe.

#include <map>
#include <mutex>
#include <string>

#include "quorobj_records.h"

namespace okapa::quorobj {

class AccountBook {
 public:
  // Keeps a copy of account under its ID, replacing an earlier one.
  void AddAccount(const AccInfo& account);
  // Forgets the account with account's ID; false when there was none.
  bool ClearAccount(const AccInfo& account);
  // Keeps a copy of ca as the certificate of its Type, replacing an earlier one.
  void AddCA(const CAInfo& ca);
  // Copies the certificate of type into *ca; false when there is none.
  bool FindCA(int type, CAInfo* ca) const;
  size_t AccountCount() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, AccInfo> accounts_;
  std::map<int, CAInfo> cas_;
};

}  // namespace okapa::quorobj
