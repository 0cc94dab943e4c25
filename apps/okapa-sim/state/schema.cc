#include "apps/okapa-sim/state/schema.h"

#include <iterator>

#include "apps/okapa-sim/state/sqlite_db.h"

namespace okapa::sim::state {

namespace {

// The tables of layout 1, as the first servers made them; a new file starts so and is then
// brought up to date by the same steps as an older file, so that the two cannot differ.
constexpr char kTables[] = R"(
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
)";

// Step i brings a file of layout i + 1 to layout i + 2.
constexpr const char* kUpgrades[] = {
    // 2: where the last move of the broker's fixed clock left it (one row at most).
    "CREATE TABLE broker_clock(id INTEGER PRIMARY KEY CHECK(id = 1), seconds INTEGER NOT NULL);",
};
static_assert(std::size(kUpgrades) == kSchemaVersion - 1, "one step for each later layout");

// -1 when the file has no version table (a new file), else the version it holds; false with
// *error when the file cannot be read.
bool ReadVersion(Database& db, int* version, std::string* error) {
  Statement has_table;
  if (!db.Prepare("SELECT count(*) FROM sqlite_master WHERE type='table' AND name=?1", &has_table,
                  error)) {
    return false;
  }
  has_table.BindText(1, "schema_version");
  if (has_table.Next() != Statement::Step::kRow) {
    *error = has_table.Error();
    return false;
  }
  if (has_table.Int(0) == 0) {
    *version = -1;
    return true;
  }
  Statement read;
  if (!db.Prepare("SELECT version FROM schema_version", &read, error)) return false;
  if (read.Next() != Statement::Step::kRow) {
    *error = "the schema_version table is empty";
    return false;
  }
  *version = static_cast<int>(read.Int(0));
  return true;
}

}  // namespace

bool PrepareSchema(Database& db, std::string* error) {
  std::lock_guard<std::mutex> lock(db.mutex());
  int version = 0;
  if (!ReadVersion(db, &version, error)) return false;
  if (version == kSchemaVersion) return true;
  if (version != -1 && (version < 1 || version > kSchemaVersion)) {
    *error = "the state file has layout version " + std::to_string(version) + "; this server " +
             "reads versions 1 to " + std::to_string(kSchemaVersion);
    return false;
  }
  // All or nothing: a file left half upgraded would be of no layout at all.
  Transaction upgrade(db);
  if (!upgrade.Begin(error)) return false;
  if (version == -1) {
    if (!db.Exec(kTables, error) ||
        !db.Exec("INSERT INTO schema_version(version) VALUES(1)", error)) {
      return false;
    }
    version = 1;
  }
  for (; version < kSchemaVersion; ++version) {
    if (!db.Exec(kUpgrades[version - 1], error)) return false;
  }
  Statement set;
  if (!db.Prepare("UPDATE schema_version SET version = ?1", &set, error)) return false;
  set.BindInt(1, kSchemaVersion);
  return set.Run(error) && upgrade.Commit(error);
}

}  // namespace okapa::sim::state
