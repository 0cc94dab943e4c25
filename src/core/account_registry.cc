// The trade service object's account registry: log in and out, the accounts of every login,
// the sales person of each account and the AID lookup through the broker's web service.

#include <cstdio>
#include <cstring>

#include "core/ts_object.h"
#include "notify/notify_center.h"
#include "output/account_list.h"
#include "output/error_text.h"
#include "platform/text.h"
#include "platform/xml.h"
#include "refdata/http_client.h"
#include "refdata/order_limit_mgr.h"
#include "refdata/permit_control.h"
#include "refdata/symbol_tbl_mgr.h"
#include "request/ts_request.h"
#include "result/mix_query.h"
#include "result/result_login.h"
#include "result/ts_result.h"
#include "support/log.h"
#include "support/text_cipher.h"
#include "support/xml_doc.h"

namespace {

// Reads a fixed-size char field up to its first NUL, or all size bytes when there is none, so an
// unterminated field never reads past its array. Example: an 8-byte field holding "AB" then NULs
// gives "AB"; eight non-NUL bytes give all eight.
std::string Field(const char* text, size_t size) { return std::string(text, strnlen(text, size)); }

// Compares byte by byte, ignoring ASCII case; strings of different lengths never match. Each byte
// goes through unsigned char because tolower on a negative char value is undefined.
bool EqualNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// The buffer holds the format plus both arguments plus a NUL, which covers the output because each
// %s is replaced by at most its argument. Example: "%s ErrCode=[%s]" (15 chars) with "Busy" and
// "12" gives a 22-byte buffer and the 17-character "Busy ErrCode=[12]". A snprintf failure leaves
// an empty string.
std::string Format(const char* format, const std::string& a, const std::string& b) {
  std::string out(a.size() + b.size() + std::strlen(format) + 1, '\0');
  const int n = std::snprintf(&out[0], out.size(), format, a.c_str(), b.c_str());
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}

}  // namespace

// Returns 1 on success and 0 on failure. A null UID or request, a failed permit check or a failed
// synchronous call returns 0 before any parsing. After the reply parses, the accounts and
// certificates go to the transport, the session key is set and the symbol tables start. Only then
// is the login stored, and its accounts registered with the order limits.
int CTSObject::Login(CTSRequest* request, long* nErrCode, std::string* sErrMsg, const char* sUID,
                     int bSymbol) {
  if (sUID == nullptr || request == nullptr) return 0;
  // Stored before the permit check, so it holds even when the login fails; StartSymbolTables reads
  // it.
  symbol_flag_ = bSymbol;
  if (!CheckPermit(request, nErrCode, sErrMsg)) return 0;
  if (!CallSync(request)) return 0;

  auto login = std::make_shared<CResultLogin>();
  int parsed = 0;
  // An exception while parsing counts as a failed parse.
  try {
    parsed = login->Init(request->GetResult(), permit_control_.get(), this);
  } catch (...) {
    parsed = 0;
  }
  if (!parsed) {
    const std::string& code = login->GetErrCode();
    const std::string& message = login->GetDesc();
    // With neither a code nor a description from the broker, the request's own result code (0
    // without a result) and its error text are reported. Otherwise the code is 9001 and the
    // broker's text is used. Example: code "E12" with "Bad password" gives 9001 and "Bad password
    // ErrCode=[E12]".
    if (code.empty() && message.empty()) {
      const int result_code = request->GetResult() ? request->GetResult()->GetCode() : 0;
      *nErrCode = result_code;
      *sErrMsg = Format("%s ErrCode=[%s]", GetErrorText(result_code),
                        std::to_string(result_code));
    } else {
      *nErrCode = 9001;
      *sErrMsg = Format("%s ErrCode=[%s]", message, code);
    }
    return 0;
  }
  RegisterLogin(*login);
  QuorSetAuth(login->GetLoginInfo().SessionKey);
  StartSymbolTables(Field(login->GetLoginInfo().SessionKey, sizeof login->GetLoginInfo().SessionKey));
  // Keeps the record reachable after the move into the map, even if a Logout on another thread
  // erases the entry once the lock is released.
  std::shared_ptr<CResultLogin> kept = login;
  {
    std::lock_guard<std::recursive_mutex> lock(accounts_lock_);
    // A login stored again under the same UID replaces the old record, so the cached account
    // pointer could point into freed memory.
    last_account_ = nullptr;
    accounts_[sUID] = std::move(login);
  }
  // Orders placed before this login count against the limits: each account's orders are
  // queried once, now.
  COrderLimitMgr* limits = order_limit_source_ ? order_limit_source_() : nullptr;
  if (limits != nullptr) {
    for (int i = 0; i < kept->GetAccountCount(); ++i) {
      const AccInfo* account = kept->GetAccount(i);
      if (account != nullptr) limits->RegisterAccount(account->ID, account->Type, 1);
    }
  }
  return 1;
}

// Hands the login's accounts and certificates to the transport.
void CTSObject::RegisterLogin(CResultLogin& login) {
  for (int i = 0; i < login.GetAccountCount(); ++i) {
    AccInfo* account = login.GetAccount(i);
    if (account == nullptr) continue;
    if (transport_) transport_->tsAddAccount2(service_.c_str(), account);
    FillAccSales(account);
  }
  for (int i = 0; i < login.GetCACount(); ++i) {
    CAInfo* ca = login.GetCAInfo(i);
    if (ca == nullptr) continue;
    if (transport_) transport_->tsAddCA(service_.c_str(), ca);
    SetCAInfo(ca);
  }
}

// Starts the symbol table manager at most once per object, and only when the login asked for it
// and a symbol server is configured. The callbacks hold their own reference to the outlet and
// deliver only while it is open, checked under its mutex. If construction or Start throws, the
// manager is cleared so a later login can try again.
void CTSObject::StartSymbolTables(const std::string& session_key) {
  std::lock_guard<std::mutex> lock(symbol_lock_);
  if (symbol_mgr_ || symbol_flag_ == 0 || symbol_server_.empty()) return;
  if (!outlet_) {
    outlet_ = std::make_shared<Outlet>();
    outlet_->hub = hub_;
  }
  std::shared_ptr<Outlet> outlet = outlet_;
  CSymbolTblMgr::Outputs outputs;
  outputs.table_ready = [outlet](const std::string& path) {
    std::lock_guard<std::mutex> lock(outlet->mutex);
    if (outlet->open && outlet->hub != nullptr) outlet->hub->Post(10, path);
  };
  outputs.lot_sizes = [outlet](const std::string& text) {
    std::lock_guard<std::mutex> lock(outlet->mutex);
    if (!outlet->open) return false;
    SetQuorLotSizeData(text.c_str());
    return true;
  };
  try {
    symbol_mgr_ = std::make_shared<CSymbolTblMgr>(session_key, symbol_server_, std::move(outputs));
    symbol_mgr_->Start();
  } catch (const std::exception&) {
    symbol_mgr_.reset();
  }
}

// Returns 0 without setting an error when there is no permit control or the request has fewer than
// 4 parameters. Parameter 1 is the user ID checked against the permit list; a null ID is checked
// as "".
int CTSObject::CheckPermit(CTSRequest* request, long* nErrCode, std::string* sErrMsg) {
  if (!permit_control_) return 0;
  if (permit_flag_ == 1 && symbol_server_.empty()) {
    *nErrCode = 9001;
    *sErrMsg = okapa::platform::LoadResourceString(okapa::kIdsNoTradeApi);
    return 0;
  }
  try {
    CTSParamSet* params = request->GetParams();
    if (params == nullptr || params->GetCount() < 4) return 0;
    const char* uid = params->GetParam(1);
    if (!permit_control_->Query(uid != nullptr ? uid : "")) {
      *nErrCode = 9001;
      *sErrMsg = okapa::platform::LoadResourceString(okapa::kIdsLoginDenied);
      return 0;
    }
  } catch (...) {
    *nErrCode = 9100;
    *sErrMsg = okapa::platform::LoadResourceString(okapa::kIdsPermitQueryFailed);
    return 0;
  }
  return 1;
}

// With no logins at all it reports success for any UID, including null. Otherwise an unknown or
// null UID returns 0.
int CTSObject::Logout(CTSRequest* request, const char* sUID) {
  {
    std::lock_guard<std::recursive_mutex> lock(accounts_lock_);
    if (accounts_.empty()) return 1;
    if (sUID == nullptr) return 0;
    auto it = accounts_.find(sUID);
    if (it == accounts_.end()) return 0;
    last_account_ = nullptr;
    CResultLogin& login = *it->second;
    // Each account's permit and transport entry are removed before the login record is erased,
    // since the AccInfo pointers live inside that record.
    for (int i = 0; i < login.GetAccountCount(); ++i) {
      AccInfo* account = login.GetAccount(i);
      if (account == nullptr) continue;
      if (permit_control_) permit_control_->RemovePermit(account->ID, account->Type);
      if (transport_) transport_->tsClearAccount2(service_.c_str(), account);
    }
    accounts_.erase(it);
  }
  // The broker's answer to a logout changes nothing here.
  if (request != nullptr) CallSync(request);
  return 1;
}

// Takes no lock itself; every caller holds accounts_lock_, which is recursive. With a null UID it
// collects the accounts of every login in map order.
std::vector<CTSObject::AccountRef> CTSObject::AccountsOf(const char* sUID) {
  std::vector<AccountRef> out;
  auto add = [&out](const std::shared_ptr<CResultLogin>& login) {
    for (int i = 0; i < login->GetAccountCount(); ++i) {
      // Each account shares its login's ownership: the record lives as long as either.
      if (AccInfo* account = login->GetAccount(i)) out.emplace_back(login, account);
    }
  };
  if (sUID != nullptr) {
    auto it = accounts_.find(sUID);
    if (it != accounts_.end()) add(it->second);
  } else {
    for (const auto& entry : accounts_) add(entry.second);
  }
  return out;
}

// A null UID sums the accounts over all logins; an unknown UID counts 0.
int CTSObject::GetAccountCount(const char* sUID) {
  std::lock_guard<std::recursive_mutex> lock(accounts_lock_);
  if (sUID != nullptr) {
    auto it = accounts_.find(sUID);
    return it == accounts_.end() ? 0 : it->second->GetAccountCount();
  }
  int count = 0;
  for (const auto& entry : accounts_) count += entry.second->GetAccountCount();
  return count;
}

// A type of -1 matches any account type. The first account whose ID matches ignoring case is
// cached in last_account_ and returned; no match returns null.
CTSObject::AccountRef CTSObject::FindAccount(const std::string& aid, const char* sUID, int type) {
  std::lock_guard<std::recursive_mutex> lock(accounts_lock_);
  for (AccountRef& account : AccountsOf(sUID)) {
    if (type != -1 && account->Type != type) continue;
    if (EqualNoCase(Field(account->ID, sizeof account->ID), aid)) {
      last_account_ = account.get();
      return std::move(account);
    }
  }
  return nullptr;
}

// Stops at the first account for which visit returns true. The visitor runs under the accounts
// lock.
void CTSObject::VisitAccounts(const std::function<bool(const AccInfo&)>& visit) {
  std::lock_guard<std::recursive_mutex> lock(accounts_lock_);
  for (const auto& entry : accounts_) {
    const CResultLogin& login = *entry.second;
    for (int i = 0; i < login.GetAccountCount(); ++i) {
      const AccInfo* account = login.GetAccount(i);
      if (account != nullptr && visit(*account)) return;
    }
  }
}

// The index counts across the UID's accounts, or across all logins in map order when the UID is
// null. Example: logins with 2 and 3 accounts and index 3 give the second login's second account.
// An index out of range leaves out empty.
void CTSObject::FormatAccount(int index, std::string& out, const char* sUID) {
  out.clear();
  std::lock_guard<std::recursive_mutex> lock(accounts_lock_);
  if (index < 0) return;
  const std::vector<AccountRef> accounts = AccountsOf(sUID);
  if (static_cast<size_t>(index) < accounts.size()) FormatAccountList({accounts[index].get()}, out);
}

void CTSObject::FormatAccounts(std::string& out, const char* sUID) {
  out.clear();
  std::lock_guard<std::recursive_mutex> lock(accounts_lock_);
  // With no logins the output stays empty and FormatAccountList is not called.
  if (accounts_.empty()) return;
  std::vector<const AccInfo*> accounts;
  for (const AccountRef& account : AccountsOf(sUID)) accounts.push_back(account.get());
  FormatAccountList(accounts, out);
}

size_t CTSObject::LoginCount() {
  std::lock_guard<std::recursive_mutex> lock(accounts_lock_);
  return accounts_.size();
}

// Returns 1 for any non-null account. The sales field is empty whenever the query or its parse
// yields nothing.
int CTSObject::FillAccSales(AccInfo* account) {
  if (account == nullptr) return 0;
  std::string sales;
  ParseSales(sales, QueryAccountSales(account));
  // The field is written with at most 255 characters, and snprintf also bounds it to the array's
  // size.
  std::snprintf(account->Sales, sizeof account->Sales, "%.255s", sales.c_str());
  g_Log(okapa::kLogInfo)
      .Write("CTSObject::FillAccSales AccTradeID=%s,  AccDisPlayID=%s AccSalesID=%s salesID=%s",
             account->ID, account->DispID, account->Sales, sales.c_str());
  return 1;
}

std::string CTSObject::QueryAccountSales(AccInfo* account) {
  // Only account types 1 and 2 are queried; type 1 sends "p0=S" and type 2 sends "p0=F".
  if (account == nullptr || (account->Type != 1 && account->Type != 2)) return std::string();
  CTSRequest request;
  MakeMIXQueryDataReq(&request, "efQueryAccount", account->Type == 1 ? "p0=S" : "p0=F");
  request.AddAccount(account);
  if (!Call(request.m_nCmd, request.m_nSubCmd, &request, CTSCallRec::kMix, 0)) return std::string();
  return request.GetResult() ? request.GetResult()->GetText() : std::string();
}

void CTSObject::ParseSales(std::string& out, const std::string& text) {
  out.clear();
  CXmlDoc doc;
  if (!doc.LoadXML(text.c_str())) return;
  // Takes the Sales attribute of the first Row at that path; out stays empty if the XML does not
  // load.
  GetXmlAttr(doc.root().SelectSingle("/Result/Data/Info/Data/Row"), "Sales", out);
}

// Appends to out without clearing it, and returns 1 whenever there is a transport; failures only
// reach the log. The UID is encrypted into the query string of an HTTPS request to the service's
// host.
int CTSObject::GetAIDByUID(const char* sUID, std::string& out) {
  if (!transport_) return 0;
  std::string a;
  EncryptUrlParam(sUID != nullptr ? sUID : "", a, "", 1);
  std::string host;
  transport_->tsGetServerInfo(service_.c_str(), host);
  const std::string url = "https://" + host + "/getBID.aspx?a=" + a + "&b=Y";
  std::string error;
  const std::string reply = HttpGetText(url, &error, 0);

  const size_t data = reply.find("<Data>");
  // The rows are parsed from the <Data> element up to </Result>, or to the end of the reply when
  // that tag is missing. Each AID is appended as "|-AID,AID" and the list ends with "|". Example:
  // AIDs A1 and B2 give "|-A1,A1|-B2,B2|".
  if (data != std::string::npos && data > 0) {
    const size_t end = reply.find("</Result>", data);
    CXmlDoc doc;
    doc.LoadXML(reply.substr(data, end == std::string::npos ? std::string::npos : end - data).c_str());
    const okapa::platform::XmlNodeList rows = doc.root().SelectAll("Row");
    for (size_t i = 0; i < rows.Length(); ++i) {
      std::string aid;
      if (GetXmlAttr(rows.Item(i), "AID", aid)) out += "|-" + aid + "," + aid;
    }
    out += "|";
    return 1;
  }
  const size_t start = reply.find("<Result>");
  const size_t stop = reply.find("</Result>");
  CXmlDoc doc;
  // 9 is the length of "</Result>", so the slice includes the closing tag.
  if (start == std::string::npos || stop == std::string::npos || stop < start ||
      !doc.LoadXML(reply.substr(start, stop + 9 - start).c_str())) {
    g_Log(okapa::kLogError).Write("CTSObject::GetAIDByUID() Load XML no data node.");
    return 1;
  }
  const okapa::platform::XmlNode error_node = doc.root().SelectSingle("Error");
  if (error_node.IsNull()) {
    g_Log(okapa::kLogError).Write("CTSObject::GetAIDByUID() missing Result nodes.");
    return 1;
  }
  std::string message, code;
  GetXmlAttr(error_node, "Msg", message);
  GetXmlAttr(error_node, "Code", code);
  // An error reply is appended as its message followed by "[ErrCode:code]".
  out += message + "[ErrCode:" + code + "]";
  return 1;
}
