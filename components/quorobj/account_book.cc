/*
 * Keeps copies of account and certificate records in two maps behind one mutex: accounts by their
 * ID text, certificates by Type. Adding again under the same key replaces the record.
 */
#include "account_book.h"

namespace okapa::quorobj {

namespace {

// The ID field of a record that may lack its terminator.
std::string IdOf(const AccInfo& account) {
  const char* id = account.ID;
  size_t length = 0;
  while (length < sizeof(account.ID) && id[length] != '\0') ++length;
  return std::string(id, length);
}

}  // namespace

void AccountBook::AddAccount(const AccInfo& account) {
  std::lock_guard<std::mutex> lock(mutex_);
  accounts_[IdOf(account)] = account;
}

bool AccountBook::ClearAccount(const AccInfo& account) {
  std::lock_guard<std::mutex> lock(mutex_);
  return accounts_.erase(IdOf(account)) != 0;
}

void AccountBook::AddCA(const CAInfo& ca) {
  std::lock_guard<std::mutex> lock(mutex_);
  cas_[ca.Type] = ca;
}

bool AccountBook::FindCA(int type, CAInfo* ca) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = cas_.find(type);
  if (it == cas_.end()) return false;
  *ca = it->second;
  return true;
}

size_t AccountBook::AccountCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return accounts_.size();
}

}  // namespace okapa::quorobj
