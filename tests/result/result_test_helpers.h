#pragma once
// What the tests of the market result classes share: their hand-written answer documents,
// the expected output records, and a fixed list of registered accounts.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "quorobj_records.h"
#include "result/account_key.h"

namespace okapa::testing_result {

// The text of tests/data/<folder>/<name>; a missing or empty file fails the test.
inline std::string ReadResultDocument(const std::string& folder, const std::string& name) {
  std::ifstream in(std::string(OKAPA_TEST_DATA) + "/" + folder + "/" + name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_FALSE(text.str().empty()) << folder << "/" << name;
  return text.str();
}

// "<F0=a|F1=b|...>" of the given field texts, as written by hand from the tables.
inline std::string Rec(const std::vector<std::string>& fields) {
  std::string out = "<";
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out += "|";
    out += "F" + std::to_string(i) + "=" + fields[i];
  }
  return out + ">";
}

// The accounts the trade service object would have registered, in order.
class AccountList : public okapa::IAccountDirectory {
 public:
  explicit AccountList(std::vector<AccInfo> accounts) : accounts_(std::move(accounts)) {}
  void VisitAccounts(const std::function<bool(const AccInfo&)>& visit) override {
    for (const AccInfo& account : accounts_) {
      if (visit(account)) return;
    }
  }

 private:
  std::vector<AccInfo> accounts_;
};

}  // namespace okapa::testing_result
