#pragma once
// The reports the simulated broker's message servers push about an order event, in the two
// forms the library reads (sim/README.md, "Message servers and pushes", gives the layouts):
//   - instant data: a two-character kind and a fixed-width payload: stock "03" (253 bytes),
//     futures and options "04" (253 bytes), Hong Kong "06" (103 bytes);
//   - message data: numbered fields between control characters, sent for fills only.
// Pure functions of the event: thread-safe.

#include <string>
#include <vector>

#include "sim/order_book.h"

namespace okapa::sim {

// The instant-data kind of a market's reports: "03", "04" or "06".
const char* ReportKind(Market market);
// The instant-data text reporting event: the kind followed by its payload. Never contains
// a NUL, so it travels as a C string.
std::string InstantReport(const OrderEvent& event);
// The message-data texts reporting event: one per fill of a kFilled event, none otherwise.
// Header field 5 holds the kind; the body fields are those the library's message layout
// of the kind reads.
std::vector<std::string> MessageReports(const OrderEvent& event);

// The code of an order event: 1 accepted, 2 modified, 3 cancelled, 4 filled.
int EventCode(OrderEvent::Kind kind);

}  // namespace okapa::sim
