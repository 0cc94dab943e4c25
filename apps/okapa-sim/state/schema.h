#pragma once
// The tables of the server's state file (DIR/okapa-sim.db):
//
//   schema_version(version)         one row: the layout of this file (kSchemaVersion)
//   push_journal(server, grp, sequence, kind, fields)
//                                   every push sent to a message group, in the group's
//                                   sequence (1, 2, 3 ...); fields in the record layout of
//                                   record_fields.h
//   session_keys(key_hash, uid)     the live session keys, by SHA-256 of the key (32 bytes);
//                                   the key itself is never written
//   book_orders(place, oid, body)   each order as it stands after its last event, in the order
//                                   they were placed (place); body: record layout
//   book_fills(match_no, body)      each fill (one per leg) by its match number
//   book_references(market, symbol, hundredths)
//                                   last prices set since the broker began (market: the
//                                   letter S, F or G); the table keeps its first name
//
// The record layouts of an order and a fill are in book_store.cc.

#include <string>

namespace okapa::sim::state {

class Database;

constexpr int kSchemaVersion = 1;

// Creates the tables of a new file, or checks that an existing one has this layout. False
// with *error when it does not (a file of another version, or not ours).
bool PrepareSchema(Database& db, std::string* error);

}  // namespace okapa::sim::state
