#pragma once
// Who hears about an order event: the message group of the order's account (its MsgKey, or
// its AID when that is empty, on its MsgID), while a client has joined it. Turns each event
// into the pushes that group gets: the instant report, the message reports of fills, and
// the change notices. Thread-safe (it only reads the fixture and asks the message book).

#include <string>
#include <vector>

#include "sim/fixture.h"
#include "sim/message_book.h"
#include "sim/order_book.h"

namespace okapa::sim {

// One thing the simulated broker pushes to a message group.
struct SimPush {
  enum class Kind {
    kInstantData,      // data: an instant report
    kMessageData,      // data: a control-character message
    kOrderChange,      // one order changed
    kOrderListChange,  // an order was added to the account's list
    kAccountChange,    // the account's holdings changed (a fill)
  };
  Kind kind = Kind::kInstantData;
  std::string msg_id;
  std::string group;
  std::string data;
  // The change notices' values.
  int acc_type = 0;
  std::string aid;
  int tt = 0;            // the order's trade type code
  std::string comm_id1;  // symbol of leg 1
  std::string comm_id2;  // symbol of leg 2, or empty
  std::string order_no;
  std::string oid;
  int action_flag = 0;  // 1 accepted, 2 modified, 3 cancelled, 4 filled
};

class OrderPushes {
 public:
  // Both must outlive this object.
  OrderPushes(const Fixture& fixture, const MessageBook& messages);

  // What the group of the event's account gets, in sending order; nothing when the account
  // has no message server or nobody joined its group.
  std::vector<SimPush> For(const OrderEvent& event) const;

 private:
  const Fixture& fixture_;
  const MessageBook& messages_;
};

}  // namespace okapa::sim
