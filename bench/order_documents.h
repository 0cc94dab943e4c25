#pragma once
// The stock order the round-trip benchmarks place: the library session that places it through
// the exports, and the documents it travels as, built the way the library builds them for the
// fixture's user and account, with the answers of a private engine on the same fixture.

#include <string>

#include "bench/bench_support.h"

#include "request/ts_request.h"
#include "result/stock_request.h"
#include "sim/engine.h"

namespace okapa_bench {

// A fixture whose permits are off, its user and the account the orders go to.
constexpr char kOrderFixture[] = OKAPA_TEST_DATA "/orders/permit_off.xml";
constexpr char kOrderUser[] = "C323456789";
constexpr char kOrderPassword[] = "okapa1234";
constexpr char kOrderAid[] = "9801-4444444";
// The order: a limit buy of two board lots of 2330 below its reference price of 229, on the
// tick and within the day's limits, so that the exchange rules take it and it rests.
constexpr int kOrderQty = 2000;
constexpr char kOrderPrice[] = "210";

// The library started on channel (the embedded simulator on the fixture unless given) with
// the fixture's user logged in, logging into a folder of its own; shut down again when the
// object goes.
class OrderSession {
 public:
  explicit OrderSession(const std::string& channel = std::string("sim:") + kOrderFixture);
  ~OrderSession();
  OrderSession(const OrderSession&) = delete;
  OrderSession& operator=(const OrderSession&) = delete;
  bool started() const { return started_; }

 private:
  TempFolder logs_;
  bool started_ = false;
};

// Places the order through the exports; true when it was accepted, with its answer.
bool PlaceOrder(std::string& answer);

class OrderDocuments {
 public:
  // The documents of uid's orders for account aid, answered on the fixture at fixture_path.
  explicit OrderDocuments(const char* fixture_path = kOrderFixture, const char* uid = kOrderUser,
                          const char* aid = kOrderAid);
  // The limit buy of kOrderQty at kOrderPrice, which rests in the book.
  std::string OrderRequest();
  // The account's order list.
  std::string QueryRequest();
  std::string QueryOneRequest(const std::string& oid);
  std::string Answer(const std::string& request) { return engine_.Answer(request); }
  // True when an answer of the engine to OrderRequest() took the order (a refusal would make
  // the floors measure a shorter document, and the lists an empty one).
  static bool Placed(const std::string& answer) {
    return answer.find("<Record F0='1'") != std::string::npos;
  }

 private:
  std::string Xml(CTSRequest& request);

  okapa::sim::Engine engine_;
  AccInfo account_;
};

}  // namespace okapa_bench
