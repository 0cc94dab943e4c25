/*
 * Keeps the permit keys ("<type>-<aid>") that the permit server grants, and passes their order
 * limits to the order-limit registry. Query builds the URL and fetches it with the shared client
 * under client_mutex_. ParseXML checks the Result's Code, splits its Account attribute at commas,
 * and gives each piece to AddPiece. AddPiece adds the key and has StoreLimit set the limit in
 * whatever registry registry_ answers. IsPermitted and RemovePermit search the same keys under
 * mutex_. While checking is off, Query and IsPermitted answer 1.
 */
#include "refdata/permit_control.h"

#include <algorithm>
#include <cstdlib>
#include <cctype>
#include <string>

#include "platform/xml.h"
#include "refdata/http_client.h"
#include "refdata/order_limit_mgr.h"
#include "support/log.h"
#include "support/text_util.h"
#include "support/xml_doc.h"

namespace {

struct TypeName {
  int code;
  const char* text;
};
constexpr TypeName kTypeNames[] = {{1, "S"}, {2, "F"}, {3, "HK"}};

// Lengths are compared first, then each byte lowered through unsigned char.
bool EqualNoCase(const std::string& a, const char* b) {
  const size_t n = a.size();
  if (n != std::char_traits<char>::length(b)) return false;
  for (size_t i = 0; i < n; ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

std::string PermitKey(const char* aid, int type) {
  // Example: AID "123-456" with type 2 gives "F-123-456". An unknown type gives "-123-456", which
  // no piece from the server matches.
  return AccountTypeText(type) + "-" + (aid != nullptr ? aid : "");
}

}  // namespace

std::string AccountTypeText(int type) {
  for (const TypeName& name : kTypeNames) {
    if (name.code == type) return name.text;
  }
  return std::string();
}

int AccountTypeCode(const std::string& text) {
  for (const TypeName& name : kTypeNames) {
    if (EqualNoCase(text, name.text)) return name.code;
  }
  return -1;
}

CPermitControl::CPermitControl(std::string base_url, LimitRegistry registry)
    : base_url_(std::move(base_url)), registry_(std::move(registry)),
      client_(std::make_unique<CHttpClient>()) {
  // The result is not checked: after a failed Open, each Query's fetch fails and Query returns 0.
  client_->Open();
}

CPermitControl::~CPermitControl() { client_->Close(); }

int CPermitControl::Query(const std::string& p0) {
  if (!enabled_) return 1;
  // The user identifier is escaped so that it cannot add parameters of its own.
  const std::string url = base_url_ + "PermitQuery.aspx?p0=" + UrlEscape(p0.c_str());
  std::unique_ptr<char[]> data;
  uint32_t length = 0;
  std::string error;
  std::string reply;
  int fetched = 0;
  {
    // HttpRequest hands back a buffer of its own and resets the client, so the lock only has to
    // cover the fetch.
    std::lock_guard<std::mutex> lock(client_mutex_);
    fetched = HttpRequest(client_.get(), url, &data, &length, &error, timeout_ms_);
  }
  if (!fetched) {
    g_Log(okapa::kLogError).Write("Failed! %s Get %s", error.c_str(), url.c_str());
  } else if (!data || length == 0) {
    g_Log(okapa::kLogInfo).Write("No Data %s", url.c_str());
  } else {
    // HttpRequest ends the body with a NUL, and the copy stops at the first NUL.
    reply = data.get();
  }
  // After a failed fetch the reply is empty, so ParseXML logs and fails, and Query returns 0.
  if (!ParseXML(reply)) return 0;
  std::lock_guard<std::mutex> lock(mutex_);
  return permitted_.empty() ? 0 : 1;
}

std::vector<std::string> CPermitControl::Permitted() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return permitted_;
}

int CPermitControl::ParseXML(const std::string& text) {
  CXmlDoc doc;
  okapa::platform::XmlNode result;
  // When LoadXML fails, result stays null and takes the same logged path as a missing Result node.
  if (doc.LoadXML(text.c_str())) result = doc.root().SelectSingle("/Result");
  if (result.IsNull()) {
    g_Log(okapa::kLogError).Write("CPermitControl::ParseXML() Load XML no data node.");
    return 0;
  }
  long code = -1;
  try {
    // A missing or unconvertible Code, or any exception while reading it, fails the parse.
    if (!GetXmlAttrInt(result, "Code", &code)) return 0;
  } catch (...) {
    return 0;
  }
  if (code != 0) return 0;
  std::string accounts;
  GetXmlAttr(result, "Account", accounts);
  std::vector<std::string> pieces;
  SplitString(accounts, pieces, ',', 0);
  std::lock_guard<std::mutex> lock(mutex_);
  // mutex_ is taken once for all pieces, as AddPiece requires.
  for (const std::string& piece : pieces) AddPiece(piece);
  return 1;
}

// A piece is "<type>-<branch>-<account>" with an optional "_<limit>".
void CPermitControl::AddPiece(const std::string& piece) {
  std::string key = piece;
  std::string limit_text;
  int limit = 0;
  if (piece.find('_') != std::string::npos) {
    std::vector<std::string> parts;
    // Example: "S-123-456_50" splits into "S-123-456" and "50", so the key and the limit text are
    // both "S-123-456" and the limit is 50. atoi gives 0 for a limit that is not a number.
    SplitString(piece, parts, '_', 1);
    key.clear();
    if (parts.size() == 2) {
      key = parts[0];
      limit_text = parts[0];
      limit = std::atoi(parts[1].c_str());
    }
  }
  // A key already listed is not added again, so repeated queries do not grow the list.
  if (std::find(permitted_.begin(), permitted_.end(), key) == permitted_.end()) {
    permitted_.push_back(key);
  }
  StoreLimit(limit_text, limit);
}

void CPermitControl::StoreLimit(const std::string& limit_text, int limit) {
  std::vector<std::string> parts;
  SplitString(limit_text, parts, '-', 0);
  if (parts.size() != 3) return;
  // No limit is stored when registry_ is empty or answers null.
  COrderLimitMgr* registry = registry_ ? registry_() : nullptr;
  if (registry == nullptr) return;
  const std::string aid = parts[1] + "-" + parts[2];
  // Example: "S-123-456" gives AID "123-456" and type 1, stored under "123-456_1".
  // PermitKey("123-456", 1) rebuilds "S-123-456" for the same account.
  registry->SetLimit(aid.c_str(), AccountTypeCode(parts[0]), limit);
}

int CPermitControl::IsPermitted(const char* aid, int type) {
  if (!enabled_) return 1;
  const std::string key = PermitKey(aid, type);
  std::lock_guard<std::mutex> lock(mutex_);
  return std::find(permitted_.begin(), permitted_.end(), key) != permitted_.end() ? 1 : 0;
}

int CPermitControl::RemovePermit(const char* aid, int type) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Only the first match is removed; AddPiece never lists a key twice.
  const auto it = std::find(permitted_.begin(), permitted_.end(), PermitKey(aid, type));
  if (it == permitted_.end()) return 0;
  permitted_.erase(it);
  return 1;
}
