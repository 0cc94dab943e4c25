#include "result/account_key.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace {

std::atomic<okapa::IAccountDirectory*> g_directory{nullptr};

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Only ASCII letters fold: a byte of a double-byte character must never match another one.
bool EqualsIgnoringCase(const std::string& a, const char* b) {
  const size_t length = std::strlen(b);
  if (a.size() != length) return false;
  for (size_t i = 0; i < length; ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

// The record's ID, which fills its field without a terminator when it is 32 bytes long.
std::string IdOf(const AccInfo& account) {
  const char* end = std::find(account.ID, account.ID + sizeof(account.ID), '\0');
  return std::string(account.ID, end);
}

}  // namespace

namespace okapa {

void SetAccountDirectory(IAccountDirectory* directory) { g_directory.store(directory); }

}  // namespace okapa

std::string MakeAccountKey(const char* aid, int type) {
  if (aid == nullptr) return std::string();
  okapa::IAccountDirectory* directory = g_directory.load();
  if (directory == nullptr) return aid;
  std::string key;
  directory->VisitAccounts([&](const AccInfo& account) {
    if (type != -1 && account.Type != type) return false;
    const std::string id = IdOf(account);
    if (!EqualsIgnoringCase(id, aid)) return false;
    key = std::string(okapa::kBrokerCode) + "_" + id + "_" + std::to_string(account.Type);
    return true;
  });
  if (!key.empty()) return key;
  return aid;
}
