// The push journals: numbering per group, replay after a sequence, and (on disk) the same
// after the journal is opened again.

#include "push_journal.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "apps/okapa-sim/state/server_state.h"
#include "stored_push_journal.h"

namespace okapa::simserver::testing {
namespace {

using protocol::PushFrame;
using protocol::PushKind;

// Every frame here is for server MSG-S1; its sequence is left unset because Append numbers it.
PushFrame Push(const std::string& group, PushKind kind, std::vector<std::string> fields) {
  PushFrame push;
  push.msg_id = "MSG-S1";
  push.group = group;
  push.kind = kind;
  push.fields = std::move(fields);
  return push;
}

// Collects the frames of MSG-S1 and group whose sequence is greater than after, in the order
// ForEachAfter gives them.
std::vector<PushFrame> After(const PushJournal& journal, const std::string& group, uint64_t after) {
  std::vector<PushFrame> pushes;
  journal.ForEachAfter("MSG-S1", group, after,
                       [&](const PushFrame& push) { pushes.push_back(push); });
  return pushes;
}

// A state folder of the test's own, removed with what it holds afterwards.
class ScratchFolder {
 public:
  ScratchFolder() {
    char name[] = "/tmp/okapa_journal_XXXXXX";
    // If mkdtemp fails, path_ stays empty and the destructor removes nothing.
    if (mkdtemp(name) != nullptr) path_ = name;
  }
  ~ScratchFolder() {
    // The error_code overload keeps remove_all from throwing out of a destructor.
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

using StatePtr = std::unique_ptr<sim::state::ServerState>;

// The journal kept in a state folder; *state holds the folder's file open for it.
std::unique_ptr<PushJournal> OpenStored(const std::string& folder, StatePtr* state) {
  // A failed open is recorded as a test failure and yields null, which each caller then asserts
  // against.
  std::string error;
  *state = sim::state::ServerState::Open(folder, &error);
  EXPECT_TRUE(*state) << error;
  if (!*state) return nullptr;
  return std::make_unique<StoredPushJournal>((*state)->journal());
}

struct JournalKind {
  const char* name;
  // open gets the scratch folder and a place for the state; the memory kind ignores both and opens
  // no file.
  std::function<std::unique_ptr<PushJournal>(const std::string& folder, StatePtr* state)> open;
};

class PushJournalTest : public ::testing::TestWithParam<JournalKind> {
 protected:
  std::unique_ptr<PushJournal> Open() { return GetParam().open(folder_.path(), &state_); }
  // folder_ is declared before state_, so it is destroyed after it: the state releases its file
  // before the folder is removed.
  ScratchFolder folder_;
  StatePtr state_;
};

TEST_P(PushJournalTest, NumbersEachGroupFromOneAndReplaysAfterASequenceInOrder) {
  std::unique_ptr<PushJournal> journal = Open();
  ASSERT_TRUE(journal);
  // A group never appended to reports 0 as its last sequence.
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
  // Numbering is per group: A's three frames get 1, 2 and 3, while B's one frame gets 1 between
  // them. The server is part of the key too, so MSG-OTHER's group A is still at 0.
  EXPECT_EQ((std::vector<uint64_t>{1, 1, 2, 3}), numbers);
  // Append writes the number into the frame as well as returning it.
  EXPECT_EQ(3u, written[3].sequence);
  EXPECT_EQ(3u, journal->LastSequence("MSG-S1", "A"));
  EXPECT_EQ(1u, journal->LastSequence("MSG-S1", "B"));
  EXPECT_EQ(0u, journal->LastSequence("MSG-OTHER", "A"));

  // Replay is strictly after the given sequence: after 1, group A yields 2 and 3, never 1 and
  // never B's frame.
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
  // After the last sequence, or beyond it, nothing is replayed.
  EXPECT_TRUE(After(*journal, "A", 3).empty());
  EXPECT_TRUE(After(*journal, "A", 99).empty());
}

// Every TEST_P above runs once per kind; the name lambda makes the test names end in memory and
// stored.
INSTANTIATE_TEST_SUITE_P(
    Kinds, PushJournalTest,
    ::testing::Values(JournalKind{"memory",
                                  [](const std::string&, StatePtr*) -> std::unique_ptr<PushJournal> {
                                    return std::make_unique<MemoryPushJournal>();
                                  }},
                      JournalKind{"stored", OpenStored}),
    [](const ::testing::TestParamInfo<JournalKind>& info) { return info.param.name; });

TEST(StoredPushJournal, OpenedAgainItGoesOnFromItsLastSequence) {
  ScratchFolder folder;
  {
    StatePtr state;
    std::unique_ptr<PushJournal> journal = OpenStored(folder.path(), &state);
    ASSERT_TRUE(journal);
    // Fields m0, m1 and m2 get sequences 1, 2 and 3.
    for (int i = 0; i < 3; ++i) {
      PushFrame push = Push("A", PushKind::kMessageData, {"m" + std::to_string(i)});
      journal->Append(&push);
    }
  }
  // Leaving the block closed the journal and the state, so this open must read the sequence back
  // from the file alone.
  StatePtr state;
  std::unique_ptr<PushJournal> journal = OpenStored(folder.path(), &state);
  ASSERT_TRUE(journal);
  EXPECT_EQ(3u, journal->LastSequence("MSG-S1", "A"));
  PushFrame next = Push("A", PushKind::kMessageData, {"m3"});
  EXPECT_EQ(4u, journal->Append(&next));
  // After 2 gives sequence 3 (m2, from before the reopening) and then 4 (m3, appended after it).
  const std::vector<PushFrame> replayed = After(*journal, "A", 2);
  ASSERT_EQ(2u, replayed.size());
  EXPECT_EQ(std::vector<std::string>{"m2"}, replayed[0].fields);
  EXPECT_EQ(std::vector<std::string>{"m3"}, replayed[1].fields);
}

// A push the file could not take (another process held it) is replayed from memory and written
// with the next push, so that the file has no gap once it can be written again.
TEST(StoredPushJournal, APushTheFileCouldNotTakeIsWrittenWithTheNext) {
  ScratchFolder folder;
  {
    StatePtr state;
    std::unique_ptr<PushJournal> journal = OpenStored(folder.path(), &state);
    ASSERT_TRUE(journal);
    PushFrame first = Push("A", PushKind::kMessageData, {"m1"});
    EXPECT_EQ(1u, journal->Append(&first));

    sqlite3* other = nullptr;
    const std::string file = folder.path() + "/" + sim::state::kStateFileName;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(file.c_str(), &other));
    // BEGIN IMMEDIATE takes SQLite's write lock on the state file for the other connection, so the
    // journal cannot write to the file while this transaction lasts.
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr));
    PushFrame blocked = Push("A", PushKind::kMessageData, {"m2"});
    EXPECT_EQ(2u, journal->Append(&blocked));  // written nowhere but memory, after a wait
    EXPECT_EQ(2u, journal->LastSequence("MSG-S1", "A"));
    std::vector<PushFrame> replayed = After(*journal, "A", 0);
    ASSERT_EQ(2u, replayed.size());
    EXPECT_EQ(std::vector<std::string>{"m2"}, replayed[1].fields);
    EXPECT_EQ(2u, replayed[1].sequence);
    // Rolling back releases the lock, so the next Append can reach the file.
    EXPECT_EQ(SQLITE_OK, sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr));
    sqlite3_close(other);

    PushFrame next = Push("A", PushKind::kMessageData, {"m3"});
    EXPECT_EQ(3u, journal->Append(&next));
    // After 1 gives sequences 2 and 3: the one held in memory and the one just written.
    EXPECT_EQ(2u, After(*journal, "A", 1).size());
  }
  StatePtr state;
  std::unique_ptr<PushJournal> journal = OpenStored(folder.path(), &state);
  ASSERT_TRUE(journal);
  // The reopened journal sees all three frames on disk, numbered 1 to 3 with no gap, so m2 reached
  // the file along with m3.
  const std::vector<PushFrame> replayed = After(*journal, "A", 0);
  ASSERT_EQ(3u, replayed.size());
  for (size_t i = 0; i < replayed.size(); ++i) {
    EXPECT_EQ(i + 1, replayed[i].sequence);
    EXPECT_EQ(std::vector<std::string>{"m" + std::to_string(i + 1)}, replayed[i].fields);
  }
}

}  // namespace
}  // namespace okapa::simserver::testing
