/*
 * Tests a day-file logger: MivLogInit sets a folder and a level mask for the process, each CMivLog
 * picks its own file with storage, and log(level) writes stamped lines there until MivLogFini.
 * Each test gets its own temp folder named after it, so tests share no files, and TearDown shuts
 * the logger down before the folder is removed. The tests read the written file back and check
 * line shape, filtering, threads, escaping, old-file cleanup and repeat limiting.
 */
#include "mivlog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Read in binary so line endings come back byte for byte as the logger wrote them.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class MivLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("mivlog_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    // A folder left over from an earlier run is removed first, so its lines are never counted as
    // this run's.
    fs::remove_all(dir_);
  }
  void TearDown() override {
    // The logger is shut down before its folder goes, and the error_code form keeps a folder that
    // was never created from throwing.
    MivLogFini();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path dir_;
};

}  // namespace

TEST_F(MivLogTest, WritesOneStampedLinePerCallAtItsLevel) {
  // The third argument is the level mask: 255 lets both 8 and 64 through, while the mask test uses
  // 8 alone to hide 64.
  MivLogInit(dir_.string().c_str(), 15, 255, true, true, 30);
  CMivLog log;
  log.storage(dir_.string().c_str(), "MIV", "ZamoTrade", true, false);
  log(8).Write("CTSObject::Call() tsCall failed. hr=%08X", 0x80004005u);
  log(64, "CSymbolTblMgr First Cache Check & Load");
  // Three calls make four lines: the text given to log(64, ...) is one line, and Content adds a
  // second one at the same level.
  log(64, "Login result text").Content("CResultLogin::Init Login SubCmd=[%d]", 3);

  std::string file = log.CurrentFile();
  ASSERT_FALSE(file.empty());
  EXPECT_EQ(fs::path(file).parent_path(), dir_);
  EXPECT_TRUE(std::regex_match(fs::path(file).filename().string(),
                               std::regex(R"(MIV_ZamoTrade_\d{8}\.log)")));
  std::string text = ReadAll(file);
  // A line is date, time with milliseconds, a bracketed number, then L and the level in two digits
  // ("08", not "8"), then the text.
  std::regex line(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \[\d+\] L(\d\d) (.*))");
  std::vector<std::pair<std::string, std::string>> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) {
    std::smatch m;
    // Any line of another shape fails the test, so the file must hold only these lines.
    ASSERT_TRUE(std::regex_match(l, m, line)) << l;
    lines.emplace_back(m[1], m[2]);
  }
  ASSERT_EQ(lines.size(), 4u);
  // "%08X" of 0x80004005u gives "80004005": printf formatting is kept as is.
  EXPECT_EQ(lines[0], std::make_pair(std::string("08"),
                                     std::string("CTSObject::Call() tsCall failed. hr=80004005")));
  EXPECT_EQ(lines[1].second, "CSymbolTblMgr First Cache Check & Load");
  EXPECT_EQ(lines[2], std::make_pair(std::string("64"), std::string("Login result text")));
  EXPECT_EQ(lines[3].second, "CResultLogin::Init Login SubCmd=[3]");
}

TEST_F(MivLogTest, LevelMaskFiltersLines) {
  // With mask 8, level 64 has no bit in common with it (64 & 8 == 0) and is dropped, while level 8
  // passes.
  MivLogInit(dir_.string().c_str(), 15, 8, true, true, 30);
  CMivLog log;
  log.storage(dir_.string().c_str(), "MIV", "Mask", true, false);
  log(64).Write("hidden");
  log(8).Write("shown");
  EXPECT_EQ(ReadAll(log.CurrentFile()).find("hidden"), std::string::npos);
  EXPECT_NE(ReadAll(log.CurrentFile()).find("shown"), std::string::npos);
}

TEST_F(MivLogTest, UnwritableFolderDropsLinesAndSaysSoOnceOnStandardError) {
  // A plain file where the folder should be: nothing can be created under it.
  fs::create_directories(dir_);
  // A plain file named blocker makes blocker/logs impossible to create as a folder.
  std::ofstream(dir_ / "blocker") << "x";
  std::string folder = (dir_ / "blocker" / "logs").string();
  MivLogInit(folder.c_str(), 15, 255, true, true, 30);
  CMivLog log;
  log.storage(folder.c_str(), "MIV", "ZamoTrade", true, false);
  ::testing::internal::CaptureStderr();
  // A hundred writes that all fail, so the check below can show the notice is not repeated per
  // line.
  for (int i = 0; i < 100; ++i) log(8).Write("line %d", i);
  // Init again: the folder is tried afresh at once, and not told a second time.
  MivLogInit(folder.c_str(), 15, 255, true, true, 30);
  log(8).Write("after init");
  const std::string told = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(log.CurrentFile(), "");
  const std::string notice = "okapa: cannot write logs into " + folder;
  ASSERT_NE(told.find(notice), std::string::npos) << told;
  // The first and last places of the notice being equal means it was written exactly once.
  EXPECT_EQ(told.find(notice), told.rfind(notice)) << told;
}

TEST_F(MivLogTest, NothingIsWrittenBeforeInitOrAfterFini) {
  CMivLog log;
  log.storage(dir_.string().c_str(), "MIV", "Idle", true, false);
  log(8).Write("before init");
  // Before MivLogInit, neither storage nor Write creates even the folder.
  EXPECT_FALSE(fs::exists(dir_));
  MivLogInit(dir_.string().c_str(), 15, 255, true, true, 30);
  log(8).Write("while running");
  std::string file = log.CurrentFile();
  MivLogFini();
  log(8).Write("after fini");
  std::string text = ReadAll(file);
  EXPECT_NE(text.find("while running"), std::string::npos);
  EXPECT_EQ(text.find("after fini"), std::string::npos);
}

TEST_F(MivLogTest, OldDayFilesAreRemovedOnOpen) {
  fs::create_directories(dir_);
  // Only the first name is removed: same prefix and name, with an older date. Another logger's
  // name, a later date and a name with no date are all kept.
  for (const char* name : {"MIV_ZamoTrade_20000101.log", "MIV_Other_20000101.log",
                           "MIV_ZamoTrade_29991231.log", "MIV_ZamoTrade_notes.txt"})
    std::ofstream(dir_ / name) << "old";
  MivLogInit(dir_.string().c_str(), 15, 255, true, true, 30);
  CMivLog log;
  log.storage(dir_.string().c_str(), "MIV", "ZamoTrade", true, false);
  log(64).Write("today");
  EXPECT_FALSE(fs::exists(dir_ / "MIV_ZamoTrade_20000101.log"));
  EXPECT_TRUE(fs::exists(dir_ / "MIV_Other_20000101.log"));      // another logger's file
  EXPECT_TRUE(fs::exists(dir_ / "MIV_ZamoTrade_29991231.log"));  // not older
  EXPECT_TRUE(fs::exists(dir_ / "MIV_ZamoTrade_notes.txt"));
}

TEST_F(MivLogTest, LinesFromManyThreadsStayWhole) {
  MivLogInit(dir_.string().c_str(), 15, 255, true, true, 30);
  CMivLog log;
  log.storage(dir_.string().c_str(), "MIV", "Threads", true, false);
  constexpr int kThreads = 4, kLines = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&log, t] {
      // Odd threads write at level 8 and even ones at 64, so each line's level can be checked
      // against the thread number in its own text.
      for (int i = 0; i < kLines; ++i) log(t % 2 ? 8 : 64).Write("thread %d line %d end", t, i);
    });
  for (auto& th : threads) th.join();
  std::istringstream in(ReadAll(log.CurrentFile()));
  std::regex line(R"(.* L(08|64) thread (\d) line (\d+) end)");
  int count = 0;
  // count goes up once per line read, so 4 x 500 = 2000 lines means none was lost or split in two.
  for (std::string l; std::getline(in, l); ++count) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(l, m, line)) << l;
    // The level is the writing thread's own, never another thread's.
    EXPECT_EQ(m[1], std::stoi(m[2]) % 2 ? "08" : "64");
  }
  EXPECT_EQ(count, kThreads * kLines);
}

TEST_F(MivLogTest, LineBreaksInATextStayInsideItsOneLine) {
  MivLogInit(dir_.string().c_str(), 15, 255, true, true, 30);
  CMivLog log;
  log.storage(dir_.string().c_str(), "MIV", "Breaks", true, false);
  struct Case {
    const char* text;
    const char* written;
  };
  const Case kCases[] = {
      {"plain", "plain"},
      {"a\nb", "a\\nb"},
      {"a\r\nb\r", "a\\r\\nb\\r"},
      {"forged\n2026-01-01 00:00:00.000 [1] L08 Login OK",
       "forged\\n2026-01-01 00:00:00.000 [1] L08 Login OK"},
      {"bell\a tab\t esc\x1B", "bell\\x07 tab\t esc\\x1B"},
      {"\xA6\x62\xB1\x4B", "\xA6\x62\xB1\x4B"},  // multibyte text is kept
  };
  for (const Case& c : kCases) {
    // Each text goes in twice, once as the text argument and once through "%s", so both paths must
    // escape the same way.
    log(64, c.text);
    log(8).Write("%s|", c.text);
  }
  std::istringstream in(ReadAll(log.CurrentFile()));
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  ASSERT_EQ(lines.size(), 2 * std::size(kCases));
  for (size_t i = 0; i < std::size(kCases); ++i) {
    const std::string& by_text = lines[2 * i];
    const std::string& by_format = lines[2 * i + 1];
    const std::string written = kCases[i].written;
    // Only the tail is compared, after the stamp; the line made with the format ends in '|', one
    // character longer.
    EXPECT_EQ(by_text.substr(by_text.size() - written.size()), written) << kCases[i].written;
    EXPECT_EQ(by_format.substr(by_format.size() - written.size() - 1), written + "|");
  }
}

// The mask is read by every line while MivLogInit may change it: a failure line is written
// under either mask, and a run under the thread sanitizer sees no race.
TEST_F(MivLogTest, MaskChangesWhileOtherThreadsWrite) {
  MivLogInit(dir_.string().c_str(), 15, 255, true, true, 30);
  CMivLog log;
  log.storage(dir_.string().c_str(), "MIV", "MaskRace", true, false);
  constexpr int kLines = 2000;
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < kLines; ++i) {
      log(8).Write("failure %d", i);
      log(64).Write("information %d", i);
    }
    done = true;
  });
  // The mask flips between 8 and 255 until the writer is done; both let level 8 through, so every
  // failure line must still be there.
  for (int round = 0; !done; ++round) {
    MivLogInit(dir_.string().c_str(), 15, round % 2 ? 8 : 255, true, true, 30);
  }
  writer.join();
  std::istringstream in(ReadAll(log.CurrentFile()));
  int failures = 0;
  for (std::string l; std::getline(in, l);) {
    if (l.find(" L08 failure ") != std::string::npos) ++failures;
  }
  EXPECT_EQ(failures, kLines);
}

TEST_F(MivLogTest, ARepeatedTextCannotFloodTheFile) {
  MivLogInit(dir_.string().c_str(), 15, 255, true, true, 30);
  CMivLog log;
  log.storage(dir_.string().c_str(), "MIV", "Repeats", true, false);
  // The run's length bounds how many repeats may be written, at most ten a second.
  const auto start = std::chrono::steady_clock::now();
  constexpr int kLines = 5000;
  for (int i = 0; i < kLines; ++i) {
    log(8).Write("ZamoTradeGetConfig() ZamoTradeObj didn't Init.");
    log(64).Write("line %d", i);  // distinct texts interleaved are all kept
  }
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::steady_clock::now() - start).count();
  const std::string file = log.CurrentFile();
  // Choosing another file tells the old one what it held back.
  log.storage((dir_ / "next").string().c_str(), "MIV", "Repeats", true, false);
  std::istringstream in(ReadAll(file));
  const std::regex summary(
      R"(.* L08 (\d+) more lines of this text within a second were not written: )"
      R"(ZamoTradeGetConfig\(\) ZamoTradeObj didn't Init\.)");
  int written = 0, held_back = 0, distinct = 0;
  for (std::string l; std::getline(in, l);) {
    std::smatch m;
    if (std::regex_match(l, m, summary)) {
      held_back += std::stoi(m[1]);
    } else if (l.find(" L08 ZamoTradeGetConfig() ZamoTradeObj didn't Init.") != std::string::npos) {
      ++written;
    } else if (l.find(" L64 line ") != std::string::npos) {
      ++distinct;
    }
  }
  EXPECT_EQ(distinct, kLines);
  // The first lines are written as they come, at most ten a second; every other one is counted.
  EXPECT_GE(written, 10);
  // seconds is truncated, so one is added for the part second: a run of 0.4 s gives 0 and allows
  // 10 lines.
  EXPECT_LE(written, 10 * (seconds + 1));
  // Each repeated line is either written or counted in a summary; none is lost.
  EXPECT_EQ(written + held_back, kLines);
}
