// The push journal: what goes in comes back in sequence order, After() keeps to its bounds,
// sequences may not skip or repeat, and a reopened file knows every group's last sequence.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "apps/okapa-sim/state/push_journal.h"
#include "apps/okapa-sim/state/record_fields.h"
#include "okapa_sim_state/state_test_support.h"

namespace okapa::sim::state {
namespace {

using testing::TempDir;

// Uses EXPECT rather than ASSERT because gtest's fatal assertions can only be used in functions
// returning void. Each caller therefore asserts on the null pointer itself before it touches the
// state.
std::unique_ptr<ServerState> OpenState(const TempDir& dir) {
  std::string error;
  auto state = ServerState::Open(dir.path(), &error);
  EXPECT_NE(state, nullptr) << error;
  return state;
}

// Reduces records to their sequence numbers, so that the case tables can compare plain vectors and
// a failure prints only the numbers.
std::vector<uint64_t> Sequences(const std::vector<JournalRecord>& records) {
  std::vector<uint64_t> out;
  for (const JournalRecord& r : records) out.push_back(r.sequence);
  return out;
}

// Each field list is appended to one group with sequence and kind both i + 1, so the first record
// is sequence 1, the only value a fresh group takes. Reading back from after 0 with limit 100 must
// return all five, in order, unchanged.
TEST(PushJournal, GivesBackKindsAndFieldsOfEveryShape) {
  TempDir dir;
  auto state = OpenState(dir);
  ASSERT_NE(state, nullptr);
  // The cases run from an empty list and a single empty text to texts with an embedded NUL and raw
  // high bytes. They also include a 70000-byte text, more than 65535 bytes, and a realistic push.
  const std::vector<std::vector<std::string>> fields = {
      {},
      {""},
      {"1", "server up"},
      {std::string("a\0b", 3), "\xff\xfe", std::string(70000, 'x'), ""},
      {"S", "1", "9801-1234567", "ROD", "S0001", "N"},
  };
  std::string error;
  for (size_t i = 0; i < fields.size(); ++i) {
    // kind is narrowed to uint8_t, so i + 1 (1 to 5) fits and is compared back unchanged at the
    // check below.
    ASSERT_TRUE(
        state->journal().Append("MS1", "G1", i + 1, static_cast<uint8_t>(i + 1), fields[i], &error))
        << error;
  }
  std::vector<JournalRecord> back;
  ASSERT_TRUE(state->journal().After("MS1", "G1", 0, 100, &back, &error)) << error;
  ASSERT_EQ(back.size(), fields.size());
  for (size_t i = 0; i < fields.size(); ++i) {
    EXPECT_EQ(back[i].server, "MS1");
    EXPECT_EQ(back[i].group, "G1");
    EXPECT_EQ(back[i].sequence, i + 1);
    EXPECT_EQ(back[i].kind, i + 1);
    EXPECT_EQ(back[i].fields, fields[i]) << "record " << i + 1;
  }
}

// Interleaving three groups that reuse sequences 1 to 5 means the G1 records of MS1 are never
// adjacent in insertion order. After must therefore filter on both server and group, not just take
// a run of rows.
TEST(PushJournal, AfterKeepsToItsBoundsAndItsGroup) {
  TempDir dir;
  auto state = OpenState(dir);
  ASSERT_NE(state, nullptr);
  std::string error;
  // Two groups of one server and the same group name on another server, interleaved.
  for (uint64_t seq = 1; seq <= 5; ++seq) {
    ASSERT_TRUE(state->journal().Append("MS1", "G1", seq, 3, {"g1"}, &error)) << error;
    ASSERT_TRUE(state->journal().Append("MS1", "G2", seq, 3, {"g2"}, &error)) << error;
    ASSERT_TRUE(state->journal().Append("MS2", "G1", seq, 3, {"ms2"}, &error)) << error;
  }
  struct Case {
    uint64_t after;
    size_t limit;
    std::vector<uint64_t> expected;
  };
  // after is exclusive and limit caps the count. For example, {1, 2} gives sequences above 1, at
  // most two: {2, 3}. A limit of 0 yields nothing rather than everything. after values at or
  // beyond the last sequence, including UINT64_MAX, yield nothing rather than wrapping round to
  // the start.
  const Case cases[] = {
      {0, 100, {1, 2, 3, 4, 5}},
      {3, 100, {4, 5}},
      {4, 1, {5}},
      {5, 100, {}},
      {99, 100, {}},
      {1, 2, {2, 3}},
      {0, 0, {}},
      {UINT64_MAX, 100, {}},
  };
  for (const Case& c : cases) {
    std::vector<JournalRecord> back;
    ASSERT_TRUE(state->journal().After("MS1", "G1", c.after, c.limit, &back, &error)) << error;
    EXPECT_EQ(Sequences(back), c.expected) << "after " << c.after << " limit " << c.limit;
    // The sequence numbers alone cannot tell G1 of MS1 from the other two groups, since all three
    // use 1 to 5. The field text "g1" proves no foreign record leaked in.
    for (const JournalRecord& r : back) EXPECT_EQ(r.fields, std::vector<std::string>{"g1"});
  }
  std::vector<JournalRecord> none;
  // A server that was never written to is a successful empty read, not an error.
  ASSERT_TRUE(state->journal().After("MS3", "G1", 0, 100, &none, &error)) << error;
  EXPECT_TRUE(none.empty());
}

TEST(PushJournal, RefusesASequenceThatSkipsOrRepeatsAndWritesNothingOfABadBatch) {
  TempDir dir;
  auto state = OpenState(dir);
  ASSERT_NE(state, nullptr);
  PushJournal& journal = state->journal();
  std::string error;
  // A fresh group's last sequence is 0, so only 1 follows. Both 0 (a repeat) and 2 (a skip) are
  // refused.
  EXPECT_FALSE(journal.Append("MS1", "G1", 0, 1, {}, &error));
  EXPECT_FALSE(journal.Append("MS1", "G1", 2, 1, {}, &error));
  EXPECT_NE(error.find("does not follow"), std::string::npos) << error;
  ASSERT_TRUE(journal.Append("MS1", "G1", 1, 1, {"one"}, &error)) << error;
  // Once 1 is stored, appending 1 again is a repeat and is refused.
  EXPECT_FALSE(journal.Append("MS1", "G1", 1, 1, {"again"}, &error));

  // Batch sequences are 2, 3, 4. The line below turns the third into 5, so records 2 and 3 are
  // valid and only the last breaks the run.
  std::vector<JournalRecord> batch(3);
  for (size_t i = 0; i < batch.size(); ++i) {
    batch[i].server = "MS1";
    batch[i].group = "G1";
    batch[i].sequence = 2 + i;
    batch[i].kind = 2;
  }
  batch[2].sequence = 5;  // a gap after two good records
  // The whole batch must be refused atomically. The last sequence stays 1 and After still returns
  // only {1}, proving records 2 and 3 were not written either.
  EXPECT_FALSE(journal.AppendBatch(batch, &error));
  EXPECT_EQ(journal.LastSequence("MS1", "G1"), 1u);
  std::vector<JournalRecord> back;
  ASSERT_TRUE(journal.After("MS1", "G1", 0, 100, &back, &error)) << error;
  EXPECT_EQ(Sequences(back), std::vector<uint64_t>{1});

  // With 2, 3, 4 contiguous after 1, the same batch is accepted and the group's last sequence
  // moves to 4.
  batch[2].sequence = 4;
  ASSERT_TRUE(journal.AppendBatch(batch, &error)) << error;
  EXPECT_EQ(journal.LastSequence("MS1", "G1"), 4u);
}

TEST(PushJournal, AReopenedFileKnowsEveryGroupsLastSequence) {
  TempDir dir;
  // Captured inside the inner block so that the first ServerState is destroyed, closing the file,
  // before the folder is reopened below.
  std::map<PushJournal::GroupKey, uint64_t> before;
  {
    auto state = OpenState(dir);
    ASSERT_NE(state, nullptr);
    std::string error;
    // A group that has never been appended to reports 0.
    EXPECT_EQ(state->journal().LastSequence("MS1", "G1"), 0u);
    for (uint64_t seq = 1; seq <= 7; ++seq) {
      ASSERT_TRUE(state->journal().Append("MS1", "G1", seq, 2, {"x"}, &error)) << error;
    }
    for (uint64_t seq = 1; seq <= 3; ++seq) {
      ASSERT_TRUE(state->journal().Append("MS1", "G2", seq, 2, {"y"}, &error)) << error;
      ASSERT_TRUE(state->journal().Append("MS2", "G1", seq, 2, {"z"}, &error)) << error;
    }
    // LastSequences maps each (server, group) key to its highest sequence. Here that is 7 for
    // MS1/G1 and 3 for each group written three times.
    before = state->journal().LastSequences();
  }
  const std::map<PushJournal::GroupKey, uint64_t> expected = {
      {{"MS1", "G1"}, 7}, {{"MS1", "G2"}, 3}, {{"MS2", "G1"}, 3}};
  EXPECT_EQ(before, expected);

  auto state = OpenState(dir);
  ASSERT_NE(state, nullptr);
  // The reopened state must rebuild the same map from the file alone, with no writes in this life.
  EXPECT_EQ(state->journal().LastSequences(), expected);
  EXPECT_EQ(state->journal().LastSequence("MS1", "G1"), 7u);
  // An unknown group on the reopened file still reports 0.
  EXPECT_EQ(state->journal().LastSequence("MS9", "G1"), 0u);
  // Numbering goes on where it stopped.
  std::string error;
  // After reopening, the next accepted sequence is 8: 1 is a repeat against the restored last
  // value of 7.
  EXPECT_FALSE(state->journal().Append("MS1", "G1", 1, 2, {}, &error));
  EXPECT_TRUE(state->journal().Append("MS1", "G1", 8, 2, {}, &error)) << error;
}

// Replay speed (goal: well over 200,000 pushes a second read back). Printed, not asserted:
// the machine is shared.
TEST(PushJournal, ReplaysAHundredThousandPushes) {
  TempDir dir;
  auto state = OpenState(dir);
  ASSERT_NE(state, nullptr);
  const std::vector<std::string> fields = {"S", "1", "9801-1234567", "0", "2330", "", "S0001", "N"};
  // 100000 pushes in all: 5000 appended singly, the remaining 95000 in batches of 500.
  constexpr uint64_t kPushes = 100000;
  constexpr size_t kBatch = 500;
  using Clock = std::chrono::steady_clock;
  std::string error;

  // One push a transaction, as a server that journals each push before sending it.
  constexpr uint64_t kSingles = 5000;
  auto start = Clock::now();
  for (uint64_t seq = 1; seq <= kSingles; ++seq) {
    ASSERT_TRUE(state->journal().Append("MS1", "G1", seq, 5, fields, &error)) << error;
  }
  const double single_s = std::chrono::duration<double>(Clock::now() - start).count();

  start = Clock::now();
  std::vector<JournalRecord> batch;
  // 95000 records split into exactly 190 full batches of 500, so the seq == kPushes flush
  // coincides with a full batch here. It only matters if the counts change.
  for (uint64_t seq = kSingles + 1; seq <= kPushes; ++seq) {
    // Aggregate order is server, group, sequence, kind, fields.
    batch.push_back({"MS1", "G1", seq, 5, fields});
    if (batch.size() == kBatch || seq == kPushes) {
      ASSERT_TRUE(state->journal().AppendBatch(batch, &error)) << error;
      batch.clear();
    }
  }
  const double batch_s = std::chrono::duration<double>(Clock::now() - start).count();

  start = Clock::now();
  std::vector<JournalRecord> back;
  // A limit of exactly kPushes is enough to read back every record in one call.
  ASSERT_TRUE(state->journal().After("MS1", "G1", 0, kPushes, &back, &error)) << error;
  const double replay_s = std::chrono::duration<double>(Clock::now() - start).count();
  ASSERT_EQ(back.size(), kPushes);
  // Every one of the 100000 records is checked to be in strict sequence order from 1.
  for (uint64_t i = 0; i < kPushes; ++i) ASSERT_EQ(back[i].sequence, i + 1);
  EXPECT_EQ(back.back().fields, fields);

  // Each rate is a count divided by elapsed seconds; the batched rate counts only the 95000
  // batched records.
  std::printf(
      "journal: %.0f appends/s one per transaction, %.0f appends/s in batches of %zu, "
      "%.0f pushes/s replayed (goal: over 200000/s)\n",
      kSingles / single_s, (kPushes - kSingles) / batch_s, kBatch, kPushes / replay_s);
}

// The blob layout of a record's texts: a damaged blob is refused, never half-read.
TEST(RecordFields, RefusesABlobThatIsNotExactlyOneList) {
  // out starts with a stale entry so the check below proves DecodeFields replaces the list rather
  // than appending to it.
  const std::string good = EncodeFields({"ab", ""});
  std::vector<std::string> out = {"untouched"};
  ASSERT_TRUE(DecodeFields(good, &out));
  EXPECT_EQ(out, (std::vector<std::string>{"ab", ""}));
  const std::string bad[] = {
      "",                                            // no count
      good.substr(0, good.size() - 1),               // cut inside the last length word
      good.substr(0, 9),                             // cut inside the first text
      good + "x",                                    // bytes after the last text
      std::string("\xff\xff\xff\xff", 4),            // a count the blob cannot hold
      std::string("\x01\0\0\0\xff\xff\xff\xff", 8),  // a length beyond the blob
  };
  for (const std::string& blob : bad) {
    // out is reset before each blob so every failure is checked on its own: a refused blob must
    // leave out exactly as it was.
    out = {"untouched"};
    EXPECT_FALSE(DecodeFields(blob, &out)) << blob.size() << " bytes";
    EXPECT_EQ(out, std::vector<std::string>{"untouched"});
  }
}

}  // namespace
}  // namespace okapa::sim::state
