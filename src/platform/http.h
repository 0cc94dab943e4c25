#pragma once
// One blocking HTTP(S) GET over the platform's client: WinINet on Windows, libcurl
// elsewhere. The caller decides what the answer means; this layer only reports which step
// failed, with the platform's number for the log line, and hands the body out in chunks.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace okapa::platform {

enum class HttpScheme { kOther, kFtp, kHttp, kHttps };

// A URL split the way the request is made.
struct HttpTarget {
  HttpScheme scheme = HttpScheme::kOther;
  std::string host;
  uint16_t port = 0;
  std::string path;  // path with the query, as the request line carries it
  bool secure = false;
};

// Whether a request to port goes over TLS. An https URL is never sent in clear, whatever its
// port; anything on port 443 (the broker's https port) is secured even when it says http.
inline bool UsesSecureTransfer(HttpScheme scheme, uint16_t port) {
  return scheme == HttpScheme::kHttps || port == 443;
}

// Canonicalises url and splits it into target (host of at most 255 bytes, default port of
// the scheme when none is given). False when the URL cannot be split; an FTP or any other
// scheme splits, with target->scheme telling which. Makes no network traffic.
bool CrackHttpUrl(const std::string& url, HttpTarget* target);

struct HttpGetRequest {
  std::string url;
  const char* user = nullptr;  // passed to the connection when not null
  const char* password = nullptr;
  uint32_t timeout_ms = 0;  // connect and receive time-out; 0: the platform's defaults
  std::vector<std::string> header_lines;  // "Name: value", sent in this order
  std::string extra_ca_file;              // PEM file of CAs trusted besides the system's; "" none
};

// The step of a GET that failed, in the order they run.
enum class HttpStep {
  kNone,         // no failure: a status code was received
  kCrack,        // the URL does not split, or its scheme is not http or https
  kOffline,      // the system is in offline mode
  kConnect,      // no connection handle
  kOpenRequest,  // no request handle
  kSend,         // the request was not sent or no reply came
  kStatusQuery,  // the reply's status code could not be read
};

struct HttpGetStatus {
  HttpStep failed = HttpStep::kNone;
  uint32_t error = 0;       // the platform's number for the failure (last error, CURLcode)
  std::string path;         // path with query, for the log; set from the crack step on
  int status_code = 0;      // set when failed is kNone
  std::string raw_headers;  // the reply's header lines, each ended by CR LF (status 200 only)
};

// Receives the body in chunks of at most 4096 bytes; returns false to stop reading.
using HttpBodySink = std::function<bool(const char* data, uint32_t length)>;

// One client session: the WinINet internet handle, or a curl easy handle whose connections
// are kept between requests. Not thread-safe: one user at a time.
class HttpSession {
 public:
  virtual ~HttpSession() = default;

  // A new session; nullptr with *error set to the platform's number when none can be made
  // (*error = 0 on success). error may be null.
  static std::unique_ptr<HttpSession> Open(uint32_t* error);

  // Whether HttpGetRequest::extra_ca_file is honoured on this platform. Where it is not,
  // only the system's trusted CAs verify servers.
  static bool SupportsExtraCaFile();

  // Runs one GET. Server certificates are always verified. The headers and the body are
  // read only when the status code is 200; a read error ends the body without failing the
  // request. The body is handed out as received (no content decoding). Redirects: libcurl
  // does not follow them (the status is reported); WinINet follows them by itself.
  virtual HttpGetStatus Get(const HttpGetRequest& request, const HttpBodySink& sink) = 0;
};

}  // namespace okapa::platform
