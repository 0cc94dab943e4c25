// The push journals: numbering per group, replay after a sequence, and (on disk) the same
// after the journal is opened again.

#include "push_journal.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sqlite_push_journal.h"

namespace okapa::simserver::testing {
namespace {

using protocol::PushFrame;
using protocol::PushKind;

PushFrame Push(const std::string& group, PushKind kind, std::vector<std::string> fields) {
  PushFrame push;
  push.msg_id = "MSG-S1";
  push.group = group;
  push.kind = kind;
  push.fields = std::move(fields);
  return push;
}

std::vector<PushFrame> After(const PushJournal& journal, const std::string& group, uint64_t after) {
  std::vector<PushFrame> pushes;
  journal.ForEachAfter("MSG-S1", group, after,
                       [&](const PushFrame& push) { pushes.push_back(push); });
  return pushes;
}

// A database file of the test's own, removed with its write-ahead log afterwards.
class ScratchFile {
 public:
  ScratchFile() {
    char name[] = "/tmp/okapa_journal_XXXXXX";
    const int fd = mkstemp(name);
    if (fd >= 0) close(fd);
    path_ = name;
  }
  ~ScratchFile() {
    for (const char* suffix : {"", "-wal", "-shm"}) std::remove((path_ + suffix).c_str());
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

struct JournalKind {
  const char* name;
  std::function<std::unique_ptr<PushJournal>(const std::string& path)> open;
};

class PushJournalTest : public ::testing::TestWithParam<JournalKind> {
 protected:
  std::unique_ptr<PushJournal> Open() { return GetParam().open(file_.path()); }
  ScratchFile file_;
};

TEST_P(PushJournalTest, NumbersEachGroupFromOneAndReplaysAfterASequenceInOrder) {
  std::unique_ptr<PushJournal> journal = Open();
  ASSERT_TRUE(journal);
  EXPECT_EQ(0u, journal->LastSequence("MSG-S1", "A"));
  // Texts are bytes: a zero byte and an empty field survive.
  const std::string binary("a\0b", 3);
  std::vector<PushFrame> written = {
      Push("A", PushKind::kInstantData, {binary}),
      Push("B", PushKind::kMessageData, {"b1"}),
      Push("A", PushKind::kOrderChange, {"", "1", "9801-1234567", "0", "2330", "", "00001", "1"}),
      Push("A", PushKind::kAccountChange, {"OKAPA", "1", "9801-1234567"}),
  };
  std::vector<uint64_t> numbers;
  for (PushFrame& push : written) numbers.push_back(journal->Append(&push));
  EXPECT_EQ((std::vector<uint64_t>{1, 1, 2, 3}), numbers);
  EXPECT_EQ(3u, written[3].sequence);
  EXPECT_EQ(3u, journal->LastSequence("MSG-S1", "A"));
  EXPECT_EQ(1u, journal->LastSequence("MSG-S1", "B"));
  EXPECT_EQ(0u, journal->LastSequence("MSG-OTHER", "A"));

  const std::vector<PushFrame> replayed = After(*journal, "A", 1);
  ASSERT_EQ(2u, replayed.size());
  EXPECT_EQ(2u, replayed[0].sequence);
  EXPECT_EQ(PushKind::kOrderChange, replayed[0].kind);
  EXPECT_EQ(written[2].fields, replayed[0].fields);
  EXPECT_EQ(3u, replayed[1].sequence);
  EXPECT_EQ(written[3].fields, replayed[1].fields);
  const std::vector<PushFrame> all = After(*journal, "A", 0);
  ASSERT_EQ(3u, all.size());
  EXPECT_EQ(std::vector<std::string>{binary}, all[0].fields);
  EXPECT_EQ("A", all[0].group);
  EXPECT_TRUE(After(*journal, "A", 3).empty());
  EXPECT_TRUE(After(*journal, "A", 99).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, PushJournalTest,
    ::testing::Values(JournalKind{"memory",
                                  [](const std::string&) -> std::unique_ptr<PushJournal> {
                                    return std::make_unique<MemoryPushJournal>();
                                  }},
                      JournalKind{"sqlite",
                                  [](const std::string& path) -> std::unique_ptr<PushJournal> {
                                    std::string error;
                                    std::unique_ptr<PushJournal> journal =
                                        SqlitePushJournal::Open(path, &error);
                                    EXPECT_TRUE(journal) << error;
                                    return journal;
                                  }}),
    [](const ::testing::TestParamInfo<JournalKind>& info) { return info.param.name; });

TEST(SqlitePushJournal, OpenedAgainItGoesOnFromItsLastSequence) {
  ScratchFile file;
  std::string error;
  {
    std::unique_ptr<SqlitePushJournal> journal = SqlitePushJournal::Open(file.path(), &error);
    ASSERT_TRUE(journal) << error;
    for (int i = 0; i < 3; ++i) {
      PushFrame push = Push("A", PushKind::kMessageData, {"m" + std::to_string(i)});
      journal->Append(&push);
    }
  }
  std::unique_ptr<SqlitePushJournal> journal = SqlitePushJournal::Open(file.path(), &error);
  ASSERT_TRUE(journal) << error;
  EXPECT_EQ(3u, journal->LastSequence("MSG-S1", "A"));
  PushFrame next = Push("A", PushKind::kMessageData, {"m3"});
  EXPECT_EQ(4u, journal->Append(&next));
  const std::vector<PushFrame> replayed = After(*journal, "A", 2);
  ASSERT_EQ(2u, replayed.size());
  EXPECT_EQ(std::vector<std::string>{"m2"}, replayed[0].fields);
  EXPECT_EQ(std::vector<std::string>{"m3"}, replayed[1].fields);
}

TEST(SqlitePushJournal, AFileThatIsNoDatabaseIsRefused) {
  std::string error;
  EXPECT_FALSE(SqlitePushJournal::Open("/nonexistent/folder/journal.db", &error));
  EXPECT_NE(std::string::npos, error.find("journal.db")) << error;
  ScratchFile file;
  FILE* out = std::fopen(file.path().c_str(), "wb");
  ASSERT_TRUE(out);
  std::fputs("this is not an SQLite database, only some text long enough to be read as one", out);
  std::fclose(out);
  error.clear();
  EXPECT_FALSE(SqlitePushJournal::Open(file.path(), &error));
  EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace okapa::simserver::testing
