/*
 * Builds the login answer's Info text by string concatenation. Small helpers turn an account, its
 * message server and a certificate into XML elements. GrantedLoginInfo places these inside a Trade
 * element after the grant's settings, while RefusedLoginInfo wraps an error code and description
 * instead. Every text value, numbers included, passes through EscapeXml before it is placed.
 */
#include "sim/login_answer.h"

#include "sim/result_text.h"

namespace okapa::sim {

namespace {

std::string Element(const std::string& name, const std::string& text) {
  return "<" + name + ">" + EscapeXml(text) + "</" + name + ">";
}

std::string Attr(const std::string& name, const std::string& value) {
  // Values are quoted with single quotes, and each piece starts with a space, so attributes can
  // follow the element name directly.
  return " " + name + "='" + EscapeXml(value) + "'";
}

// verify_ca is passed through this as a boolean, so any nonzero value is written Y.
const char* YesNo(bool flag) { return flag ? "Y" : "N"; }

std::string MessageServerElement(const MessageServer& msg) {
  // An account without a MsgID gets no MsgServer element at all, rather than an empty one.
  if (msg.id.empty()) return std::string();
  return "<MsgServer" + Attr("IP", msg.ip) + Attr("Port", std::to_string(msg.port)) +
         Attr("MsgID", msg.id) + Attr("Name", msg.name) + Attr("HTTPIP", msg.http_ip) + "/>";
}

std::string AccountElement(const Account& account) {
  // MsgKey is written from msg.group as the fixture gives it, so an empty group yields MsgKey=''.
  return "<Account" + Attr("Type", std::to_string(account.type)) + Attr("ID", account.id) +
         Attr("Key", account.key) + Attr("DispID", account.disp_id) + Attr("SFID", account.sfid) +
         Attr("MsgKey", account.msg.group) +
         Attr("ChangePassword", YesNo(account.change_password)) +
         Attr("ACCFlag", std::to_string(account.acc_flag)) + Attr("SSID", account.ssid) +
         Attr("SettleType", std::to_string(account.settle_type)) + ">" +
         Element("Credit", std::to_string(account.credit)) +
         Element("IOrder", std::to_string(account.i_order)) +
         Element("TradeTT7Sign", YesNo(account.trade_tt7_sign)) +
         MessageServerElement(account.msg) + "</Account>";
}

std::string CertificateElement(const Certificate& ca) {
  return "<CA" + Attr("Type", std::to_string(ca.type)) + ">" +
         Element("VerifyCA", YesNo(ca.verify_ca != 0)) + Element("CLSID", ca.clsid) +
         Element("InitParam", ca.init_param) + Element("CAID", ca.caid) +
         Element("CAKey", ca.cakey) + Element("InitSignString", ca.init_sign_string) + "</CA>";
}

}  // namespace

std::string GrantedLoginInfo(const User& user, const LoginGrant& grant) {
  std::string trade = "<Trade" + Attr("UID", user.uid) + Attr("DispUID", user.disp_uid) +
                      Attr("AuthKey", grant.auth_key) + ">";
  for (const Account& account : user.accounts) trade += AccountElement(account);
  for (const Certificate& ca : user.certificates) trade += CertificateElement(ca);
  trade += "</Trade>";
  // Both ServerTime and LastAuthTime carry grant.server_time, and user.uid appears twice, as
  // UserIDFull and as the Trade UID. Accounts precede certificates, each in the fixture's order.
  return "<Info><Data Code='0'>" + Element("ServerTime", grant.server_time) +
         Element("LastAuthTime", grant.server_time) + Element("SessionKey", grant.session_key) +
         Element("UserIDFull", user.uid) + trade + "</Data></Info>";
}

std::string RefusedLoginInfo(int code, const std::string& err_code, const std::string& desc) {
  // code goes into the Code attribute, e.g. 1 gives Code='1', while err_code is separate text
  // inside the Error element.
  return "<Info><Data Code='" + std::to_string(code) + "'><Error>" + Element("ErrCode", err_code) +
         Element("Desc", desc) + "</Error></Data></Info>";
}

}  // namespace okapa::sim
