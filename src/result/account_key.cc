#include "result/account_key.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstring>
#include <string_view>

namespace {

std::atomic<okapa::IAccountDirectory*> g_directory{nullptr};

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Only ASCII letters fold: a byte of a double-byte character must never match another one.
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

// The record's ID, which fills its field without a terminator when it is 32 bytes long.
std::string_view IdOf(const AccInfo& account) {
  const char* end = std::find(account.ID, account.ID + sizeof(account.ID), '\0');
  return std::string_view(account.ID, static_cast<size_t>(end - account.ID));
}

// What one look-up searches for and finds; the visitor captures only its address, so no
// call allocates.
struct KeySearch {
  std::string_view aid;
  int type;
  std::string key;
};

}  // namespace

namespace okapa {

void SetAccountDirectory(IAccountDirectory* directory) { g_directory.store(directory); }

}  // namespace okapa

std::string MakeAccountKey(const char* aid, int type) {
  if (aid == nullptr) return std::string();
  okapa::IAccountDirectory* directory = g_directory.load();
  if (directory == nullptr) return aid;
  KeySearch search{aid, type, std::string()};
  directory->VisitAccounts([&search](const AccInfo& account) {
    if (search.type != -1 && account.Type != search.type) return false;
    const std::string_view id = IdOf(account);
    if (!EqualsIgnoringCase(id, search.aid)) return false;
    char type_text[16];
    const auto typed = std::to_chars(type_text, type_text + sizeof type_text, account.Type);
    search.key.reserve(sizeof(okapa::kBrokerCode) + id.size() + 2 + (typed.ptr - type_text));
    search.key.append(okapa::kBrokerCode).append(1, '_').append(id).append(1, '_');
    search.key.append(type_text, typed.ptr);
    return true;
  });
  if (!search.key.empty()) return std::move(search.key);
  return aid;
}
