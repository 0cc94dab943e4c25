/*
 * Builds the benchmarks' stock order two ways: OrderSession starts and logs in the library so
 * PlaceOrder can send it through the exports, while OrderDocuments turns the same order and its
 * queries into request documents for one account, answered by an engine on a fixture. Each
 * document builder fills a CTSRequest and hands it to Xml, which attaches the account before
 * building the text.
 */
#include "bench/order_documents.h"

#include <cstdio>
#include <cstring>

#include "api/zamo_trade_obj.h"
#include "sim/fixture.h"
#include "support/settings.h"
#include "zamotrade/zamotrade.h"

namespace okapa_bench {

namespace {

okapa::sim::Fixture LoadFixture(const char* path) {
  okapa::sim::Fixture fixture;
  std::string error;
  // A parse error is dropped, so the fixture comes back as far as it was filled.
  okapa::sim::ParseFixture(ReadFile(path), &fixture, &error);
  return fixture;
}

}  // namespace

OrderSession::OrderSession(const std::string& channel) : logs_("okapa_bench_logs") {
  // Ends any session still running so that Init starts from nothing.
  ZamoTradeFini();
  TheTradeObj().StoreLogPath(logs_.path());
  okapa::Settings::Instance().SetErrorBoxes(false);
  long code = 0;
  std::string message;
  // started_ is true only when every step returns 1; && stops at the first failure and skips the
  // rest.
  started_ = ZamoTradeInit(channel.c_str(), code, message) == 1 &&
             ZamoTradeSetEchoType(1, 0) == 1 && ZamoTradeSetEchoType(2, 0) == 1 &&
             ZamoTradeLogin(kOrderUser, kOrderPassword, code, message) == 1;
}

OrderSession::~OrderSession() { ZamoTradeFini(); }

bool PlaceOrder(std::string& answer) {
  // Accepted needs both the export's 1 and an answer that begins with rc=1.
  return ZamoTradeStock_NewOrder(kOrderAid, 0, 0, 0, 1, "2330", kOrderQty, 0, kOrderPrice, "", 0, 0,
                                 "0", answer) == 1 &&
         answer.compare(0, 6, "<rc=1|") == 0;
}

OrderDocuments::OrderDocuments(const char* fixture_path, const char* uid, const char* aid)
    : engine_(LoadFixture(fixture_path)) {
  // Zeroing first leaves every unset field empty; snprintf cuts uid and aid to each field's size
  // and always terminates them.
  std::memset(&account_, 0, sizeof account_);
  std::snprintf(account_.UID, sizeof account_.UID, "%s", uid);
  std::snprintf(account_.ID, sizeof account_.ID, "%s", aid);
  std::snprintf(account_.LoginUID, sizeof account_.LoginUID, "%s", uid);
  account_.Type = 1;
}

std::string OrderDocuments::OrderRequest() {
  CTSRequest request;
  MakeSTKNewOrderReq(&request, 0, 0, 0, 1, "2330", kOrderQty, 0, kOrderPrice, "", 0, 0, "0");
  return Xml(request);
}

std::string OrderDocuments::QueryRequest() {
  CTSRequest request;
  MakeSTKQueryOrderReq(&request, 1);
  return Xml(request);
}

std::string OrderDocuments::QueryOneRequest(const std::string& oid) {
  CTSRequest request;
  MakeSTKQueryOneOrderReq(&request, 0, oid.c_str(), "", 1);
  return Xml(request);
}

std::string OrderDocuments::Xml(CTSRequest& request) {
  request.AddAccount(&account_);
  std::string xml;
  request.BuildXML(xml);
  return xml;
}

}  // namespace okapa_bench
