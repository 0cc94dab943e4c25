// The simulated broker's pushes about order events: which group hears about what, and that
// every report reads back through the library's push parser with the order's account, kind
// and numbers in the fields the library takes them from.

#include "sim/push_reports.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "notify/push_parser.h"
#include "sim/engine.h"

namespace {

using okapa::sim::Engine;
using okapa::sim::Fixture;
using okapa::sim::Leg;
using okapa::sim::Market;
using okapa::sim::Order;
using okapa::sim::OrderEvent;
using okapa::sim::OrderTicket;
using okapa::sim::SimPush;

// The tests expect reports for the first three AIDs to reach the GRP-*-A123456789 groups they
// join, while kSharedServerAid's reports reach a group named by the AID itself.
constexpr char kStockAid[] = "9801-1234567";
constexpr char kFuturesAid[] = "F0201-7654321";
constexpr char kHongKongAid[] = "9801-7777777";
constexpr char kSharedServerAid[] = "9801-3333333";  // no MsgKey: its group is its AID

// Starts from the built-in fixture so the accounts and groups exist. It pins the clock to 09:30 on
// the trade date the tickets use and turns the web server off. It then replaces the price table so
// crossings are predictable: 2330 at 600.00, the two futures months 50.00 apart, and 00700.
Fixture PushFixture() {
  Fixture fixture;
  std::string error;
  EXPECT_TRUE(ParseFixture(okapa::sim::BuiltinFixtureText(), &fixture, &error)) << error;
  fixture.service.fixed_time = "20240102 093000";
  fixture.service.web = "off";
  fixture.prices = {{"S", "2330", 60000},
                    {"F", "TXF202401", 2000000},
                    {"F", "TXF202402", 2005000},
                    {"G", "00700", 30000}};
  return fixture;
}

// The fields of a one-record output text "<F0=a|F1=b|...>".
std::map<std::string, std::string> Fields(const std::string& record) {
  // Text not wrapped in angle brackets gives an empty map. The body is cut at every '|', and each
  // piece is split at its first '=', so values may contain '='. Pieces without '=' are dropped,
  // and a repeated name keeps its last value.
  std::map<std::string, std::string> fields;
  if (record.size() < 2 || record.front() != '<' || record.back() != '>') return fields;
  const std::string body = record.substr(1, record.size() - 2);
  size_t start = 0;
  // Using <= lets the piece after the last '|' be read: in "F0=a|F1=b" the second piece ends at
  // npos, taken as 9, and start becomes 10, which ends the loop.
  while (start <= body.size()) {
    size_t end = body.find('|', start);
    if (end == std::string::npos) end = body.size();
    const std::string piece = body.substr(start, end - start);
    const size_t eq = piece.find('=');
    if (eq != std::string::npos) fields[piece.substr(0, eq)] = piece.substr(eq + 1);
    start = end + 1;
  }
  return fields;
}

// Each instant report must parse as exactly one record; the record the parser writes is then split
// by Fields, even after a failed parse.
std::map<std::string, std::string> ParseInstant(const std::string& data, const std::string& aid) {
  CPushParser parser;
  EXPECT_EQ(1, parser.ParseInstantData(data, aid)) << data;
  std::string out;
  parser.WriteRecord(out);
  return Fields(out);
}

// Header and fields are parsed separately, and the header's element at index 5 is passed on with
// the body. If either part fails, the empty map makes any later at() throw, which gtest reports as
// a failure.
std::map<std::string, std::string> ParseMessage(const std::string& data, const std::string& aid) {
  auto header = CPushParser::ParseMessageHeader(data);
  auto body = CPushParser::ParseMessageFields(data);
  EXPECT_TRUE(header && body) << data;
  if (!header || !body) return {};
  CPushParser parser;
  EXPECT_EQ(1, parser.ParseMessageBody(body.get(), (*header)[5], aid));
  std::string out;
  parser.WriteRecord(out);
  return Fields(out);
}

class PushReportsTest : public ::testing::Test {
 protected:
  PushReportsTest() : engine_(PushFixture()) {
    // Every push is appended in arrival order, so tests clear pushes_ before an action and filter
    // it with Of afterwards.
    engine_.SetPushSink([this](const std::vector<SimPush>& pushes) {
      pushes_.insert(pushes_.end(), pushes.begin(), pushes.end());
    });
  }
  // Connect must come before Join; a message id that is only connected hears nothing. The ASSERT
  // only leaves this helper, not the test.
  void Join(const std::string& msg_id, const std::string& group) {
    engine_.messages().Connect(msg_id);
    ASSERT_TRUE(engine_.messages().Join(msg_id, group));
  }
  // Every order is for 3 on the fixture's trade date at its clock time, which is why an acceptance
  // shows an open quantity of 00000003.
  Order Place(Market market, const std::string& aid, std::vector<Leg> legs, int64_t price) {
    OrderTicket ticket;
    ticket.market = market;
    ticket.aid = aid;
    ticket.trade_date = 20240102;
    ticket.legs = std::move(legs);
    ticket.quantity = 3;
    ticket.price = price;
    Order placed;
    EXPECT_EQ(okapa::sim::BookStatus::kOk, engine_.book().Place(ticket, "093000", &placed));
    return placed;
  }
  // Keeps the pushes of one kind in arrival order, so indexes follow the order of events.
  std::vector<SimPush> Of(SimPush::Kind kind) const {
    std::vector<SimPush> found;
    for (const SimPush& push : pushes_) {
      if (push.kind == kind) found.push_back(push);
    }
    return found;
  }

  Engine engine_;
  std::vector<SimPush> pushes_;
};

TEST_F(PushReportsTest, InstantReportsCarryTheOrdersNumbersWhereTheLibraryCountsThem) {
  Join("MSG-S1", "GRP-S-A123456789");
  Join("MSG-F1", "GRP-F-A123456789");
  Join("MSG-H1", "GRP-H-A123456789");
  struct Case {
    Market market;
    const char* aid;
    std::vector<Leg> legs;
    int64_t price;
    const char* kind;
    const char* order_no_field;
    const char* oid_field;  // empty: the kind carries no OID
  };
  const Case cases[] = {
      {Market::kStock, kStockAid, {{"2330", 1}}, 100, "03", "F5", "F19"},
      {Market::kFutures,
       kFuturesAid,
       {{"TXF202401", 2}, {"TXF202402", 1}},
       900000,
       "04",
       "F6",
       "F24"},
      {Market::kHongKong, kHongKongAid, {{"00700", 1}}, 100, "06", "F5", ""},
  };
  for (const Case& c : cases) {
    // Each case counts only the pushes of its own order.
    pushes_.clear();
    const Order order = Place(c.market, c.aid, c.legs, c.price);
    const std::vector<SimPush> reports = Of(SimPush::Kind::kInstantData);
    // A stock buy at 1.00 is far below 600.00, so it does not cross.
    ASSERT_EQ(1u, reports.size()) << c.kind;  // a resting order: accepted only
    EXPECT_EQ(5u, order.order_no.size());
    const auto fields = ParseInstant(reports[0].data, reports[0].aid);
    EXPECT_EQ(c.aid, fields.at("F0"));
    EXPECT_EQ(c.kind, fields.at("F1"));
    EXPECT_EQ(order.order_no, fields.at(c.order_no_field)) << c.kind;
    // The Hong Kong case leaves oid_field empty, which skips the OID check.
    if (*c.oid_field != '\0') {
      EXPECT_EQ(order.oid, fields.at(c.oid_field)) << c.kind;
    }
  }
}

TEST_F(PushReportsTest, EveryEventOfAnOrderIsReportedWithItsStateAndQuantities) {
  Join("MSG-S1", "GRP-S-A123456789");
  // The order rests at 1.00, is reduced from 3 to 2, and is then re-priced to 610.00. That crosses
  // the 600.00 price, so the remaining 2 fill at 600.00 within the same call.
  const Order order = Place(Market::kStock, kStockAid, {{"2330", 1}}, 100);
  Order changed;
  ASSERT_EQ(
      okapa::sim::BookStatus::kOk,
      engine_.book().Reduce(kStockAid, Market::kStock, {order.oid, ""}, 1, "093100", &changed));
  ASSERT_EQ(okapa::sim::BookStatus::kOk,
            engine_.book().ChangePrice(kStockAid, Market::kStock, {order.oid, ""}, false, 61000,
                                       "093200", &changed));
  const Order cancelled = Place(Market::kStock, kStockAid, {{"2330", 2}}, 70000);
  ASSERT_EQ(
      okapa::sim::BookStatus::kOk,
      engine_.book().Cancel(kStockAid, Market::kStock, {cancelled.oid, ""}, "093300", &changed));

  // event code (F2), open (F13), matched (F14), state (F17), fill price (F23)
  const std::vector<std::vector<std::string>> expected = {
      {"01", "00000003", "00000000", "1", "0000000000"},   // accepted
      {"02", "00000002", "00000000", "1", "0000000000"},   // reduced by one
      {"02", "00000002", "00000000", "1", "0000000000"},   // re-priced above the market...
      {"04", "00000000", "00000002", "2", "0000060000"},   // ...fills at the reference
      {"01", "00000003", "00000000", "1", "0000000000"},   // a sell above the market rests
      {"03", "00000000", "00000000", "3", "0000000000"}};  // and is cancelled
  const std::vector<SimPush> reports = Of(SimPush::Kind::kInstantData);
  ASSERT_EQ(expected.size(), reports.size());
  for (size_t i = 0; i < reports.size(); ++i) {
    const auto f = ParseInstant(reports[i].data, kStockAid);
    EXPECT_EQ(expected[i], (std::vector<std::string>{f.at("F2"), f.at("F13"), f.at("F14"),
                                                     f.at("F17"), f.at("F23")}))
        << i;
    // Only the first four characters are compared, so whatever follows the symbol in that field is
    // not pinned.
    EXPECT_EQ("2330", f.at("F8").substr(0, 4)) << i;
  }
  // Fills also travel as messages; every event has its order notice, acceptance its list
  // notice, a fill its account notice.
  const std::vector<SimPush> messages = Of(SimPush::Kind::kMessageData);
  // Of all six events only the fill produces a message.
  ASSERT_EQ(1u, messages.size());
  const auto m = ParseMessage(messages[0].data, kStockAid);
  EXPECT_EQ("03", m.at("F1"));
  EXPECT_EQ(order.order_no, m.at("F5"));  // field 4
  // 2 is what remained after the reduce.
  EXPECT_EQ("2", m.at("F8"));             // field 9: quantity
  EXPECT_EQ("600.00", m.at("F9"));        // field 18: price
  EXPECT_EQ(order.oid, m.at("F10"));      // field 7
  // Each of the six instant reports has an order notice, the two acceptances have list notices,
  // and the one fill has an account notice. Index 3 is the fill.
  EXPECT_EQ(expected.size(), Of(SimPush::Kind::kOrderChange).size());
  EXPECT_EQ(2u, Of(SimPush::Kind::kOrderListChange).size());
  ASSERT_EQ(1u, Of(SimPush::Kind::kAccountChange).size());
  EXPECT_EQ(4, Of(SimPush::Kind::kOrderChange)[3].action_flag);
}

TEST_F(PushReportsTest, AFuturesSpreadFillReportsBothLegsAndEachLegsMessage) {
  Join("MSG-F1", "GRP-F-A123456789");
  const Order order = Place(Market::kFutures, kFuturesAid, {{"TXF202401", 1}, {"TXF202402", 2}},
                            0);  // leg 1 minus leg 2 is -50.00: a bid of 0 crosses
  const std::vector<SimPush> reports = Of(SimPush::Kind::kInstantData);
  // The second report is the fill. Its event code is "4", not the stock's "04".
  ASSERT_EQ(2u, reports.size());
  const auto f = ParseInstant(reports[1].data, kFuturesAid);
  EXPECT_EQ("4", f.at("F2"));
  EXPECT_EQ("TXF202401 ", f.at("F11"));  // fixed width: blanks stay
  EXPECT_EQ("TXF202402 ", f.at("F14"));
  EXPECT_EQ("00000000.0000", f.at("F13"));  // the order's price
  EXPECT_EQ("00020000.0000", f.at("F16"));  // leg 1's fill price
  const std::vector<SimPush> messages = Of(SimPush::Kind::kMessageData);
  ASSERT_EQ(2u, messages.size());
  // One message per leg in leg order; F2 carries the leg number 1, then 2.
  for (size_t leg = 0; leg < 2; ++leg) {
    const auto m = ParseMessage(messages[leg].data, kFuturesAid);
    EXPECT_EQ("04", m.at("F1"));
    EXPECT_EQ(std::to_string(leg + 1), m.at("F2"));  // field 12
    EXPECT_EQ(order.order_no, m.at("F6"));           // field 4
    EXPECT_EQ(order.oid, m.at("F11"));               // field 10
  }
}

TEST_F(PushReportsTest, OnlyJoinedGroupsHearAndAnEmptyKeyMeansTheAidsGroup) {
  // Each step changes one condition at a time: no connection, connection without a group, another
  // account's group, the right group, then a group that was left.
  Place(Market::kStock, kStockAid, {{"2330", 1}}, 100);
  EXPECT_TRUE(pushes_.empty());  // not connected
  engine_.messages().Connect("MSG-S1");
  Place(Market::kStock, kStockAid, {{"2330", 1}}, 100);
  EXPECT_TRUE(pushes_.empty());  // connected, not joined
  // Joining the group named by kSharedServerAid itself.
  ASSERT_TRUE(engine_.messages().Join("MSG-S1", kSharedServerAid));
  Place(Market::kStock, kStockAid, {{"2330", 1}}, 100);
  EXPECT_TRUE(pushes_.empty());  // another account's group
  Place(Market::kStock, kSharedServerAid, {{"2330", 1}}, 100);
  const std::vector<SimPush> reports = Of(SimPush::Kind::kInstantData);
  ASSERT_EQ(1u, reports.size());
  EXPECT_EQ("MSG-S1", reports[0].msg_id);
  EXPECT_EQ(kSharedServerAid, reports[0].group);
  // pushes_ is cleared after Leave, so only the next order's pushes would count.
  engine_.messages().Leave("MSG-S1", kSharedServerAid);
  pushes_.clear();
  Place(Market::kStock, kSharedServerAid, {{"2330", 1}}, 100);
  EXPECT_TRUE(pushes_.empty());  // left
}

// The event is built by hand with only an OID, an order number and one leg; every other field
// keeps its default. Each market's report must start with its two-character kind, have a fixed
// length, and contain no NUL byte.
TEST(PushReportsLayoutTest, ReportsHaveTheirKindsLengthAndNoNul) {
  OrderEvent event;
  event.order.oid = "20240102000001";
  event.order.order_no = "S0001";
  event.order.ticket.legs = {{"2330", 1}};
  const std::pair<Market, size_t> kinds[] = {
      {Market::kStock, 2 + 253}, {Market::kFutures, 2 + 253}, {Market::kHongKong, 2 + 103}};
  for (const auto& k : kinds) {
    event.order.ticket.market = k.first;
    const std::string data = okapa::sim::InstantReport(event);
    EXPECT_EQ(k.second, data.size());
    EXPECT_EQ(okapa::sim::ReportKind(k.first), data.substr(0, 2));
    EXPECT_EQ(std::string::npos, data.find('\0'));
  }
}

}  // namespace
