/*
 * Builds the pushes for one order event. The account lookup and the joined check come first, and
 * either can return an empty list. After that, one template push holds the fields every notice
 * shares, and each push added is a copy of it with its own kind and data.
 */
#include "sim/order_pushes.h"

#include "sim/push_reports.h"

namespace okapa::sim {

OrderPushes::OrderPushes(const Fixture& fixture, const MessageBook& messages)
    : fixture_(fixture), messages_(messages) {}

std::vector<SimPush> OrderPushes::For(const OrderEvent& event) const {
  std::vector<SimPush> pushes;
  const OrderTicket& ticket = event.order.ticket;
  const Account* account = fixture_.FindAccount(ticket.aid);
  if (account == nullptr || account->msg.id.empty()) return pushes;
  // Without a MsgKey the account's id is the group, so the same name goes to IsJoined and into
  // every push.
  const std::string group = account->msg.group.empty() ? account->id : account->msg.group;
  if (!messages_.IsJoined(account->msg.id, group)) return pushes;

  SimPush base;
  base.msg_id = account->msg.id;
  base.group = group;
  base.acc_type = account->type;
  base.aid = account->id;
  base.tt = ticket.tt;
  base.comm_id1 = ticket.legs.size() > 0 ? ticket.legs[0].symbol : std::string();
  base.comm_id2 = ticket.legs.size() > 1 ? ticket.legs[1].symbol : std::string();
  base.order_no = event.order.order_no;
  base.oid = event.order.oid;
  base.action_flag = EventCode(event.kind);

  auto add = [&](SimPush::Kind kind, std::string data) {
    SimPush push = base;
    push.kind = kind;
    push.data = std::move(data);
    pushes.push_back(std::move(push));
  };
  // The sending order is fixed: the instant report, then one message per fill (none unless the
  // event is a fill), then the order change notice. An accepted order also changes the account's
  // list, and a fill also changes its holdings.
  add(SimPush::Kind::kInstantData, InstantReport(event));
  for (std::string& message : MessageReports(event)) {
    add(SimPush::Kind::kMessageData, std::move(message));
  }
  add(SimPush::Kind::kOrderChange, std::string());
  if (event.kind == OrderEvent::Kind::kAccepted) add(SimPush::Kind::kOrderListChange, "");
  if (event.kind == OrderEvent::Kind::kFilled) add(SimPush::Kind::kAccountChange, "");
  return pushes;
}

}  // namespace okapa::sim
