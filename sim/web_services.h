#pragma once
// The simulated broker's web services on its own web server:
//   GET /PermitQuery.aspx?p0=UID       which accounts may trade through the API, with limits
//   GET /GetSymbolTable.aspx?p0=1|2    the stock / futures and options symbol documents
//   GET /getBID.aspx?a=ENC&b=Y         the AIDs of the user whose identifier `a` enciphers
// Every request except the permit query and getBID must carry a live session key in the
// SORL-COOKIE header; otherwise the reply is status 200 with an SORL_Error header and no body.
// Replies are gzip-encoded when the request's Accept-Encoding names gzip. Tests can make a path
// fail in several ways (WebFault). Thread-safe.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "sim/fixture.h"
#include "sim/session_keys.h"
#include "sim/web_server.h"

namespace okapa::sim {

// How a path misbehaves. Faults are checked before anything else, the session key included.
struct WebFault {
  enum class Kind {
    kNone,
    kRefuse,     // the connection is closed without a reply
    kStatus,     // the reply has status `status` and no body
    kSorlError,  // status 200, header SORL_Error: `text`, no body
    kDelay,      // the reply waits until ReleaseDelayed() (or the server stops), then is normal
    kMalformed,  // the normal reply with its body cut short: not well-formed XML
  };
  Kind kind = Kind::kNone;
  int status = 500;
  std::string text = "simulated failure";
  int times = 0;  // how many requests it applies to; 0: until cleared
};

class WebServices {
 public:
  // clock: the broker's time, seconds since 1970 (it decides the symbol documents' day and
  // expiry). fixture and keys outlive the object.
  WebServices(const Fixture& fixture, const SessionKeys& keys, std::function<int64_t()> clock);
  ~WebServices();  // stops the server first: no handler runs after it

  // Starts the server (a new port each time) unless it runs. False with *error set on failure.
  bool Start(bool tls, std::string* error);
  // The next Start serves on listener (opened by the caller on an address of its choice),
  // reached by clients at host, instead of an ephemeral port of 127.0.0.1.
  void UseListener(std::unique_ptr<platform::TcpListener> listener, const std::string& host);
  // Stops the server; the address stays reported, so clients now meet a refused connection.
  void Stop();
  bool running() const;
  // Whether a server was ever started; the addresses below are empty before that.
  bool started() const;
  std::string BaseUrl() const;   // "http(s)://127.0.0.1:PORT/"
  std::string HostPort() const;  // "127.0.0.1:PORT"
  std::string CaFile() const;    // the CA file of an https server; "" for http

  // The answer to one request, as the server's handler gives it.
  WebResponse Handle(const WebRequest& request);

  // path as in the request ("/GetSymbolTable.aspx"), compared ignoring case.
  void SetFault(const std::string& path, const WebFault& fault);
  void ClearFaults();
  // Lets every request that waits in a kDelay fault go on.
  void ReleaseDelayed();
  // True once count requests wait in kDelay faults at the same time; false when bound ran
  // out first.
  bool WaitForDelayed(size_t count, std::chrono::milliseconds bound);
  // The symbol documents' ExpireTime; empty (the default) means the end of the clock's day.
  void SetExpireTime(const std::string& text);
  // How many requests for path (compared ignoring case) have reached Handle so far, faulted
  // ones included.
  size_t RequestCount(const std::string& path);

  static constexpr char kSessionHeader[] = "SORL-COOKIE";
  static constexpr char kErrorHeader[] = "SORL_Error";

 private:
  struct Document {
    std::string text;
    std::string gzip;  // the same text gzip-encoded
  };
  using DocumentPtr = std::shared_ptr<const Document>;
  // A route answers a request; when its body is a cached document it also names it, so that
  // the encoded form is not made again.
  using Route = WebResponse (WebServices::*)(const WebRequest& request, DocumentPtr* document);

  static Route FindRoute(const std::string& path, bool* needs_session);
  WebResponse PermitQuery(const WebRequest& request, DocumentPtr* document);
  WebResponse SymbolTable(const WebRequest& request, DocumentPtr* document);
  WebResponse AccountIds(const WebRequest& request, DocumentPtr* document);
  // Takes the fault for path, counting it down; kNone when there is none.
  WebFault TakeFault(const std::string& path);
  // Waits in a kDelay fault; false when the server stopped instead.
  bool WaitForRelease(const WebRequest& request);
  DocumentPtr SymbolDocument(int table);

  const Fixture& fixture_;
  const SessionKeys& keys_;
  const std::function<int64_t()> clock_;

  std::mutex mutex_;  // faults, delays, expiry
  std::condition_variable delayed_changed_;
  std::map<std::string, WebFault> faults_;  // lower-case path -> fault
  std::map<std::string, size_t> requests_;  // lower-case path -> requests handled
  size_t delayed_ = 0;
  uint64_t release_generation_ = 0;
  std::string expire_time_;

  std::mutex documents_mutex_;                // held while a document is made, so it is made once
  std::map<int, DocumentPtr> documents_;      // table -> document
  std::map<int, std::string> document_keys_;  // table -> the day and expiry it was made for

  mutable std::mutex server_mutex_;  // the server and its address
  std::unique_ptr<WebServer> server_;
  std::unique_ptr<platform::TcpListener> listener_;  // for the next Start; null: loopback
  std::string listener_host_;
  std::string base_url_, host_port_, ca_file_;
};

}  // namespace okapa::sim
