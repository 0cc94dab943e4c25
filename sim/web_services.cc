/*
 * Answers the simulated broker's web requests. Handle counts each request, applies any test fault
 * set for its path, finds the route by lower-cased path, checks the session key where the route
 * needs one, runs the route, and gzip-encodes the body when the client accepts it. The
 * symbol-table route builds its XML document once per day-and-expiry key and keeps the text with
 * its gzip form, so later requests reuse both. mutex_ guards faults, request counts, delay waits
 * and the expiry text; documents_mutex_ serializes document building; server_mutex_ guards the
 * server and the addresses it reported. Delayed requests wait until ReleaseDelayed advances a
 * release generation.
 */
#include "sim/web_services.h"

#include <zlib.h>

#include <cctype>
#include <stdexcept>
#include <utility>

#include "platform/socket.h"
#include "sim/result_text.h"
#include "sim/symbol_tables.h"
#include "sim/url_cipher.h"
#include "support/no_destructor.h"

namespace okapa::sim {

namespace {

constexpr char kContentType[] = "text/xml";
// Code='1' is the failure answer the permit query and symbol table give for an unknown user or an
// unknown table.
constexpr char kFailed[] = "<Result Code='1'/>";

// Paths and header values are compared without regard to case by lower-casing them. The cast to
// unsigned char keeps tolower defined for bytes above 127.
std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The type text of a permit key: S stock, F futures and options, HK Hong Kong; "" otherwise.
const char* TypeText(int type) {
  switch (type) {
    case 1:
      return "S";
    case 2:
      return "F";
    case 3:
      return "HK";
    default:
      return "";
  }
}

// Compresses in a single deflate call. The output is first sized by deflateBound, so Z_FINISH can
// end the stream in one pass. Any result other than Z_STREAM_END is thrown as an error. The buffer
// is then cut to total_out bytes.
std::string Gzip(const std::string& data) {
  z_stream stream{};
  // 15 window bits plus 16: a gzip wrapper rather than a zlib one.
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) !=
      Z_OK) {
    throw std::runtime_error("deflateInit2 failed");
  }
  std::string out(deflateBound(&stream, static_cast<uLong>(data.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(&out[0]);
  stream.avail_out = static_cast<uInt>(out.size());
  const int result = deflate(&stream, Z_FINISH);
  const uLong size = stream.total_out;
  deflateEnd(&stream);
  if (result != Z_STREAM_END) throw std::runtime_error("deflate failed");
  out.resize(size);
  return out;
}

WebResponse Xml(std::string body) {
  WebResponse response;
  response.headers.emplace_back("Content-Type", kContentType);
  response.body = std::move(body);
  return response;
}

// The reason goes in the error header and the body stays empty, so Handle never gzip-encodes this
// reply.
WebResponse SorlError(const std::string& reason) {
  WebResponse response;
  response.headers.emplace_back(WebServices::kErrorHeader, reason);
  return response;
}

}  // namespace

WebServices::WebServices(const Fixture& fixture, const SessionKeys& keys,
                         std::function<int64_t()> clock)
    : fixture_(fixture), keys_(keys), clock_(std::move(clock)) {}

WebServices::~WebServices() { Stop(); }

bool WebServices::Start(bool tls, std::string* error) {
  std::lock_guard<std::mutex> lock(server_mutex_);
  // A running server is kept as it is: a second Start neither reopens it nor changes its port.
  if (server_) return true;
  // The listener is moved in, so a UseListener choice serves one Start only. Later starts get null
  // and fall back to a loopback port.
  server_ = WebServer::Start([this](const WebRequest& request) { return Handle(request); }, tls,
                             std::move(listener_), listener_host_, error);
  if (!server_) return false;
  // The addresses outlive Stop, which is why started() tests base_url_ rather than server_.
  base_url_ = server_->BaseUrl();
  host_port_ = server_->host() + ":" + std::to_string(server_->port());
  ca_file_ = server_->CaFile();
  return true;
}

void WebServices::UseListener(std::unique_ptr<platform::TcpListener> listener,
                              const std::string& host) {
  std::lock_guard<std::mutex> lock(server_mutex_);
  listener_ = std::move(listener);
  listener_host_ = host;
}

void WebServices::Stop() {
  std::unique_ptr<WebServer> server;
  {
    std::lock_guard<std::mutex> lock(server_mutex_);
    server = std::move(server_);
  }
  // Destroyed outside the lock: its handlers may still be finishing and must not wait for it.
  server.reset();
}

bool WebServices::running() const {
  std::lock_guard<std::mutex> lock(server_mutex_);
  return server_ != nullptr;
}

bool WebServices::started() const {
  std::lock_guard<std::mutex> lock(server_mutex_);
  return !base_url_.empty();
}

std::string WebServices::BaseUrl() const {
  std::lock_guard<std::mutex> lock(server_mutex_);
  return base_url_;
}

std::string WebServices::HostPort() const {
  std::lock_guard<std::mutex> lock(server_mutex_);
  return host_port_;
}

std::string WebServices::CaFile() const {
  std::lock_guard<std::mutex> lock(server_mutex_);
  return ca_file_;
}

WebServices::Route WebServices::FindRoute(const std::string& path, bool* needs_session) {
  struct Entry {
    Route route;
    bool needs_session;
  };
  // The permit query comes at login, before there is a session key; the account-identifier
  // query needs none at all.
  // Never destroyed: the simulator runs inside the customer's process, and its threads may
  // still answer while that process exits.
  using Routes = std::map<std::string, Entry>;
  static const okapa::NoDestructor<Routes> routes(Routes{
      {"/permitquery.aspx", {&WebServices::PermitQuery, false}},
      {"/getsymboltable.aspx", {&WebServices::SymbolTable, true}},
      {"/getbid.aspx", {&WebServices::AccountIds, false}},
  });
  // The lookup uses the lower-cased path, so "/GetSymbolTable.aspx" and "/getsymboltable.aspx"
  // reach the same route. An unknown path yields null and leaves *needs_session as the caller set
  // it.
  auto it = routes->find(Lower(path));
  if (it == routes->end()) return nullptr;
  *needs_session = it->second.needs_session;
  return it->second.route;
}

WebResponse WebServices::Handle(const WebRequest& request) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Counted before the fault is taken, so refused, failed and delayed requests all appear in
    // RequestCount.
    ++requests_[Lower(request.path)];
  }
  // Faults are keyed by path alone, so a fault set on a path with no route still applies before
  // the 404.
  const WebFault fault = TakeFault(request.path);
  WebResponse response;
  switch (fault.kind) {
    case WebFault::Kind::kRefuse:
      response.close_without_reply = true;
      return response;
    case WebFault::Kind::kStatus:
      response.status = fault.status;
      return response;
    case WebFault::Kind::kSorlError:
      return SorlError(fault.text);
    case WebFault::Kind::kDelay:
      // If the server stopped during the wait, the reply closes the connection. A release instead
      // falls through to the normal reply.
      if (!WaitForRelease(request)) {
        response.close_without_reply = true;
        return response;
      }
      break;
    default:
      break;
  }

  bool needs_session = true;
  const Route route = FindRoute(request.path, &needs_session);
  if (route == nullptr) {
    response.status = 404;
    return response;
  }
  // Only the symbol-table route needs a key. A missing header and an unknown key get different
  // SORL error reasons.
  if (needs_session) {
    const std::string key = request.Header(kSessionHeader);
    if (key.empty()) return SorlError("no session key");
    if (!keys_.Find(key, nullptr)) return SorlError("invalid session key");
  }
  DocumentPtr document;
  // Routes are called through member-function pointers; of the three, only SymbolTable sets
  // document.
  response = (this->*route)(request, &document);
  // Dropping the cached document makes the gzip step below encode the cut body rather than return
  // the whole cached encoding.
  if (fault.kind == WebFault::Kind::kMalformed) {
    // Half a document never closes its root element.
    response.body.resize(response.body.size() / 2);
    document.reset();
  }
  // Encoding applies only to a non-empty body whose Accept-Encoding contains gzip in any case, for
  // example "GZIP, deflate".
  if (!response.body.empty() &&
      Lower(request.Header("Accept-Encoding")).find("gzip") != std::string::npos) {
    response.body = document ? document->gzip : Gzip(response.body);
    response.headers.emplace_back("Content-Encoding", "gzip");
  }
  return response;
}

// Builds comma-separated TYPE-AID pieces, each followed by _LIMIT from the first limit entry for
// that account. For example, a type-1 account A1 with limit 5 and a type-3 account B2 with no
// entry give Account='S-A1_5,HK-B2'. Accounts of any other type are left out.
WebResponse WebServices::PermitQuery(const WebRequest& request, DocumentPtr* document) {
  const User* user = fixture_.FindUser(request.Param("p0"));
  if (user == nullptr) return Xml(kFailed);
  std::string pieces;
  for (const Account& account : user->accounts) {
    const std::string type = TypeText(account.type);
    if (type.empty()) continue;
    if (!pieces.empty()) pieces += ',';
    pieces += type + "-" + account.id;
    for (const OrderLimit& limit : fixture_.limits) {
      if (limit.aid == account.id) {
        pieces += "_" + std::to_string(limit.order_limit);
        break;
      }
    }
  }
  return Xml("<Result Code='0' Account='" + EscapeXml(pieces) + "'/>");
}

WebResponse WebServices::SymbolTable(const WebRequest& request, DocumentPtr* document) {
  const std::string table = request.Param("p0");
  // Only the exact texts "1" and "2" name a table. Anything else, including an absent p0, gets the
  // failure result.
  if (table != "1" && table != "2") return Xml(kFailed);
  *document = SymbolDocument(table == "1" ? 1 : 2);
  return Xml((*document)->text);
}

// The client looks for "<Data>" after the start of the reply and cuts at "</Result>", so the
// Result element carries no attributes and a declaration comes first.
WebResponse WebServices::AccountIds(const WebRequest& request, DocumentPtr* document) {
  constexpr char kHead[] = "<?xml version='1.0'?><Result>";
  std::string uid;
  // Parameter a must decrypt with the fixture's cipher key to a user identifier. A failed
  // decryption and an unknown user each get an Error element after the same head.
  if (!DecryptUrlParam(fixture_.service.url_cipher_key, request.Param("a"), &uid)) {
    return Xml(std::string(kHead) + "<Error Msg='Bad parameter' Code='400'/></Result>");
  }
  const User* user = fixture_.FindUser(uid);
  if (user == nullptr) {
    return Xml(std::string(kHead) + "<Error Msg='No such user' Code='404'/></Result>");
  }
  std::string rows;
  for (const Account& account : user->accounts) {
    rows += "<Row AID='" + EscapeXml(account.id) + "'/>";
  }
  return Xml(std::string(kHead) + "<Data>" + rows + "</Data></Result>");
}

WebServices::DocumentPtr WebServices::SymbolDocument(int table) {
  // The document is keyed by the first eight characters of the formatted broker time plus the
  // expiry. A new day or a SetExpireTime call therefore rebuilds it on the next request.
  const std::string day = FormatServerTime(clock_()).substr(0, 8);
  std::string expire_time;
  {
    // This lock is released before documents_mutex_ is taken, so the two locks are never held
    // together.
    std::lock_guard<std::mutex> lock(mutex_);
    expire_time = expire_time_.empty() ? day + "-235959" : expire_time_;
  }
  const std::string key = day + "|" + expire_time;
  // Held across the build, so concurrent requests for the same stale table wait and then reuse the
  // document just made.
  std::lock_guard<std::mutex> lock(documents_mutex_);
  // On a table's first request the key map yields an empty string, which cannot equal key because
  // key always contains "|".
  if (document_keys_[table] == key) return documents_[table];
  auto document = std::make_shared<Document>();
  document->text = table == 1 ? StockSymbolDocument(fixture_, day, expire_time)
                              : FutureSymbolDocument(fixture_, day, expire_time);
  document->gzip = Gzip(document->text);
  // Replacing the entry leaves an older document alive for any response still holding its shared
  // pointer.
  documents_[table] = document;
  document_keys_[table] = key;
  return document;
}

void WebServices::SetFault(const std::string& path, const WebFault& fault) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Setting kNone removes the path's fault; any other kind replaces whatever fault the path had.
  if (fault.kind == WebFault::Kind::kNone) {
    faults_.erase(Lower(path));
  } else {
    faults_[Lower(path)] = fault;
  }
}

void WebServices::ClearFaults() {
  std::lock_guard<std::mutex> lock(mutex_);
  faults_.clear();
}

WebFault WebServices::TakeFault(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = faults_.find(Lower(path));
  if (it == faults_.end()) return WebFault();
  WebFault fault = it->second;
  // A positive times counts down once per request, and the fault is erased when it reaches zero;
  // times 0 never changes, so that fault stays until cleared. With times 2, the first two requests
  // get the fault and the third gets kNone.
  if (it->second.times > 0 && --it->second.times == 0) faults_.erase(it);
  return fault;
}

bool WebServices::WaitForRelease(const WebRequest& request) {
  uint64_t generation;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++delayed_;
    // The generation read here is the one a release must move past, so a release that came before
    // this request does not let it go.
    generation = release_generation_;
  }
  // Wakes WaitForDelayed, which is waiting for delayed_ to reach its count.
  delayed_changed_.notify_all();
  bool released = true;
  if (request.stop != nullptr) {
    // Through a server, the wait can also end on the server's stop signal; WaitUntil then reports
    // false.
    released = request.stop->WaitUntil([&] {
      std::lock_guard<std::mutex> lock(mutex_);
      return release_generation_ != generation;
    });
  } else {
    // Called directly, not through a server: only a release ends the wait.
    std::unique_lock<std::mutex> lock(mutex_);
    delayed_changed_.wait(lock, [&] { return release_generation_ != generation; });
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The count drops whether the request was released or stopped, so WaitForDelayed sees only
    // requests still waiting.
    --delayed_;
  }
  delayed_changed_.notify_all();
  return released;
}

size_t WebServices::RequestCount(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = requests_.find(Lower(path));
  return it == requests_.end() ? 0 : it->second;
}

void WebServices::ReleaseDelayed() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Advancing the generation releases every request waiting now and none that arrives later.
    ++release_generation_;
  }
  delayed_changed_.notify_all();
  std::lock_guard<std::mutex> lock(server_mutex_);
  // The server's stop signal is notified so that waits made through the server recheck the
  // generation. Direct waits were woken through delayed_changed_ above.
  if (server_) server_->stop_signal().Notify();
}

bool WebServices::WaitForDelayed(size_t count, std::chrono::milliseconds bound) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Returns at once when enough requests already wait; otherwise the predicate is checked again on
  // each notification from WaitForRelease.
  return delayed_changed_.wait_for(lock, bound, [&] { return delayed_ >= count; });
}

void WebServices::SetExpireTime(const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  expire_time_ = text;
}

}  // namespace okapa::sim
