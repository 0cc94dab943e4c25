#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "platform/http.h"

namespace okapa::platform {
namespace {

constexpr uint32_t kChunkBytes = 4096;
constexpr size_t kMaxHostBytes = 255;
constexpr long kHttpOk = 200;

// libcurl's process-wide set-up runs once, before the first handle; it is never undone
// because other code of the process may use libcurl as well.
CURLcode GlobalInit() {
  static std::once_flag once;
  static CURLcode result = CURLE_OK;
  std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  return result;
}

struct CurlUrlFree {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using UniqueCurlUrl = std::unique_ptr<CURLU, CurlUrlFree>;

struct CurlSlistFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using UniqueSlist = std::unique_ptr<curl_slist, CurlSlistFree>;

// One part of a parsed URL; false when the URL has none.
bool UrlPart(CURLU* url, CURLUPart what, unsigned flags, std::string* out) {
  char* text = nullptr;
  if (curl_url_get(url, what, &text, flags) != CURLUE_OK) return false;
  out->assign(text);
  curl_free(text);
  return true;
}

HttpScheme SchemeOf(const std::string& scheme) {
  if (scheme == "http") return HttpScheme::kHttp;  // the parser lower-cases schemes
  if (scheme == "https") return HttpScheme::kHttps;
  if (scheme == "ftp") return HttpScheme::kFtp;
  return HttpScheme::kOther;
}

// Parses url into handle and target. The parser removes dot segments, as the canonical
// form of the URL does on Windows. Spaces are allowed and sent encoded.
bool ParseUrl(const std::string& url, UniqueCurlUrl* handle, HttpTarget* target) {
  UniqueCurlUrl parsed(curl_url());
  if (!parsed) return false;
  const unsigned flags = CURLU_NON_SUPPORT_SCHEME | CURLU_ALLOW_SPACE | CURLU_URLENCODE;
  if (curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), flags) != CURLUE_OK) return false;
  std::string scheme, host, port, path, query;
  if (!UrlPart(parsed.get(), CURLUPART_SCHEME, 0, &scheme) ||
      !UrlPart(parsed.get(), CURLUPART_HOST, 0, &host) || host.empty() ||
      host.size() > kMaxHostBytes || !UrlPart(parsed.get(), CURLUPART_PATH, 0, &path)) {
    return false;
  }
  HttpTarget result;
  result.scheme = SchemeOf(scheme);
  // Schemes the parser does not know have no default port.
  if (UrlPart(parsed.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT, &port)) {
    const long number = std::strtol(port.c_str(), nullptr, 10);
    if (number <= 0 || number > 65535) return false;
    result.port = static_cast<uint16_t>(number);
  }
  result.host = host;
  result.path = path;
  if (UrlPart(parsed.get(), CURLUPART_QUERY, 0, &query)) result.path += "?" + query;
  result.secure = UsesSecureTransfer(result.scheme, result.port);
  *target = std::move(result);
  *handle = std::move(parsed);
  return true;
}

// Points handle at the server exactly as target says: the scheme follows the transfer
// decision, the port is explicit, and credentials or a fragment in the URL are dropped.
bool AimUrl(CURLU* handle, const HttpTarget& target) {
  const std::string port = std::to_string(target.port);
  return curl_url_set(handle, CURLUPART_SCHEME, target.secure ? "https" : "http", 0) == CURLUE_OK &&
         curl_url_set(handle, CURLUPART_PORT, port.c_str(), 0) == CURLUE_OK &&
         curl_url_set(handle, CURLUPART_USER, nullptr, 0) == CURLUE_OK &&
         curl_url_set(handle, CURLUPART_PASSWORD, nullptr, 0) == CURLUE_OK &&
         curl_url_set(handle, CURLUPART_FRAGMENT, nullptr, 0) == CURLUE_OK;
}

// The state of one transfer that libcurl's callbacks fill.
struct Transfer {
  CURL* curl = nullptr;
  const HttpBodySink* sink = nullptr;
  std::string headers;
};

size_t OnHeaderLine(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const size_t length = size * count;
  try {
    // A status line starts the headers of a new response.
    if (length >= 5 && std::string(data, 5) == "HTTP/") transfer->headers.clear();
    transfer->headers.append(data, length);
  } catch (...) {
    return 0;
  }
  return length;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  long code = 0;
  curl_easy_getinfo(transfer->curl, CURLINFO_RESPONSE_CODE, &code);
  if (code != kHttpOk) return 0;  // the body of any other answer is not read
  const size_t length = size * count;
  for (size_t offset = 0; offset < length; offset += kChunkBytes) {
    const uint32_t chunk = static_cast<uint32_t>(std::min<size_t>(kChunkBytes, length - offset));
    bool more = false;
    try {
      more = (*transfer->sink)(data + offset, chunk);
    } catch (...) {
      more = false;
    }
    if (!more) return 0;
  }
  return length;
}

// Adds the CAs of the file named by user to the store the connection verifies with. The
// store already holds the system's CAs.
CURLcode AddExtraCas(CURL*, void* ssl_ctx, void* user) {
  const auto* file = static_cast<const std::string*>(user);
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
  if (store == nullptr || X509_STORE_load_file(store, file->c_str()) != 1) {
    return CURLE_SSL_CACERT_BADFILE;
  }
  return CURLE_OK;
}

// Reports the first failing option.
class Options {
 public:
  explicit Options(CURL* curl) : curl_(curl) {}
  template <typename Value>
  Options& Set(CURLoption option, Value value) {
    if (result_ == CURLE_OK) result_ = curl_easy_setopt(curl_, option, value);
    return *this;
  }
  CURLcode result() const { return result_; }

 private:
  CURL* curl_;
  CURLcode result_ = CURLE_OK;
};

class CurlHttpSession : public HttpSession {
 public:
  explicit CurlHttpSession(CURL* curl) : curl_(curl) {}
  CurlHttpSession(const CurlHttpSession&) = delete;
  CurlHttpSession& operator=(const CurlHttpSession&) = delete;
  ~CurlHttpSession() override { curl_easy_cleanup(curl_); }

  HttpGetStatus Get(const HttpGetRequest& request, const HttpBodySink& sink) override {
    HttpGetStatus status;
    UniqueCurlUrl url;
    HttpTarget target;
    if (!ParseUrl(request.url, &url, &target) ||
        (target.scheme != HttpScheme::kHttp && target.scheme != HttpScheme::kHttps)) {
      status.failed = HttpStep::kCrack;
      return status;
    }
    status.path = target.path;
    // Options of the previous request go; kept connections and TLS sessions stay.
    curl_easy_reset(curl_);
    if (!AimUrl(url.get(), target)) return Fail(HttpStep::kConnect, CURLE_URL_MALFORMAT, status);
    CURLcode result = SetConnection(url.get(), request);
    if (result != CURLE_OK) return Fail(HttpStep::kConnect, result, status);
    UniqueSlist headers;
    result = SetRequest(request, &headers);
    if (result != CURLE_OK) return Fail(HttpStep::kOpenRequest, result, status);

    Transfer transfer;
    transfer.curl = curl_;
    transfer.sink = &sink;
    result = Options(curl_)
                 .Set(CURLOPT_HEADERFUNCTION, OnHeaderLine)
                 .Set(CURLOPT_HEADERDATA, &transfer)
                 .Set(CURLOPT_WRITEFUNCTION, OnBody)
                 .Set(CURLOPT_WRITEDATA, &transfer)
                 .result();
    if (result != CURLE_OK) return Fail(HttpStep::kOpenRequest, result, status);

    // A failure after the status line arrived ends the body (or skips it), not the request.
    result = curl_easy_perform(curl_);
    long code = 0;
    curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &code);
    if (code == 0) return Fail(HttpStep::kSend, result, status);
    status.status_code = static_cast<int>(code);
    if (code == kHttpOk) status.raw_headers = std::move(transfer.headers);
    return status;
  }

 private:
  static HttpGetStatus& Fail(HttpStep step, CURLcode code, HttpGetStatus& status) {
    status.failed = step;
    status.error = static_cast<uint32_t>(code);
    return status;
  }

  // Where to connect, with which credentials, and how long to wait.
  CURLcode SetConnection(CURLU* url, const HttpGetRequest& request) {
    Options options(curl_);
    options.Set(CURLOPT_CURLU, url).Set(CURLOPT_NOSIGNAL, 1L);
    if (request.user != nullptr) options.Set(CURLOPT_USERNAME, request.user);
    if (request.password != nullptr) options.Set(CURLOPT_PASSWORD, request.password);
    if (request.timeout_ms != 0) {
      // The receive time-out: a reply that brings no byte for this long ends the request.
      // libcurl counts it in whole seconds.
      const long seconds = static_cast<long>((request.timeout_ms + 999u) / 1000u);
      options.Set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.timeout_ms))
          .Set(CURLOPT_LOW_SPEED_LIMIT, 1L)
          .Set(CURLOPT_LOW_SPEED_TIME, seconds);
    }
    return options.result();
  }

  // A plain HTTP/1.1 GET, the body as sent, no redirects, servers verified.
  CURLcode SetRequest(const HttpGetRequest& request, UniqueSlist* headers) {
    for (const std::string& line : request.header_lines) {
      curl_slist* grown = curl_slist_append(headers->get(), CurlHeaderLine(line).c_str());
      if (grown == nullptr) return CURLE_OUT_OF_MEMORY;
      headers->release();
      headers->reset(grown);
    }
    Options options(curl_);
    options.Set(CURLOPT_HTTPGET, 1L)
        .Set(CURLOPT_PROTOCOLS_STR, "http,https")
        .Set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1))
        .Set(CURLOPT_FOLLOWLOCATION, 0L)
        .Set(CURLOPT_HTTP_CONTENT_DECODING, 0L)
        .Set(CURLOPT_SSL_VERIFYPEER, 1L)
        .Set(CURLOPT_SSL_VERIFYHOST, 2L)
        // A cached store would keep CAs added for an earlier request.
        .Set(CURLOPT_CA_CACHE_TIMEOUT, 0L)
        .Set(CURLOPT_HTTPHEADER, headers->get());
    if (!request.extra_ca_file.empty()) {
      options.Set(CURLOPT_SSL_CTX_FUNCTION, AddExtraCas)
          .Set(CURLOPT_SSL_CTX_DATA, const_cast<std::string*>(&request.extra_ca_file));
    }
    return options.result();
  }

  // libcurl drops a header written "Name:" with nothing after the colon; "Name;" sends it
  // with an empty value.
  static std::string CurlHeaderLine(const std::string& line) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0) return line;
    if (line.find_first_not_of(' ', colon + 1) != std::string::npos) return line;
    return line.substr(0, colon) + ";";
  }

  CURL* curl_;
};

}  // namespace

bool CrackHttpUrl(const std::string& url, HttpTarget* target) {
  UniqueCurlUrl handle;
  return ParseUrl(url, &handle, target);
}

std::unique_ptr<HttpSession> HttpSession::Open(uint32_t* error) {
  CURLcode result = GlobalInit();
  CURL* curl = result == CURLE_OK ? curl_easy_init() : nullptr;
  if (curl == nullptr) {
    if (error != nullptr)
      *error = static_cast<uint32_t>(result != CURLE_OK ? result : CURLE_FAILED_INIT);
    return nullptr;
  }
  std::unique_ptr<HttpSession> session(new (std::nothrow) CurlHttpSession(curl));
  if (!session) {
    curl_easy_cleanup(curl);
    if (error != nullptr) *error = static_cast<uint32_t>(CURLE_OUT_OF_MEMORY);
    return nullptr;
  }
  if (error != nullptr) *error = 0;
  return session;
}

bool HttpSession::SupportsExtraCaFile() { return true; }

}  // namespace okapa::platform
