// The fixed clock in the state file: written at each move, taken back by a restarted engine
// when its fixture fixes the clock earlier; and a file of the first layout, which had no
// clock, opened and upgraded with everything it held.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <string>

#include "okapa_sim_state/state_test_support.h"
#include "sim/engine.h"
#include "sim/fixture.h"
#include "sim/result_text.h"

namespace okapa::sim::state {
namespace {

using testing::TempDir;

Fixture FixtureAt(const std::string& fixed_time) {
  Fixture fixture;
  std::string error;
  EXPECT_TRUE(ParseFixture(BuiltinFixtureText(), &fixture, &error)) << error;
  fixture.service.web = "off";
  fixture.service.fixed_time = fixed_time;
  return fixture;
}

int64_t Seconds(const std::string& server_time) {
  int64_t seconds = 0;
  EXPECT_TRUE(ParseServerTimeText(server_time, &seconds)) << server_time;
  return seconds;
}

// An engine of fixture on the state in dir, as a server starts one.
struct Attached {
  Attached(const TempDir& dir, const Fixture& fixture) : engine(fixture) {
    std::string error;
    state = ServerState::Open(dir.path(), &error);
    EXPECT_NE(state, nullptr) << error;
    if (state) {
      EXPECT_TRUE(state->Attach(engine, &error)) << error;
    }
  }
  Engine engine;
  std::unique_ptr<ServerState> state;  // after the engine: detached first
};

TEST(ClockStore, ARestartedEngineTakesTheStoredClockOnlyWhenItsFixtureFixesAnEarlierOne) {
  struct Case {
    const char* name;
    std::string fixed_time;  // of the restarted engine's fixture
    std::string expected;    // its clock after the restart; empty: the machine's
  };
  const Case cases[] = {
      {"the same fixture", "20240102 093000", "20240102 094000"},
      {"a fixture fixed later than the stored clock", "20240105 090000", "20240105 090000"},
      {"a fixture on the machine's clock", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    {
      Attached before(dir, FixtureAt("20240102 093000"));
      AdvanceReport report;
      std::string error;
      ASSERT_TRUE(before.engine.Advance(600, &report, &error)) << error;
    }
    Attached after(dir, FixtureAt(c.fixed_time));
    if (c.expected.empty()) {
      EXPECT_GT(after.engine.Now(), Seconds("20250101 000000"));
    } else {
      EXPECT_EQ(Seconds(c.expected), after.engine.Now());
    }
  }
  // A state whose clock never moved restores none.
  TempDir dir;
  { Attached unmoved(dir, FixtureAt("20240102 093000")); }
  Attached after(dir, FixtureAt("20240102 090000"));
  EXPECT_EQ(Seconds("20240102 090000"), after.engine.Now());
}

// The first layout exactly as its servers made it.
constexpr char kLayoutOne[] = R"(
CREATE TABLE schema_version(version INTEGER NOT NULL);
CREATE TABLE push_journal(
  server TEXT NOT NULL, grp TEXT NOT NULL, sequence INTEGER NOT NULL,
  kind INTEGER NOT NULL, fields BLOB NOT NULL,
  PRIMARY KEY(server, grp, sequence)) WITHOUT ROWID;
CREATE TABLE session_keys(key_hash BLOB PRIMARY KEY, uid TEXT NOT NULL) WITHOUT ROWID;
CREATE INDEX session_keys_by_uid ON session_keys(uid);
CREATE TABLE book_orders(place INTEGER PRIMARY KEY, oid TEXT NOT NULL UNIQUE, body BLOB NOT NULL);
CREATE TABLE book_fills(match_no INTEGER PRIMARY KEY, body BLOB NOT NULL);
CREATE TABLE book_references(
  market TEXT NOT NULL, symbol TEXT NOT NULL, hundredths INTEGER NOT NULL,
  PRIMARY KEY(market, symbol)) WITHOUT ROWID;
INSERT INTO schema_version VALUES(1);
INSERT INTO book_references VALUES('S', '2330', 61000);
)";

void RunSql(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
      << sqlite3_errmsg(db);
  sqlite3_close(db);
}

int64_t Version(const std::string& path) {
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  sqlite3_stmt* read = nullptr;
  int64_t version = -1;
  if (sqlite3_prepare_v2(db, "SELECT version FROM schema_version", -1, &read, nullptr) ==
          SQLITE_OK &&
      sqlite3_step(read) == SQLITE_ROW) {
    version = sqlite3_column_int64(read, 0);
  }
  sqlite3_finalize(read);
  sqlite3_close(db);
  return version;
}

TEST(ClockStore, AFileOfTheFirstLayoutOpensWithWhatItHeldAndKeepsTheClockFromThenOn) {
  TempDir dir;
  const std::string path = dir.File(kStateFileName);
  RunSql(path, kLayoutOne);
  {
    Attached first(dir, FixtureAt("20240102 093000"));
    EXPECT_EQ(Version(path), 2);
    int64_t last = 0;
    ASSERT_TRUE(first.engine.book().Last(Market::kStock, "2330", &last));
    EXPECT_EQ(61000, last);
    EXPECT_EQ(Seconds("20240102 093000"), first.engine.Now());
    AdvanceReport report;
    std::string error;
    ASSERT_TRUE(first.engine.Advance(60, &report, &error)) << error;
  }
  Attached again(dir, FixtureAt("20240102 093000"));
  EXPECT_EQ(Seconds("20240102 093100"), again.engine.Now());
}

// An upgrade that cannot be made stops the start with the reason, the file left as it was.
TEST(ClockStore, AnUpgradeThatFailsLeavesTheFileOfTheFirstLayout) {
  TempDir dir;
  const std::string path = dir.File(kStateFileName);
  RunSql(path, std::string(kLayoutOne) + "CREATE TABLE broker_clock(other TEXT);");
  std::string error;
  EXPECT_EQ(ServerState::Open(dir.path(), &error), nullptr);
  EXPECT_NE(error.find("broker_clock"), std::string::npos) << error;
  EXPECT_EQ(Version(path), 1);
}

}  // namespace
}  // namespace okapa::sim::state
