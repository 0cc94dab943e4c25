// The typed-result factory and the account keys the typed results file accounts under.
#include "result/result.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "result/account_key.h"

namespace {

class StubResult : public CResult {
 public:
  explicit StubResult(int id) : id_(id) {}
  int Init(CTSResult*, COutputEnvelope*) override { return id_; }

 private:
  int id_;
};

template <int kId>
std::unique_ptr<CResult> MakeStub() {
  return std::make_unique<StubResult>(kId);
}

TEST(TypedResultFactory, LoginGroupAndUnknownCommandsHaveNoTypedResult) {
  const int kPairs[][2] = {
      {1, 1}, {1, 2}, {1, 3}, {1, 4}, {1, 8},  // read by the login entry points themselves
      {0, 0}, {3, 1}, {2, 5}, {7, 1}, {-1, -1},
  };
  for (const auto& pair : kPairs) {
    EXPECT_EQ(CreateTypedResult(pair[0], pair[1]), nullptr) << pair[0] << "/" << pair[1];
  }
}

TEST(TypedResultFactory, RowsMatchOnBothNumbersAndTheFirstRowWins) {
  const okapa::TypedResultRow kRows[] = {
      {2, 2, &MakeStub<1>},
      {2, 62, &MakeStub<1>},
      {4, 2, &MakeStub<2>},
      {2, 2, &MakeStub<3>},
  };
  struct Case {
    int cmd, sub_cmd;
    int id;  // 0: no row
  };
  const Case kCases[] = {{2, 2, 1}, {2, 62, 1}, {4, 2, 2}, {4, 62, 0}, {2, 4, 0}, {62, 2, 0}};
  for (const Case& c : kCases) {
    const okapa::TypedResultRow* row = okapa::FindTypedResultRow(kRows, c.cmd, c.sub_cmd);
    if (c.id == 0) {
      EXPECT_EQ(row, nullptr) << c.cmd << "/" << c.sub_cmd;
      continue;
    }
    ASSERT_NE(row, nullptr) << c.cmd << "/" << c.sub_cmd;
    EXPECT_EQ(row->create()->Init(nullptr, nullptr), c.id) << c.cmd << "/" << c.sub_cmd;
  }
}

// The registry as the trade service object will expose it; a null entry stands for a slot
// the registry cannot resolve.
class FakeDirectory : public okapa::IAccountDirectory {
 public:
  void Add(int type, const std::string& id) {
    auto account = std::make_unique<AccInfo>();
    std::memset(account.get(), 0, sizeof(AccInfo));
    account->Type = type;
    std::memcpy(account->ID, id.data(), std::min(id.size(), sizeof(account->ID)));
    accounts_.push_back(std::move(account));
  }
  void AddNull() { accounts_.push_back(nullptr); }

  void VisitAccounts(const std::function<bool(const AccInfo&)>& visit) override {
    for (const auto& account : accounts_) {
      if (account && visit(*account)) return;
    }
  }

 private:
  std::vector<std::unique_ptr<AccInfo>> accounts_;
};

class AccountKeyTest : public ::testing::Test {
 protected:
  void SetUp() override { okapa::SetAccountDirectory(&directory_); }
  void TearDown() override { okapa::SetAccountDirectory(nullptr); }
  FakeDirectory directory_;
};

TEST_F(AccountKeyTest, KeysTheFirstAccountWithTheIdAndType) {
  directory_.AddNull();
  directory_.Add(1, "a123");
  directory_.Add(2, "A123");
  directory_.Add(3, "HK7");
  directory_.Add(1, "A12");
  const std::string full_width(sizeof(AccInfo::ID), 'X');  // fills ID without a terminator
  directory_.Add(2, full_width);
  struct Case {
    const char* aid;
    int type;
    std::string key;
  };
  const Case kCases[] = {
      {"A123", 1, "OKAPA_a123_1"},  // the ID as registered, not as asked
      {"a123", 2, "OKAPA_A123_2"},
      {"A123", -1, "OKAPA_a123_1"},  // any type: the first in registry order
      {"hk7", 3, "OKAPA_HK7_3"},
      {"HK7", 1, "HK7"},  // wrong type: unchanged
      {"A1", -1, "A1"},   // a prefix is not the ID
      {"A1234", -1, "A1234"},
      {"", -1, ""},
      {full_width.c_str(), 2, "OKAPA_" + full_width + "_2"},
      {nullptr, -1, ""},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(MakeAccountKey(c.aid, c.type), c.key) << (c.aid ? c.aid : "null") << " " << c.type;
  }
}

TEST_F(AccountKeyTest, OnlyAsciiLettersFoldCase) {
  // In a double-byte code page these are two different characters; folding their bytes as
  // Latin-1 letters would make them match.
  directory_.Add(1, "\xC0\xC1");
  EXPECT_EQ(MakeAccountKey("\xE0\xE1", 1), "\xE0\xE1");
  EXPECT_EQ(MakeAccountKey("\xC0\xC1", 1), "OKAPA_\xC0\xC1_1");
}

TEST(AccountKey, WithoutARegistryTheTextIsTheKey) {
  okapa::SetAccountDirectory(nullptr);
  EXPECT_EQ(MakeAccountKey("A123", 1), "A123");
  EXPECT_EQ(MakeAccountKey("A123", -1), "A123");
}

}  // namespace
