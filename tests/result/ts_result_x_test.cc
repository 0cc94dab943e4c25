// The multi-order result document: its order blocks on top of everything a single result
// reads.
#include <gtest/gtest.h>

#include <string>

#include "result/log_capture.h"
#include "result/ts_result.h"
#include "support/log.h"

namespace {

using okapa::LogCapture;

// Turns a null record or a null field into the text "<null>", so a failed lookup shows up as a
// mismatch in EXPECT_EQ instead of a crash.
std::string Field(CTSRecord* record, int i) {
  const char* text = record == nullptr ? nullptr : record->GetField(i);
  return text == nullptr ? "<null>" : text;
}

// Expects GetBlockRecord to report 1. On failure the test is marked failed and the still-null
// pointer is returned, which Field then prints as "<null>".
CTSRecord* BlockRecord(const CTSResultX& result, int i, int j) {
  CTSRecord* record = nullptr;
  EXPECT_EQ(result.GetBlockRecord(i, j, record), 1) << i << "," << j;
  return record;
}

// Starts at 99 so that a call leaving the out-parameter unset is visible. The tests below expect 1
// for mk='S', 2 for mk='F' and -1 for anything else.
int Market(const CTSResultX& result, int i) {
  int market = 99;
  result.GetBlockMarket(i, market);
  return market;
}

// Wraps the blocks in a success Result with server time "T" and one top-level record, so each test
// can check that the single-result part is still read next to the OrderBlocks element.
std::string MultiOrder(const std::string& blocks) {
  return "<Result Code='0'><Data><ServerTime>T</ServerTime>"
         "<Records><Record F0='top'/></Records>"
         "<OrderBlocks>" +
         blocks + "</OrderBlocks></Data></Result>";
}

TEST(TSResultX, ReadsEveryBlockWithItsRecords) {
  CTSResultX result;
  ASSERT_EQ(result.Init(6, 1,
                        MultiOrder("<OrderBlock id='0' mk='S'><Record F0='s1'/><Record F0='s2'>"
                                   "<Detail F0='sd'/></Record></OrderBlock>"
                                   "<Other id='x' mk='S'/>"
                                   "<OrderBlock id='1' mk='F'/>"
                                   "<OrderBlock id='2' mk='s'><Record F0='lower'/></OrderBlock>")
                            .c_str()),
            1);
  // The single-result part is read as well.
  EXPECT_EQ(result.GetServerTime(), "T");
  ASSERT_EQ(result.GetRecordCount(), 1);

  // Three blocks, not four: the Other element is skipped and takes no index, so block 1 is the
  // empty mk='F' block and block 2 is the mk='s' one.
  ASSERT_EQ(result.GetBlockCount(), 3);
  EXPECT_EQ(Market(result, 0), 1);
  EXPECT_EQ(Market(result, 1), 2);
  EXPECT_EQ(Market(result, 2), -1);  // the market letter is case-sensitive
  // The Detail nested in s2 is not counted as a block record; it is reached only through GetDetail
  // of its parent record.
  EXPECT_EQ(result.GetBlockRecordCount(0), 2);
  // A self-closing block gives 0 records; -1 is kept for an index outside the blocks.
  EXPECT_EQ(result.GetBlockRecordCount(1), 0);
  EXPECT_EQ(result.GetBlockRecordCount(2), 1);
  EXPECT_EQ(Field(BlockRecord(result, 0, 0), 0), "s1");
  CTSRecord* second = BlockRecord(result, 0, 1);
  EXPECT_EQ(Field(second, 0), "s2");
  // Comes after Field, so a null record has already been reported as "<null>"; the assertion stops
  // the test before second is dereferenced.
  ASSERT_NE(second, nullptr);
  ASSERT_EQ(second->GetDetailCount(), 1);
  EXPECT_STREQ(second->GetDetail(0)->GetField(0), "sd");
  EXPECT_EQ(Field(BlockRecord(result, 2, 0), 0), "lower");
}

TEST(TSResultX, IndexesOutOfRangeAnswerTheirMarkers) {
  CTSResultX result;
  ASSERT_EQ(
      result.Init(6, 1, MultiOrder("<OrderBlock id='0' mk='S'><Record/></OrderBlock>").c_str()), 1);
  // There is exactly one block, so -1 lies below the range and 1 lies one past its end.
  for (int i : {-1, 1}) {
    EXPECT_EQ(Market(result, i), -1) << i;
    EXPECT_EQ(result.GetBlockRecordCount(i), -1) << i;
  }
  // A sentinel that is never dereferenced; it only shows whether GetBlockRecord writes its
  // out-parameter when it refuses an index.
  CTSRecord* const kUntouched = reinterpret_cast<CTSRecord*>(&result);
  // Each pair is out of range on one side of one index: block -1 or 1, or record -1 or 1 of block
  // 0, which holds a single record.
  const int kOutside[][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
  for (const auto& ij : kOutside) {
    CTSRecord* record = kUntouched;
    EXPECT_EQ(result.GetBlockRecord(ij[0], ij[1], record), 0) << ij[0] << "," << ij[1];
    EXPECT_EQ(record, kUntouched);
  }
}

TEST(TSResultX, ABlockWithoutIdOrMarketEndsTheBlocksButNotTheDocument) {
  struct Case {
    const char* blocks;
    int count;
  };
  // Reading stops at the first block lacking id or mk. Case one keeps block 0 only, and case two
  // stops at the very first block. An empty mk still counts as present, so case three keeps both
  // blocks.
  const Case kCases[] = {
      {"<OrderBlock id='0' mk='S'/><OrderBlock id='1'/><OrderBlock id='2' mk='F'/>", 1},
      {"<OrderBlock mk='S'/><OrderBlock id='1' mk='F'/>", 0},
      {"<OrderBlock id='0' mk='S'/><OrderBlock id='1' mk=''/>", 2},  // empty is present
      {"", 0},
  };
  for (const Case& c : kCases) {
    CTSResultX result;
    EXPECT_EQ(result.Init(6, 1, MultiOrder(c.blocks).c_str()), 1) << c.blocks;
    EXPECT_EQ(result.GetBlockCount(), c.count) << c.blocks;
    // The top-level record survives in every case, so a cut-short block list never fails Init.
    EXPECT_EQ(result.GetRecordCount(), 1) << c.blocks;
  }
  CTSResultX without_blocks;
  // A Result with no Data element at all still initialises and reports zero blocks.
  EXPECT_EQ(without_blocks.Init(6, 1, "<Result Code='0'/>"), 1);
  EXPECT_EQ(without_blocks.GetBlockCount(), 0);
}

TEST(TSResultX, ANewAnswerReplacesTheBlocks) {
  CTSResultX result;
  ASSERT_EQ(result.Init(
                6, 1, MultiOrder("<OrderBlock id='0' mk='S'/><OrderBlock id='1' mk='S'/>").c_str()),
            1);
  // A second Init on the same object discards both earlier blocks instead of appending to them.
  ASSERT_EQ(result.Init(6, 2, MultiOrder("<OrderBlock id='0' mk='F'/>").c_str()), 1);
  ASSERT_EQ(result.GetBlockCount(), 1);
  EXPECT_EQ(Market(result, 0), 2);
}

TEST(TSResultX, MalformedTextIsRefusedWithItsOwnLine) {
  LogCapture log;
  CTSResultX result;
  EXPECT_EQ(result.Init(6, 1, ""), 0);
  // Both an empty text and an unclosed document are refused with 0, and the failed reads leave no
  // blocks behind.
  EXPECT_EQ(result.Init(6, 1, "<Result><OrderBlocks>"), 0);
  EXPECT_EQ(result.GetBlockCount(), 0);
  // This line keeps its trailing space.
  EXPECT_EQ(log.Count(okapa::kLogError, "CTSResultX::Init() LoadXML fail. "), 1);
  EXPECT_EQ(log.Count(okapa::kLogError, "CTSResult::Init() LoadXML failed."), 0);
}

TEST(TSResultX, ThousandsOfBlocksAndRecordsAreReadWhole) {
  // 500 blocks of 4 records each, 2000 records in all.
  const int kBlocks = 500;
  const int kRecordsPerBlock = 4;
  std::string blocks;
  for (int i = 0; i < kBlocks; ++i) {
    // Odd indexes get 'F', so the last block, 499, gets 'F' and Market returns 2 for it.
    blocks += "<OrderBlock id='" + std::to_string(i) + "' mk='" + (i % 2 ? "F" : "S") + "'>";
    for (int j = 0; j < kRecordsPerBlock; ++j) {
      // Records are numbered across blocks: record j of block i holds i*4+j, so the last one holds
      // 499*4+3 = 1999, which is kBlocks*kRecordsPerBlock-1.
      blocks += "<Record F0='" + std::to_string(i * kRecordsPerBlock + j) + "'/>";
    }
    blocks += "</OrderBlock>";
  }
  CTSResultX result;
  ASSERT_EQ(result.Init(6, 1, MultiOrder(blocks).c_str()), 1);
  ASSERT_EQ(result.GetBlockCount(), kBlocks);
  EXPECT_EQ(Market(result, kBlocks - 1), 2);
  EXPECT_EQ(result.GetBlockRecordCount(kBlocks - 1), kRecordsPerBlock);
  CTSRecord* last = BlockRecord(result, kBlocks - 1, kRecordsPerBlock - 1);
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->GetFieldInt(0), kBlocks * kRecordsPerBlock - 1);
}

}  // namespace
