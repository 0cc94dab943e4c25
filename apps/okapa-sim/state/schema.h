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
//   broker_clock(id, seconds)       at most one row (id 1): the fixed clock as the last move
//                                   left it, seconds since 1970 (layout 2 on)
//
// The record layouts of an order and a fill are in book_store.cc.

#include <string>

namespace okapa::sim::state {

class Database;

// The layout this server writes. It opens a file of any earlier layout too, upgrading it in
// place (an upgrade only adds tables): the server that wrote it cannot open it afterwards.
constexpr int kSchemaVersion = 2;

// Creates the tables of a new file, brings a file of an earlier layout to this one, or checks
// that an existing one has it. False with *error when it cannot (a file of a later version,
// or not ours); the file is then unchanged.
bool PrepareSchema(Database& db, std::string* error);

}  // namespace okapa::sim::state
