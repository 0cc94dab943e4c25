/*
 * Reads the XML Info of login-group answers. CResultLogin::Init checks the result, then LoadData
 * selects /Info/Data and ParseResult runs in order: the session fields, the server time, and the
 * Trade element. Parsing the Trade element stores UID first, because each parsed account copies
 * it, then filters the accounts through the IPermitCheck given to Init, then collects the CA
 * descriptions by type. CResultTDate turns the ServerTime text into a time_t. CResultCASignCheck
 * reads the sign-check row's code and message into output record 0, and throws
 * okapa::SignCheckError for every failure instead of answering 0.
 */
#include "result/result_login.h"

#include <cctype>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <limits>

#include "platform/local_time.h"
#include "result/secret_mask.h"
#include "support/log.h"
#include "support/xml_doc.h"

using okapa::kLogError;
using okapa::kLogInfo;
using okapa::platform::XmlNode;
using okapa::platform::XmlNodeList;

namespace {

// SubCmds 3 and 6 are both login answers and are parsed the same way; 8 is the CA sign check.
constexpr int kCmdLogin = 1;
constexpr int kSubCmdLogin = 3;
constexpr int kSubCmdLogin2 = 6;
constexpr int kSubCmdCASignCheck = 8;
// Server time text is exactly this long: digits in every position except the one at
// kServerTimeSeparator, which may be any character.
constexpr int kServerTimeLength = 15;
constexpr int kServerTimeSeparator = 8;

// Copies the text at path into buf, cut at the buffer's size less one; buf is left as it was
// when the path selects nothing.
template <size_t N>
void ReadTextField(const XmlNode& node, const char* path, char (&buf)[N]) {
  GetXmlTextBuf(node, path, buf, static_cast<int>(N - 1));
}

// The attribute as an integer, or fallback when it is absent.
long AttrInt(const XmlNode& node, const char* name, long fallback) {
  long value = fallback;
  GetXmlAttrInt(node, name, &value);
  return value;
}

// The text at path as an integer (digits and signs only), or fallback.
long TextInt(const XmlNode& node, const char* path, long fallback) {
  long value = fallback;
  GetXmlTextInt(node, path, &value);
  return value;
}

// Only a one-character text can match; "y" and "Y" match 'Y', "Yes" does not. letter must be upper
// case, since it is compared with toupper.
bool EqualsIgnoringCase(const std::string& text, char letter) {
  return text.size() == 1 && std::toupper(static_cast<unsigned char>(text[0])) == letter;
}

// 0 for "N", 2 for "X" (either case); 1 for anything else, also when absent.
int32_t HedgeFlag(const XmlNode& account) {
  std::string value;
  if (!GetXmlAttr(account, "DayTradeTT0", value)) return 1;
  if (EqualsIgnoringCase(value, 'N')) return 0;
  if (EqualsIgnoringCase(value, 'X')) return 2;
  return 1;
}

// The log lines of a reader whose Info fragment fails to give its node.
struct InfoFailureTexts {
  // Each reader passes its own texts so the log line names its class.
  const char* load_failed;
  const char* no_root;
  const char* no_node;
};

// Parses the Info fragment into doc and selects path in it. Null and *node set on success;
// otherwise the failure's line, for the caller to log with its own outcome.
const char* SelectInInfo(CXmlDoc& doc, const std::string& info, const char* path,
                         const InfoFailureTexts& texts, XmlNode* node) {
  // The failures are checked in order: unparsable text, then no root, then no node at path; the
  // first one found is answered.
  if (!doc.LoadXML(info.c_str())) return texts.load_failed;
  if (doc.root().IsNull()) return texts.no_root;
  *node = doc.root().SelectSingle(path);
  return node->IsNull() ? texts.no_node : nullptr;
}

// Logs before throwing, so the failure is recorded even if the caller discards the exception.
[[noreturn]] void FailSignCheck(const char* line) {
  g_Log(kLogError).Write("%s", line);
  throw okapa::SignCheckError(line);
}

}  // namespace

// If either input is empty, the other is answered as it is. Otherwise type0 is cut before its
// closing "</TDate></Info>" and type3 is appended from "<Group" onward, so the closing tags come
// from type3. Example: "<Info><TDate>A</TDate></Info>" and "<Info><Group>B</Group></Info>" give
// "<Info><TDate>A<Group>B</Group></Info>". If type0 lacks the closing text, all of it is kept.
std::string JoinTradeDateInfo(const std::string& type0, const std::string& type3) {
  if (type0.empty() || type3.empty()) return type0.empty() ? type3 : type0;
  const size_t end = type0.find("</TDate></Info>");
  const size_t group = type3.find("<Group");
  return type0.substr(0, end) + (group == std::string::npos ? std::string() : type3.substr(group));
}

// Layout by position: year 0–3, month 4–5, day 6–7, separator 8, hour 9–10, minute 11–12, second
// 13–14. Any other length, or a non-digit outside position 8, answers 0 and leaves *out unchanged.
int ParseServerTime(const char* text, time_t* out) {
  if (text == nullptr || out == nullptr) return 0;
  if (std::strlen(text) != kServerTimeLength) return 0;
  // digits[kServerTimeSeparator] stays 0 and is never read, since no number() range covers
  // position 8.
  int digits[kServerTimeLength] = {};
  for (int i = 0; i < kServerTimeLength; ++i) {
    if (i == kServerTimeSeparator) continue;
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return 0;
    digits[i] = text[i] - '0';
  }
  // Folds count digits from position from; for example, digits "0","9" at 9–10 give hour 9.
  auto number = [&digits](int from, int count) {
    int value = 0;
    for (int i = from; i < from + count; ++i) value = value * 10 + digits[i];
    return value;
  };
  std::tm when = {};
  // std::tm counts years from 1900 and months from 0, hence the offsets.
  when.tm_year = number(0, 4) - 1900;
  when.tm_mon = number(4, 2) - 1;
  when.tm_mday = number(6, 2);
  when.tm_hour = number(9, 2);
  when.tm_min = number(11, 2);
  when.tm_sec = number(13, 2);
  // -1 leaves the choice of daylight saving to the local-time conversion.
  when.tm_isdst = -1;
  int64_t seconds = 0;
  // A conversion failure, or a time at or before the epoch, answers 0.
  if (!okapa::platform::LocalSeconds(when, &seconds) || seconds <= 0) return 0;
  // A time this build's time_t cannot hold is refused rather than cut.
  if (seconds > static_cast<int64_t>(std::numeric_limits<time_t>::max())) return 0;
  *out = static_cast<time_t>(seconds);
  return 1;
}

int CResultTDate::ParseResult(const XmlNode& data) {
  try {
    // Cleared first, so a missing ServerTime element leaves an empty text, which fails the length
    // check.
    server_time_.clear();
    GetXmlText(data, "ServerTime", server_time_);
    if (!ParseServerTime(server_time_.c_str(), &server_time_value_)) {
      g_Log(kLogError).Write("CResultTDate::ParseResult() ServerTime incorrect.");
      return 0;
    }
    return 1;
  } catch (const std::exception&) {
    return 0;
  }
}

// Only the first byte of each buffer is reset. That is enough because ReadTextField leaves a
// buffer untouched for a missing element, which then reads as empty.
void MivsAccInfo::Clear() {
  Exch[0] = News[0] = App[0] = LastAuthTime[0] = SorlKey[0] = SessionKey[0] = '\0';
  HTMLServer[0] = DBServer[0] = RTServer[0] = RTServerPull[0] = '\0';
  DefExch[0] = DefExchPush[0] = SysMsgSeq[0] = UserIDFull[0] = ServerTime[0] = '\0';
  AutoLogoutTime[0] = ExchPeriod[0] = ExchKey[0] = ExchKeyTitle[0] = '\0';
  RTPort = 0;
  Map1.clear();
  Map2.clear();
}

CResultLogin::CResultLogin() = default;

CResultLogin::~CResultLogin() = default;

// Null arguments answer 0 without a log line. permit_ is stored before the code and command
// checks, because ParseTradeInfo later consults it through IsPermitted.
int CResultLogin::Init(CTSResult* result, IPermitCheck* permit, CTSObject* tsObject) {
  if (result == nullptr || permit == nullptr || tsObject == nullptr) return 0;
  permit_ = permit;
  ts_object_ = tsObject;
  if (result->GetCode() != 0) {
    g_Log(kLogError).Write("CResultLogin::Init() Result was failed. ResultCode=%d",
                           result->GetCode());
    return 0;
  }
  // Unlike the typed results, a wrong command here is logged and answers 0 instead of throwing.
  const int cmd = result->GetCmd();
  const int subCmd = result->GetSubCmd();
  if (cmd != kCmdLogin || (subCmd != kSubCmdLogin && subCmd != kSubCmdLogin2)) {
    g_Log(kLogError).Write("CResultLogin::Init() Invalid CmdID. Cmd=%d SubCmd=%d", cmd, subCmd);
    return 0;
  }
  text_ = result->GetText();
  // The answer carries session, account and certificate keys: the log keeps its shape only.
  g_Log(kLogInfo, okapa::MaskSecrets(text_).c_str())
      .Content("CResultLogin::Init Login SubCmd=[%d]", subCmd);
  // A null node means LoadData has already logged which step failed.
  XmlNode data = LoadData(*result);
  if (data.IsNull()) return 0;
  return ParseResult(data);
}

XmlNode CResultLogin::LoadData(const CTSResult& result) {
  static constexpr InfoFailureTexts kTexts = {"CResultLogin::Init() Load Info fail.",
                                              "CResultLogin::Init() Load Info return null node.",
                                              "CResultLogin::Init() Load Info no data node."};
  CXmlDoc doc;
  XmlNode data;
  if (const char* failure = SelectInInfo(doc, result.GetInfo(), "/Info/Data", kTexts, &data)) {
    g_Log(kLogError).Write("%s", failure);
    return XmlNode();
  }
  return data;
}

// A non-zero Code is the server's refusal: its ErrCode and Desc are kept for the caller, and 0 is
// answered with an info-level log rather than an error. The later steps run only on Code 0, and
// each one that fails ends the parse.
int CResultLogin::ParseResult(const XmlNode& data) {
  code_ = static_cast<int>(AttrInt(data, "Code", 0));
  if (code_ != 0) {
    g_Log(kLogInfo).Write("CResultLogin::ParseResult() Code is not ZERO.");
    GetXmlText(data, "Error/ErrCode", err_code_);
    GetXmlText(data, "Error/Desc", desc_);
    return 0;
  }
  if (!ParseMivsAccInfo(data)) {
    g_Log(kLogError).Write("CResultLogin::ParseResult() ParseMivsAccInfo fail.");
    return 0;
  }
  if (!CResultTDate::ParseResult(data)) return 0;
  if (!ParseTradeInfo(data)) {
    g_Log(kLogError).Write("CResultLogin::ParseResult() ParseTradeInfo failed.");
    return 0;
  }
  return 1;
}

// Always answers 1: every element is optional, and a missing one stays empty through Clear.
int CResultLogin::ParseMivsAccInfo(const XmlNode& data) {
  MivsAccInfo& info = login_info_;
  info.Clear();
  ReadTextField(data, "Exch", info.Exch);
  ReadTextField(data, "News", info.News);
  ReadTextField(data, "App", info.App);
  ReadTextField(data, "LastAuthTime", info.LastAuthTime);
  ReadTextField(data, "SorlKey", info.SorlKey);
  ReadTextField(data, "SessionKey", info.SessionKey);
  ReadTextField(data, "HTMLServer", info.HTMLServer);
  ReadTextField(data, "DBServer", info.DBServer);
  ReadTextField(data, "RTServer", info.RTServer);
  ReadTextField(data, "RTServerPull", info.RTServerPull);
  // The zeroed buffer makes a missing RTPort parse as strtol("") = 0; text that does not start
  // with a number also gives 0.
  char port[64] = {};
  ReadTextField(data, "RTPort", port);
  info.RTPort = std::strtol(port, nullptr, 10);
  ReadTextField(data, "DefExch", info.DefExch);
  ReadTextField(data, "DefExchPush", info.DefExchPush);
  ReadTextField(data, "SysMsgSeq", info.SysMsgSeq);
  ReadTextField(data, "UserIDFull", info.UserIDFull);
  ReadTextField(data, "ServerTime", info.ServerTime);
  ReadTextField(data, "AutoLogoutTime", info.AutoLogoutTime);
  ReadTextField(data, "ExchPeriod", info.ExchPeriod);
  ReadTextField(data, "ExchKey", info.ExchKey);
  ReadTextField(data, "ExchKeyTitle", info.ExchKeyTitle);
  return 1;
}

int CResultLogin::ParseTradeInfo(const XmlNode& data) {
  // Both are cleared first, so a failed or repeated parse never keeps accounts or a UID from an
  // earlier answer.
  uid_.clear();
  accounts_.clear();
  XmlNode trade = data.SelectSingle("Trade");
  if (trade.IsNull()) {
    g_Log(kLogError).Write("CResultLogin::ParseTradeInfo() missing Trade node.");
    return 0;
  }
  if (!GetXmlAttr(trade, "UID", uid_)) {
    g_Log(kLogError).Write("CResultLogin::ParseTradeInfo() missing UID attribute.");
    return 0;
  }
  GetXmlAttr(trade, "DispUID", disp_uid_);
  GetXmlAttr(trade, "AuthKey", auth_key_);
  // The account list is a required part of the answer: a Trade element without any Account
  // child is as incomplete as one without UID.
  XmlNodeList list = trade.SelectAll("Account");
  if (list.Length() == 0) {
    g_Log(kLogError).Write("CResultLogin::ParseTradeInfo() missing Account nodes.");
    return 0;
  }
  // An account that fails to parse, or that the permit check refuses, is dropped without failing
  // the parse. The parse still answers 1 even if every account is dropped.
  for (size_t i = 0; i < list.Length(); ++i) {
    std::unique_ptr<AccInfo> account = ParseAccount(list.Item(i));
    if (account == nullptr) continue;
    // The account is zero-filled and at most size - 1 bytes are copied, so the last byte stays the
    // terminator.
    std::strncpy(account->UID, uid_.c_str(), sizeof(account->UID) - 1);
    std::strncpy(account->DispUID, disp_uid_.c_str(), sizeof(account->DispUID) - 1);
    if (!IsPermitted(*account)) continue;
    accounts_.push_back(std::move(account));
  }
  // The CA step's answer is not checked; missing CA types are only logged.
  ParseCAInfo(trade);
  return 1;
}

// A null checker, or checking switched off, lets every account through.
bool CResultLogin::IsPermitted(const AccInfo& account) {
  if (permit_ == nullptr || !permit_->IsEnabled()) return true;
  return permit_->IsPermitted(account.ID, account.Type) != 0;
}

// Type is the only attribute required of every account. An account carrying an error is answered
// with only Type, SSID and the error, skipping the ID and the details.
std::unique_ptr<AccInfo> CResultLogin::ParseAccount(const XmlNode& element) {
  auto account = std::make_unique<AccInfo>();  // value-initialised: zero-filled
  long type = 0;
  if (!GetXmlAttrInt(element, "Type", &type)) {
    g_Log(kLogError).Write("CResultLogin::ParseAccount() missing Type attribute.");
    return nullptr;
  }
  account->Type = static_cast<int32_t>(type);
  GetXmlAttrBuf(element, "SSID", account->SSID, 255);
  // TextInt reads the ErrCode text (digits and signs only); a missing ErrCode leaves 0.
  account->ErrCode = static_cast<int32_t>(TextInt(element, "Error/ErrCode", 0));
  GetXmlTextBuf(element, "Error/Desc", account->ErrDesc, 1024);
  // An account the server could not open is listed with its error, without an ID.
  if (account->ErrCode != 0 || account->ErrDesc[0] != '\0') return account;
  if (!GetXmlAttrBuf(element, "ID", account->ID, 31)) {
    g_Log(kLogError).Write("CResultLogin::ParseAccount() missing ID attribute.");
    return nullptr;
  }
  ParseAccountDetails(element, account.get());
  return account;
}

// Every field is optional. A missing one keeps the zero of ParseAccount's zero-filled AccInfo;
// ChangePassword in particular stays 0 unless the attribute is present.
void CResultLogin::ParseAccountDetails(const XmlNode& element, AccInfo* account) {
  GetXmlAttrBuf(element, "SFID", account->SFID, 31);
  GetXmlAttrBuf(element, "DispID", account->DispID, 255);
  GetXmlAttrBuf(element, "Key", account->Key, 511);
  GetXmlAttrBuf(element, "MsgKey", account->MsgKey, 127);
  std::string flag;
  if (GetXmlAttr(element, "ChangePassword", flag)) {
    account->ChangePassword = EqualsIgnoringCase(flag, 'Y') ? 1 : 0;
  }
  account->ACCFlag = static_cast<int32_t>(AttrInt(element, "ACCFlag", 0));
  // The account keeps the UID of the Trade element, set by ParseTradeInfo before the account loop.
  std::strncpy(account->LoginUID, uid_.c_str(), 255);
  account->SettleType = static_cast<int32_t>(AttrInt(element, "SettleType", 0));
  account->Credit = static_cast<int32_t>(TextInt(element, "Credit", 0));
  account->IOrder = static_cast<int32_t>(TextInt(element, "IOrder", 0));
  GetXmlTextBuf(element, "MsgServer/@HTTPIP", account->MsgHTTPIP, 511);
  GetXmlTextBuf(element, "MsgServer/@IP", account->MsgIP, 511);
  account->MsgPort = static_cast<int32_t>(TextInt(element, "MsgServer/@Port", 0));
  GetXmlTextBuf(element, "MsgServer/@MsgID", account->MsgID, 127);
  GetXmlTextBuf(element, "MsgServer/@Name", account->MsgName, 255);
  account->CanHedge = HedgeFlag(element);
  std::string sign;
  GetXmlText(element, "TradeTT7Sign", sign);
  account->TradeTT7Sign = sign == "Y" ? 1 : 0;  // upper case only, unlike the other flags
}

int CResultLogin::ParseCAInfo(const XmlNode& trade) {
  cas_.clear();
  // Types are read in the order 1, 2, 3, so cas_ is grouped by type. CA elements with any other
  // Type are never selected.
  for (int type = 1; type <= 3; ++type) {
    XmlNodeList list = trade.SelectAll("CA[@Type='" + std::to_string(type) + "']");
    if (list.Length() == 0) {
      g_Log(kLogError).Write("CResultLogin::ParseCAInfo() missing CA Type=%d node.", type);
      continue;
    }
    for (size_t i = 0; i < list.Length(); ++i) {
      auto description = std::make_unique<CAInfo>();
      // A CA element without a Type attribute is skipped; its allocation is freed when description
      // goes out of scope.
      if (ParseCA(list.Item(i), description.get())) cas_.push_back(std::move(description));
    }
  }
  return 1;
}

int CResultLogin::ParseCA(const XmlNode& element, CAInfo* description) {
  if (description == nullptr) return 0;
  // Zeroed first, so fields whose elements are missing read as empty or 0 even after a failed
  // parse.
  std::memset(description, 0, sizeof(CAInfo));
  long type = 0;
  if (!GetXmlAttrInt(element, "Type", &type)) {
    g_Log(kLogError).Write("CResultLogin::ParseCA() missing Type attribute.");
    return 0;
  }
  description->Type = static_cast<int32_t>(type);
  GetXmlAttrBuf(element, "SSID", description->SSID, 254);
  std::string verify;
  GetXmlText(element, "VerifyCA", verify);
  description->VerifyCA = EqualsIgnoringCase(verify, 'Y') ? 1 : 0;
  GetXmlTextBuf(element, "CLSID", description->CLSID, 127);
  GetXmlTextBuf(element, "InitParam", description->InitParam, 255);
  GetXmlTextBuf(element, "CAID", description->CAID, 511);
  GetXmlTextBuf(element, "CAKey", description->CAKey, 511);
  GetXmlTextBuf(element, "Message", description->Message, 4095);
  GetXmlTextBuf(element, "InitSignString", description->InitSignString, 255);
  std::string status;
  GetXmlText(element, "CAStatus", status);
  // -1 marks an absent or empty CAStatus. Any other text goes through atoi, so "abc" gives 0 and
  // "2x" gives 2.
  description->CAStatus = status.empty() ? -1 : std::atoi(status.c_str());
  return 1;
}

// Out-of-range indexes, negative ones included, answer null. The pointer is owned by this object
// and lives only until the next parse or its destruction.
AccInfo* CResultLogin::GetAccount(int i) const {
  if (i < 0 || i >= GetAccountCount()) return nullptr;
  return accounts_[static_cast<size_t>(i)].get();
}

CAInfo* CResultLogin::GetCAInfo(int i) const {
  if (i < 0 || i >= GetCACount()) return nullptr;
  return cas_[static_cast<size_t>(i)].get();
}

// Every failure throws, so a return always means success with rc 1. A null argument throws without
// a log line; the other failures log first.
int CResultCASignCheck::Init(CTSResult* result, COutputEnvelope* envelope) {
  if (result == nullptr || envelope == nullptr) throw okapa::SignCheckError("no result document");
  if (result->GetCode() != 0) FailSignCheck("CResultCASignCheck::Init() Result was failed.");
  if (result->GetCmd() != kCmdLogin || result->GetSubCmd() != kSubCmdCASignCheck) {
    FailSignCheck("CResultCASignCheck::Init() Invalid CmdID.");
  }
  XmlNode row = LoadRow(*result);
  if (!ParseResult(row)) FailSignCheck("CResultCASignCheck::Init() ParseResult fail.");
  // Output record 0 holds two fields in this order: the integer Code, then the Msg text.
  envelope->m_nRC = 1;
  envelope->AddFieldInt(0, code_);
  envelope->AddField(0, msg_);
  return 1;
}

// Unlike CResultLogin::LoadData, a selection failure here throws instead of answering a null node.
XmlNode CResultCASignCheck::LoadRow(const CTSResult& result) {
  static constexpr InfoFailureTexts kTexts = {
      "CResultCASignCheck::Init() Load Info fail.",
      "CResultCASignCheck::Init() Load Info return null node.",
      "CResultCASignCheck::Init() Load Info no data node."};
  CXmlDoc doc;
  XmlNode row;
  if (const char* failure = SelectInInfo(doc, result.GetInfo(), "/Info/Data/Row", kTexts, &row)) {
    FailSignCheck(failure);
  }
  return row;
}

// Code is required; Msg is optional, and is cleared first so a missing Msg is written as an empty
// field.
int CResultCASignCheck::ParseResult(const XmlNode& row) {
  long code = 0;
  if (!GetXmlAttrInt(row, "Code", &code)) {
    g_Log(kLogError).Write("CResultCASignCheck::ParseResult() Get Code fail.");
    return 0;
  }
  code_ = static_cast<int>(code);
  msg_.clear();
  GetXmlAttr(row, "Msg", msg_);
  return 1;
}
