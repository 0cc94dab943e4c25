/*
 * Turns an order event into the texts the message servers push. InstantReport picks a fixed-width
 * record by market and puts ReportKind's code in front of it. MessageReports adds one
 * control-character message per fill. Each record starts blank and each field is written at its
 * offset, cut or padded to its width, so fields may be written in any order and a long value never
 * shifts its neighbours.
 */
#include "sim/push_reports.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <utility>

#include "sim/price_text.h"

namespace okapa::sim {

namespace {

// Sizes of the records after the two-character kind. Every offset plus width written below stays
// inside them, and the Hong Kong record's last field ends exactly at 103.
constexpr size_t kStockPayload = 253;
constexpr size_t kFuturesPayload = 253;
constexpr size_t kHongKongPayload = 103;

// A fixed-width record filled with blanks; every value is cut to its field's width.
class FixedRecord {
 public:
  explicit FixedRecord(size_t size) : bytes_(size, ' ') {}

  // text left-aligned in [offset, offset + width).
  void Text(size_t offset, size_t width, const std::string& text) {
    // Fit always returns exactly width characters, so the replace keeps the record's length.
    bytes_.replace(offset, width, Fit(text, width));
  }
  // value right-aligned, zero-padded, in [offset, offset + width); a negative value keeps
  // its sign in front. The lowest digits are kept when it does not fit.
  void Number(size_t offset, size_t width, int64_t value) {
    std::string digits = std::to_string(value < 0 ? -value : value);
    // A negative value gives up one digit to its sign. Example: width 4 and -7 give "-007", while
    // width 4 and 123456 keep "3456".
    const size_t room = value < 0 ? width - 1 : width;
    digits = digits.size() > room ? digits.substr(digits.size() - room)
                                  : std::string(room - digits.size(), '0') + digits;
    Text(offset, width, (value < 0 ? "-" : "") + digits);
  }
  const std::string& bytes() const { return bytes_; }

 private:
  static std::string Fit(const std::string& text, size_t width) {
    std::string fitted = text.substr(0, width);
    fitted.resize(width, ' ');
    return fitted;
  }
  std::string bytes_;
};


// The order's state as a single digit for the reports; 0 only for a value outside the enum.
int StateCode(OrderState state) {
  switch (state) {
    case OrderState::kWorking:
      return 1;
    case OrderState::kFilled:
      return 2;
    case OrderState::kCancelled:
      return 3;
  }
  return 0;
}

// A one-character field holds only the last decimal digit of a code: 12 and -12 both give "2".
std::string Digit(int value) { return std::to_string(std::abs(value) % 10); }
std::string SideLetter(int side) { return side == kSell ? "S" : "B"; }

// An AID "9801-1234567" as its branch "9801" and account "1234567" (no '-': all account).
std::pair<std::string, std::string> SplitAid(const std::string& aid) {
  const size_t dash = aid.find('-');
  // Without a dash the branch is empty and the whole AID becomes the account, later cut to its
  // field's width.
  if (dash == std::string::npos) return {std::string(), aid};
  return {aid.substr(0, dash), aid.substr(dash + 1)};
}

// The fill an instant report describes: the first (leg 1) of a kFilled event.
const Fill* ReportedFill(const OrderEvent& event) {
  // For a spread only leg 1's price, quantity and match number reach the instant report; leg 2
  // appears only in the message reports.
  return event.fills.empty() ? nullptr : &event.fills.front();
}

// Offsets 0-77, shared by the stock and Hong Kong reports.
void CommonStockFields(const OrderEvent& event, FixedRecord* r) {
  const Order& o = event.order;
  const OrderTicket& t = o.ticket;
  const auto aid = SplitAid(t.aid);
  r->Number(0, 2, EventCode(event.kind));
  r->Text(2, 4, aid.first);
  r->Text(6, 7, aid.second);
  r->Text(13, 5, o.order_no);
  r->Text(18, 1, SideLetter(t.legs.empty() ? kBuy : t.legs[0].side));
  r->Text(19, 1, t.at_market ? "1" : "0");
  r->Text(20, 6, t.legs.empty() ? std::string() : t.legs[0].symbol);
  r->Number(26, 8, t.price);  // hundredths: read with a '.' before the seventh digit
  r->Text(34, 1, Digit(t.tt));
  r->Text(35, 1, Digit(t.ot));
  r->Number(36, 8, t.quantity);
  r->Number(44, 8, o.open());
  r->Number(52, 8, o.matched);
  r->Text(60, 6, o.change_time);
  r->Number(66, 3, o.changes);
  r->Text(69, 1, std::to_string(StateCode(o.state)));
  r->Number(70, 8, t.trade_date);
}

std::string StockReport(const OrderEvent& event) {
  FixedRecord r(kStockPayload);
  CommonStockFields(event, &r);
  const Order& o = event.order;
  // The OID (trade date and sequence) in two pieces the reader joins.
  r.Text(78, 8, o.oid.substr(0, 8));
  r.Text(111, 12, o.oid.size() > 8 ? o.oid.substr(8) : std::string());
  r.Text(86, 1, MarketLetter(o.ticket.market));
  r.Text(91, 1, std::to_string(EventCode(event.kind)));
  if (const Fill* fill = ReportedFill(event)) {
    r.Number(87, 4, fill->match_no);
    r.Number(92, 10, fill->price);
    r.Number(102, 6, fill->quantity);
  } else {
    r.Number(87, 4, 0);
    r.Number(92, 10, 0);
    r.Number(102, 6, 0);
  }
  r.Text(108, 2, "00");
  r.Text(123, 3, "TWD");
  // The kind goes in front of the payload, so a stock report is 255 characters long.
  return std::string(ReportKind(o.ticket.market)) + r.bytes();
}

std::string HongKongReport(const OrderEvent& event) {
  FixedRecord r(kHongKongPayload);
  CommonStockFields(event, &r);
  const Fill* fill = ReportedFill(event);
  // The Hong Kong record carries no OID; its match number takes offset 78, where the stock record
  // puts the OID.
  r.Number(78, 8, fill != nullptr ? fill->match_no : 0);
  r.Text(86, 1, std::to_string(EventCode(event.kind)));
  r.Text(87, 4, "HKD");
  r.Number(91, 12, fill != nullptr ? fill->price : 0);
  return std::string(ReportKind(Market::kHongKong)) + r.bytes();
}

std::string FuturesReport(const OrderEvent& event) {
  FixedRecord r(kFuturesPayload);
  const Order& o = event.order;
  const OrderTicket& t = o.ticket;
  const auto aid = SplitAid(t.aid);
  const Leg leg1 = t.legs.empty() ? Leg() : t.legs[0];
  const Fill* fill = ReportedFill(event);
  const int64_t fill_price = fill != nullptr ? fill->price : 0;
  r.Text(0, 1, std::to_string(EventCode(event.kind)));
  r.Text(1, 2, "00");
  r.Text(3, 7, aid.first);
  r.Text(10, 7, aid.second);
  r.Text(17, 5, o.order_no);
  r.Text(22, 1, SideLetter(leg1.side));
  r.Text(23, 1, t.at_market ? "1" : "0");
  r.Text(24, 1, Digit(t.offset));
  r.Text(25, 1, Digit(t.cond));
  r.Text(26, 10, leg1.symbol);
  r.Text(36, 1, std::to_string(StateCode(o.state)));
  // Example: 600.50 is 60050 hundredths and is written here as 0000600500.
  r.Number(37, 10, t.price * 10);  // thousandths: a '.' before the eighth character
  // Only a spread fills in the second leg's symbol and side; a single-leg order leaves offsets 47
  // to 57 blank.
  if (t.legs.size() > 1) {
    r.Text(47, 10, t.legs[1].symbol);
    r.Text(57, 1, SideLetter(t.legs[1].side));
  }
  r.Number(58, 10, fill_price * 10);
  r.Number(68, 4, t.quantity);
  r.Number(72, 4, o.open());
  r.Number(76, 8, t.trade_date);
  r.Text(84, 6, o.change_time);
  r.Number(90, 3, o.changes);
  r.Text(93, 1, MarketLetter(t.market));
  r.Number(94, 8, o.matched);
  r.Text(102, 8, o.oid.substr(0, 8));
  r.Text(130, 12, o.oid.size() > 8 ? o.oid.substr(8) : std::string());
  r.Text(110, 1, Digit(t.tt));
  r.Number(111, 10, fill != nullptr ? fill->quantity : 0);
  r.Number(121, 6, fill != nullptr ? fill->match_no : 0);
  r.Text(127, 2, "00");
  r.Text(129, 1, Digit(t.pre_order));
  r.Number(142, 4, o.fills);
  // The same 60050 becomes 000006005000 here; the fill price fields are scaled the same way and
  // are zero without a fill.
  r.Number(178, 12, t.price * 100);  // ten-thousandths: a '.' before the ninth character
  r.Number(190, 12, fill_price * 100);
  r.Text(202, 1, o.finished() ? "Y" : "N");
  return std::string(ReportKind(Market::kFutures)) + r.bytes();
}

// "5<06>kind<05>" and then the body's numbered fields joined by 0x07.
std::string ControlMessage(const std::string& kind, const std::map<int, std::string>& body) {
  // Fields come out in ascending number because body is a map, whatever order the caller lists
  // them in. Example: body {2:"A", 1:"4"} gives 1, 0x06, 4, 0x07, 2, 0x06, A after the header.
  std::string text = "5\x06" + kind + "\x05";
  bool first = true;
  for (const auto& field : body) {
    if (!first) text += '\x07';
    first = false;
    text += std::to_string(field.first) + '\x06' + field.second;
  }
  return text;
}

std::string FillMessage(const OrderEvent& event, const Fill& fill) {
  const Order& o = event.order;
  const auto aid = SplitAid(fill.aid);
  const char* kind = ReportKind(fill.market);
  std::map<int, std::string> body;
  // The two layouts differ. Futures numbers the leg (12), so each fill of a spread is told apart,
  // while stock and Hong Kong have no leg field and put the match number last, at 23.
  if (fill.market == Market::kFutures) {
    body = {{1, "4"},
            {2, aid.first},
            {3, aid.second},
            {4, o.order_no},
            {6, fill.symbol},
            {8, SideLetter(fill.side)},
            {10, o.oid},
            {11, std::to_string(fill.match_no)},
            {12, std::to_string(fill.leg)},
            {13, std::to_string(fill.quantity)},
            {14, FormatPrice(fill.price)},
            {15, fill.time},
            {19, std::to_string(fill.trade_date)}};
  } else {
    body = {{1, "04"},
            {2, aid.first},
            {3, aid.second},
            {4, o.order_no},
            {5, SideLetter(fill.side)},
            {6, fill.symbol},
            {7, o.oid},
            {8, fill.time},
            {9, std::to_string(fill.quantity)},
            {18, FormatPrice(fill.price)},
            {22, std::to_string(fill.trade_date)},
            {23, std::to_string(fill.match_no)}};
  }
  return ControlMessage(kind, body);
}

}  // namespace

// Serves both as the prefix of the instant report and as the kind of a fill's control message.
const char* ReportKind(Market market) {
  switch (market) {
    case Market::kStock:
      return "03";
    case Market::kFutures:
      return "04";
    case Market::kHongKong:
      return "06";
  }
  return "";
}

std::string InstantReport(const OrderEvent& event) {
  switch (event.order.ticket.market) {
    case Market::kStock:
      return StockReport(event);
    case Market::kFutures:
      return FuturesReport(event);
    case Market::kHongKong:
      return HongKongReport(event);
  }
  return std::string();
}

std::vector<std::string> MessageReports(const OrderEvent& event) {
  std::vector<std::string> messages;
  // Accepted, modified and cancelled events get no messages; a filled event gets one per fill, so
  // a two-leg fill yields two.
  if (event.kind != OrderEvent::Kind::kFilled) return messages;
  for (const Fill& fill : event.fills) messages.push_back(FillMessage(event, fill));
  return messages;
}

// The code of an order event: 1 accepted, 2 modified, 3 cancelled, 4 filled.
int EventCode(OrderEvent::Kind kind) {
  // The same code fills the pushes' action_flag and the reports' event fields, so they always
  // agree.
  switch (kind) {
    case OrderEvent::Kind::kAccepted:
      return 1;
    case OrderEvent::Kind::kModified:
      return 2;
    case OrderEvent::Kind::kCancelled:
      return 3;
    case OrderEvent::Kind::kFilled:
      return 4;
  }
  return 0;
}

}  // namespace okapa::sim
