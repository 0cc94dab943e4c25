/*
 * Appends, for each non-null account, a '<ID=..|..|CanHedge=..>' group of seven fields to a local
 * text, then moves it into out, so out is replaced in one step.
 */
#include "output/account_list.h"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace {

// Copies up to the first NUL or the array's N-byte end, whichever comes first, so a char field
// without a terminator still stops inside the record.
template <size_t N>
void AppendField(std::string& out, const char* key, const char (&field)[N]) {
  out += key;
  out.append(field, std::find(field, field + N, '\0'));
}

void AppendField(std::string& out, const char* key, int32_t value) {
  out += key;
  out += std::to_string(value);
}

void AppendAccount(std::string& out, const AccInfo& account) {
  AppendField(out, "<ID=", account.ID);
  AppendField(out, "|Name=", account.DispID);
  AppendField(out, "|UID=", account.UID);
  AppendField(out, "|Type=", account.Type);
  AppendField(out, "|Credit=", account.Credit);
  AppendField(out, "|SFID=", account.SFID);
  AppendField(out, "|CanHedge=", account.CanHedge);
  out += '>';
}

}  // namespace

void FormatAccountList(const std::vector<const AccInfo*>& accounts, std::string& out) {
  std::string text;
  for (const AccInfo* account : accounts) {
    if (account) AppendAccount(text, *account);
  }
  out = std::move(text);
}
