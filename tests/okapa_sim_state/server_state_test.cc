// Opening the state folder: a folder or file that cannot serve fails with a message that
// names it and says why, never a crash; a good one serves an engine's session keys across a
// restart through the engine's own calls.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "okapa_sim_state/state_test_support.h"
#include "sim/engine.h"
#include "sim/fixture.h"

namespace okapa::sim::state {
namespace {

using testing::TempDir;

// Writes a valid SQLite file that is not ours: one with a later layout version.
void WriteLaterVersion(const std::string& path) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db,
                         "CREATE TABLE schema_version(version INTEGER NOT NULL);"
                         "INSERT INTO schema_version VALUES(99);",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
}

TEST(ServerState, OpenRefusesWhatCannotServeWithAClearError) {
  struct Case {
    const char* name;
    void (*prepare)(const TempDir& dir);  // what the folder holds
    bool folder_is_file;                  // open a file in place of the folder
    const char* expected;                 // part of the error
  };
  const Case cases[] = {
      {"no such folder", [](const TempDir&) {}, false, "No such file or directory"},
      {"a file for the folder",
       [](const TempDir& dir) { testing::WriteBytes(dir.File("plain"), "x"); }, true,
       "not a folder"},
      {"garbage in the file",
       [](const TempDir& dir) {
         testing::WriteBytes(dir.File(kStateFileName), std::string(8192, '\x5a'));
       },
       false, "not a database"},
      {"a file of a later layout",
       [](const TempDir& dir) { WriteLaterVersion(dir.File(kStateFileName)); }, false,
       "layout version 99"},
      {"a folder named like the file",
       [](const TempDir& dir) { mkdir(dir.File(kStateFileName).c_str(), 0700); }, false,
       "okapa-sim.db"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    c.prepare(dir);
    std::string folder = dir.path();
    if (c.folder_is_file) folder = dir.File("plain");
    if (std::string(c.name) == "no such folder") folder = dir.File("missing");
    std::string error;
    EXPECT_EQ(ServerState::Open(folder, &error), nullptr);
    EXPECT_NE(error.find(folder), std::string::npos) << error;
    EXPECT_NE(error.find(c.expected), std::string::npos) << error;
  }
}

TEST(ServerState, OpenRefusesAnUnreadableFile) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
  TempDir dir;
  {
    std::string error;
    ASSERT_NE(ServerState::Open(dir.path(), &error), nullptr) << error;
  }
  for (const char* suffix : {"", "-wal", "-shm"}) {
    chmod(dir.File(std::string(kStateFileName) + suffix).c_str(), 0);
  }
  std::string error;
  EXPECT_EQ(ServerState::Open(dir.path(), &error), nullptr);
  EXPECT_NE(error.find(kStateFileName), std::string::npos) << error;
}

TEST(ServerState, AnEnginesSessionKeysOutliveItsRestart) {
  Fixture fixture;
  std::string error;
  ASSERT_TRUE(ParseFixture(BuiltinFixtureText(), &fixture, &error)) << error;
  fixture.service.web = "off";
  TempDir dir;
  std::string kept, revoked;
  {
    Engine engine(fixture);
    auto state = ServerState::Open(dir.path(), &error);
    ASSERT_NE(state, nullptr) << error;
    ASSERT_TRUE(state->Attach(engine, &error)) << error;
    kept = engine.IssueSessionKey("A123456789");
    revoked = engine.IssueSessionKey("A123456789");
    engine.RevokeSessionKey(revoked);
  }
  Engine engine(fixture);
  EXPECT_FALSE(engine.IsSessionKey(kept));  // a broker without its state knows no key
  auto state = ServerState::Open(dir.path(), &error);
  ASSERT_NE(state, nullptr) << error;
  ASSERT_TRUE(state->Attach(engine, &error)) << error;
  EXPECT_TRUE(engine.IsSessionKey(kept));
  EXPECT_FALSE(engine.IsSessionKey(revoked));
}

}  // namespace
}  // namespace okapa::sim::state
