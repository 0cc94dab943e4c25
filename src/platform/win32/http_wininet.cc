#include <windows.h>
// wininet.h needs the types of windows.h first.
#include <wininet.h>

#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/http.h"
#include "platform/tls_server.h"
#include "platform/win32/tls_certificates_win32.h"

namespace okapa::platform {
namespace {

// Always from the server, never into the cache, the connection kept, no dialogs; secure
// transfer on top for TLS.
constexpr DWORD kRequestFlags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE |
                                INTERNET_FLAG_KEEP_CONNECTION | INTERNET_FLAG_NO_UI;
constexpr DWORD kSecureRequestFlags = kRequestFlags | INTERNET_FLAG_SECURE;
static_assert(kRequestFlags == 0x84400200 && kSecureRequestFlags == 0x84C00200,
              "the broker's servers are asked with these flags");

constexpr DWORD kUrlBytes = 2048;
constexpr DWORD kHostBytes = 256;
constexpr DWORD kStatusBytes = 64;
constexpr DWORD kHeaderBytes = 1024;
// Header blocks that do not fit the first buffer are read again into one this large at most.
constexpr DWORD kMaxHeaderBytes = 64 * 1024;
constexpr DWORD kChunkBytes = 4096;

struct InternetClose {
  void operator()(void* handle) const { InternetCloseHandle(handle); }
};
using UniqueInternet = std::unique_ptr<void, InternetClose>;

HttpScheme SchemeOf(INTERNET_SCHEME scheme) {
  switch (scheme) {
    case INTERNET_SCHEME_HTTP:
      return HttpScheme::kHttp;
    case INTERNET_SCHEME_HTTPS:
      return HttpScheme::kHttps;
    case INTERNET_SCHEME_FTP:
      return HttpScheme::kFtp;
    default:
      return HttpScheme::kOther;
  }
}

void SetDwordOption(HINTERNET handle, DWORD option, DWORD value) {
  InternetSetOptionA(handle, option, &value, sizeof(value));
}

// The reply's header block, lines ended by CR LF; empty when it cannot be read.
std::string RawHeaders(HINTERNET request) {
  std::vector<char> buffer(kHeaderBytes);
  DWORD size = kHeaderBytes;
  if (HttpQueryInfoA(request, HTTP_QUERY_RAW_HEADERS_CRLF, buffer.data(), &size, nullptr)) {
    return std::string(buffer.data(), size);
  }
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size > kMaxHeaderBytes) return std::string();
  buffer.resize(size);
  if (!HttpQueryInfoA(request, HTTP_QUERY_RAW_HEADERS_CRLF, buffer.data(), &size, nullptr)) {
    return std::string();
  }
  return std::string(buffer.data(), size);
}

struct ChainFree {
  void operator()(const CERT_CHAIN_CONTEXT* chain) const { CertFreeCertificateChain(chain); }
};
using UniqueChain = std::unique_ptr<const CERT_CHAIN_CONTEXT, ChainFree>;

// Whether the server the request reached shows a certificate that the extra CA file vouches
// for, for this host. False with *known false when WinINet does not say which certificate
// that was (some versions keep it only for connections they accepted).
bool VouchedByCaFile(HINTERNET request, const std::string& ca_file, const std::string& host,
                     bool* known) {
  const CERT_CHAIN_CONTEXT* raw = nullptr;
  DWORD size = sizeof(raw);
  *known = InternetQueryOptionA(request, INTERNET_OPTION_SERVER_CERT_CHAIN_CONTEXT, &raw, &size) &&
           raw != nullptr;
  if (!*known) return false;
  UniqueChain chain(raw);
  if (chain->cChain == 0 || chain->rgpChain[0]->cElement == 0) return false;
  const CERT_CONTEXT* leaf = chain->rgpChain[0]->rgpElement[0]->pCertContext;
  return win32::VerifyAgainstCaFile(leaf, ca_file, host).ok();
}

bool IsLoopbackHost(const std::string& host) {
  return host == "127.0.0.1" || _stricmp(host.c_str(), "localhost") == 0;
}

// Whether the server at the request's target vouches for itself with the extra CA file: asked
// of WinINet, or where it cannot tell, of the server itself over a TLS connection of our own
// (loopback servers only, where the simulator runs; elsewhere the answer is no).
bool ServerVouchedFor(HINTERNET request, const HttpGetRequest& get, const HttpTarget& target) {
  bool known = false;
  if (VouchedByCaFile(request, get.extra_ca_file, target.host, &known)) return true;
  if (known || !IsLoopbackHost(target.host)) return false;
  constexpr int kProbeMs = 5000;
  Status status;
  const int bound = get.timeout_ms != 0 && get.timeout_ms < kProbeMs ? get.timeout_ms : kProbeMs;
  return ConnectTlsLoopback(target.port, get.extra_ca_file, bound, &status) != nullptr;
}

// The security flag that lets WinINet accept what an extra CA vouches for; 0 for errors it
// does not cover.
DWORD FlagVouchedFor(DWORD error) {
  switch (error) {
    case ERROR_INTERNET_INVALID_CA:
      return SECURITY_FLAG_IGNORE_UNKNOWN_CA;
    // The system's check may not read IP addresses among the names; ours did.
    case ERROR_INTERNET_SEC_CERT_CN_INVALID:
      return SECURITY_FLAG_IGNORE_CERT_CN_INVALID;
    // A simulator's own CA publishes no revocation list, so the system cannot ask it; the CA
    // file itself vouched for the certificate, for this host, before this is waived.
    case ERROR_INTERNET_SEC_CERT_REV_FAILED:
      return SECURITY_FLAG_IGNORE_REVOCATION;
    default:
      return 0;
  }
}

// Sends the request. WinINet trusts the system's CAs only: where it refuses a certificate
// that the extra CA file vouches for (checked here, for this host), the refusal is waived for
// this request and it is sent again, and the certificate of the server that then answers is
// checked once more.
bool SendRequest(HINTERNET request, const HttpGetRequest& get, const HttpTarget& target) {
  if (HttpSendRequestA(request, nullptr, 0, nullptr, 0)) return true;
  if (get.extra_ca_file.empty() || !target.secure) return false;
  DWORD waived = 0;
  // Each round waives one more refusal; there are only so many.
  for (int round = 0; round < 3; ++round) {
    const DWORD error = GetLastError();
    const DWORD flag = FlagVouchedFor(error);
    if (flag == 0 || (waived & flag) != 0 || !ServerVouchedFor(request, get, target)) {
      SetLastError(error);
      return false;
    }
    waived |= flag;
    DWORD flags = 0;
    DWORD size = sizeof(flags);
    if (!InternetQueryOptionA(request, INTERNET_OPTION_SECURITY_FLAGS, &flags, &size)) {
      SetLastError(error);
      return false;
    }
    SetDwordOption(request, INTERNET_OPTION_SECURITY_FLAGS, flags | flag);
    if (HttpSendRequestA(request, nullptr, 0, nullptr, 0)) {
      // The server that answered may not be the one asked before: its certificate is
      // checked too, and one that WinINet does not tell is not taken.
      bool known = false;
      if (VouchedByCaFile(request, get.extra_ca_file, target.host, &known)) return true;
      SetLastError(ERROR_INTERNET_INVALID_CA);
      return false;
    }
  }
  return false;
}

// Hands the body to sink until a read fails, the body ends or sink asks to stop.
void ReadBody(HINTERNET request, const HttpBodySink& sink) {
  char chunk[kChunkBytes];
  DWORD got = 0;
  while (InternetReadFile(request, chunk, kChunkBytes, &got) && got > 0) {
    if (!sink(chunk, got)) return;
  }
}

class WinInetHttpSession : public HttpSession {
 public:
  explicit WinInetHttpSession(HINTERNET internet) : internet_(internet) {}

  HttpGetStatus Get(const HttpGetRequest& request, const HttpBodySink& sink) override {
    HttpGetStatus status;
    HttpTarget target;
    if (!CrackHttpUrl(request.url, &target) ||
        (target.scheme != HttpScheme::kHttp && target.scheme != HttpScheme::kHttps)) {
      status.failed = HttpStep::kCrack;
      return status;
    }
    status.path = target.path;
    DWORD state = 0;
    if (InternetGetConnectedState(&state, 0) && (state & INTERNET_CONNECTION_OFFLINE) != 0) {
      status.failed = HttpStep::kOffline;
      return status;
    }
    UniqueInternet connection(InternetConnectA(internet_.get(), target.host.c_str(), target.port,
                                               request.user, request.password,
                                               INTERNET_SERVICE_HTTP, 0, 0));
    if (!connection) return Fail(HttpStep::kConnect, status);
    if (request.timeout_ms != 0) {
      SetDwordOption(connection.get(), INTERNET_OPTION_CONNECT_TIMEOUT, request.timeout_ms);
      SetDwordOption(connection.get(), INTERNET_OPTION_RECEIVE_TIMEOUT, request.timeout_ms);
    }
    SetDwordOption(nullptr, INTERNET_OPTION_CONNECT_RETRIES, 0);

    // The request handle goes before the connection's.
    UniqueInternet http(HttpOpenRequestA(connection.get(), "GET", target.path.c_str(), "HTTP/1.1",
                                         nullptr, nullptr,
                                         target.secure ? kSecureRequestFlags : kRequestFlags, 0));
    if (!http) return Fail(HttpStep::kOpenRequest, status);
    for (const std::string& line : request.header_lines) {
      HttpAddRequestHeadersA(http.get(), line.c_str(), static_cast<DWORD>(line.size()),
                             HTTP_ADDREQ_FLAG_ADD);
    }
    if (!SendRequest(http.get(), request, target)) return Fail(HttpStep::kSend, status);

    char code[kStatusBytes] = {};
    DWORD size = kStatusBytes;
    if (!HttpQueryInfoA(http.get(), HTTP_QUERY_STATUS_CODE, code, &size, nullptr)) {
      return Fail(HttpStep::kStatusQuery, status);
    }
    status.status_code = std::atoi(code);
    if (status.status_code != 200) return status;
    status.raw_headers = RawHeaders(http.get());
    ReadBody(http.get(), sink);
    return status;
  }

 private:
  static HttpGetStatus& Fail(HttpStep step, HttpGetStatus& status) {
    status.failed = step;
    status.error = GetLastError();
    return status;
  }

  UniqueInternet internet_;
};

}  // namespace

bool CrackHttpUrl(const std::string& url, HttpTarget* target) {
  // Unsafe characters are left as they are.
  char canonical[kUrlBytes] = {};
  DWORD length = kUrlBytes;
  if (!InternetCanonicalizeUrlA(url.c_str(), canonical, &length, ICU_NO_ENCODE)) return false;

  char host[kHostBytes] = {};
  char path[kUrlBytes] = {};
  URL_COMPONENTSA parts = {};
  parts.dwStructSize = sizeof(parts);
  parts.lpszHostName = host;
  parts.dwHostNameLength = kHostBytes;
  // Without a buffer of its own for the extra information, the query stays in the path.
  parts.lpszUrlPath = path;
  parts.dwUrlPathLength = kUrlBytes;
  if (!InternetCrackUrlA(canonical, 0, 0, &parts)) return false;
  if (host[0] == '\0') return false;

  HttpTarget result;
  result.scheme = SchemeOf(parts.nScheme);
  result.host = host;
  result.port = parts.nPort;
  result.path = path;
  result.secure = UsesSecureTransfer(result.scheme, result.port);
  *target = std::move(result);
  return true;
}

std::unique_ptr<HttpSession> HttpSession::Open(uint32_t* error) {
  // No agent name, the system's configured access (direct or proxy), no flags.
  HINTERNET internet = InternetOpenA(nullptr, INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
  if (internet == nullptr) {
    if (error != nullptr) *error = GetLastError();
    return nullptr;
  }
  std::unique_ptr<HttpSession> session(new (std::nothrow) WinInetHttpSession(internet));
  if (!session) {
    InternetCloseHandle(internet);
    if (error != nullptr) *error = ERROR_OUTOFMEMORY;
    return nullptr;
  }
  if (error != nullptr) *error = 0;
  return session;
}

bool HttpSession::SupportsExtraCaFile() { return true; }

}  // namespace okapa::platform
