/*
 * A blocking HTTP GET client built on a platform session, plus two fetch helpers. Open creates the
 * session and a 2048-byte body buffer. Get then builds a request from the URL (cut to 2047 bytes),
 * the added header lines and the extra CA file from the settings. It streams the body chunks into
 * the buffer through AppendBody, which doubles the buffer up to kHttpMaxBodyBytes. Accepted sorts
 * the outcome, and ParseResponseHeaders keeps the reply's headers. HttpRequest wraps Get: it hands
 * back a NUL-ended copy of the body, or the inflated body, and turns a SORL_Error header into a
 * failure. It calls ResetResponse after each reply, so the next Get starts from an empty body and
 * an empty header list.
 */
#include "refdata/http_client.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <new>
#include <utility>

#include "platform/http.h"
#include "support/log.h"
#include "support/settings.h"

using okapa::kLogError;
using okapa::kLogInfo;
using okapa::platform::HttpGetRequest;
using okapa::platform::HttpGetStatus;
using okapa::platform::HttpSession;
using okapa::platform::HttpStep;

namespace {

constexpr uint32_t kInitialCapacity = 2048;
constexpr size_t kMaxUrlBytes = 2047;  // what fits a 2048-byte buffer with its NUL
constexpr int kHttpOk = 200;
constexpr uint32_t kDefaultTextTimeoutMs = 120000;

std::string Lower(std::string text) {
  // The byte is cast to unsigned char so that tolower gets a value in its range even for bytes
  // above 127.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

bool EqualsIgnoringCase(const std::string& a, const std::string& b) {
  // Comparing sizes first skips both lowered copies when the lengths already differ.
  return a.size() == b.size() && Lower(a) == Lower(b);
}

// The URL as a 2048-byte buffer holds it: cut at its first NUL or after 2047 bytes.
std::string BoundedUrl(const std::string& url) {
  // strnlen stops at a NUL inside the URL or after 2047 bytes, so a 3000-byte URL is sent as its
  // first 2047 bytes.
  return std::string(url.c_str(), strnlen(url.c_str(), kMaxUrlBytes));
}

// The extra CA file of the settings, where the platform can use one. Where it cannot, that is
// said once per process and the system's trust stays.
std::string ExtraCaFile() {
  std::string file = okapa::Settings::Instance().HttpCaFile();
  // An empty setting is returned as it is, which means no extra CA file.
  if (file.empty() || HttpSession::SupportsExtraCaFile()) return file;
  static std::atomic<bool> told{false};
  // exchange on a static atomic lets only the first caller across all threads write the log line.
  if (!told.exchange(true)) {
    g_Log(kLogError).Write("HTTP CA file %s not supported here; system trust only", file.c_str());
  }
  return std::string();
}

}  // namespace

CHttpClient::CHttpClient() = default;

CHttpClient::~CHttpClient() = default;

int CHttpClient::Open() {
  // Closing first means a second Open drops the old session and buffer. A failure below leaves the
  // client closed, so IsOpen is false and Get returns 0.
  Close();
  session_ = HttpSession::Open(nullptr);
  if (!session_) return 0;
  // The nothrow form turns a failed allocation into a return of 0 instead of an exception.
  body_.reset(new (std::nothrow) char[kInitialCapacity]);
  if (!body_) {
    session_.reset();
    return 0;
  }
  capacity_ = kInitialCapacity;
  return 1;
}

void CHttpClient::Close() {
  session_.reset();
  body_.reset();
  capacity_ = 0;
  body_length_ = 0;
}

bool CHttpClient::IsOpen() const { return session_ && body_ && capacity_ > 0; }

void CHttpClient::AddHeader(const std::string& name, const std::string& value) {
  if (name.empty()) return;
  // The vector holds name/value pairs, so i steps by two. Names match exactly here, while
  // GetResponseHeader ignores case.
  for (size_t i = 0; i + 1 < request_headers_.size(); i += 2) {
    if (request_headers_[i] == name) {
      request_headers_[i + 1] = value;
      return;
    }
  }
  request_headers_.push_back(name);
  request_headers_.push_back(value);
}

int CHttpClient::Get(const std::string& url, const char* user, const char* password,
                     uint32_t timeout_ms) {
  if (!IsOpen()) return 0;
  // Cleared first so that every early return leaves GetStatus at 0.
  status_ = 0;
  HttpGetRequest request;
  request.url = BoundedUrl(url);
  request.user = user;
  request.password = password;
  request.timeout_ms = timeout_ms;
  request.header_lines = RequestHeaderLines();
  // The settings are read again for each request, so a changed CA file takes effect on the next
  // Get.
  request.extra_ca_file = ExtraCaFile();

  // Set only by AppendBody inside the chunk callback below, so it must be cleared before each
  // request.
  body_refused_ = false;
  const HttpGetStatus result = session_->Get(
      request, [this](const char* chunk, uint32_t length) { return AppendBody(chunk, length); });
  if (!Accepted(result)) return 0;
  status_ = kHttpOk;
  ParseResponseHeaders(result.raw_headers);
  if (body_refused_) {
    // A reply past the bound, or one there is no memory for, is not handed out in part.
    g_Log(kLogInfo).Write("Http Body Error %u  %s", body_length_, result.path.c_str());
    // Clears the body, status and headers, so Get returns 0 for a refused reply.
    ResetResponse();
  }
  return status_;
}

bool CHttpClient::Accepted(const HttpGetStatus& result) {
  const char* path = result.path.c_str();
  const int error = static_cast<int>(result.error);
  // kCrack and kStatusQuery fail without a log line; kNone goes on to the status check.
  switch (result.failed) {
    case HttpStep::kNone:
      break;
    case HttpStep::kCrack:
    case HttpStep::kStatusQuery:
      return false;
    case HttpStep::kOffline:
      g_Log(kLogInfo).Write("Internnet offline %s", path);
      return false;
    case HttpStep::kConnect:
      g_Log(kLogInfo).Write("InternetConnect Error %d  %s", error, path);
      return false;
    case HttpStep::kOpenRequest:
      g_Log(kLogInfo).Write("HttpOpenRequest Error %d  %s", error, path);
      return false;
    case HttpStep::kSend:
      g_Log(kLogInfo).Write("Http Send Error %d  %s", error, path);
      // The next request starts on a fresh session.
      Close();
      Open();
      return false;
  }
  // Any code other than 200, such as 404 or a redirect, is logged and refused.
  if (result.status_code != kHttpOk) {
    g_Log(kLogInfo).Write("Http Status Error %d  %s", result.status_code, path);
    return false;
  }
  return true;
}

std::vector<std::string> CHttpClient::RequestHeaderLines() const {
  std::vector<std::string> lines;
  for (size_t i = 0; i + 1 < request_headers_.size(); i += 2) {
    // For example, AddHeader("Accept-Encoding", "gzip") becomes the line "Accept-Encoding: gzip",
    // sent in the order the headers were added.
    const std::string line = request_headers_[i] + ": " + request_headers_[i + 1];
    // A line break would let a value add headers of its own; values are secret, so only
    // the name is logged.
    if (line.find_first_of("\r\n") != std::string::npos) {
      g_Log(kLogError).Write("Http Header %s not sent: line break", request_headers_[i].c_str());
      continue;
    }
    lines.push_back(line);
  }
  return lines;
}

void CHttpClient::ParseResponseHeaders(const std::string& raw) {
  size_t start = 0;
  while (start < raw.size()) {
    // Lines end at CR, and an LF right after it is skipped. For "A: 1\r\nB:2\r\n", A and 1 are
    // kept, and "B:2" is dropped because no blank follows its colon. A status line has no colon
    // and is dropped too.
    size_t end = raw.find('\r', start);
    if (end == std::string::npos) end = raw.size();
    const std::string line = raw.substr(start, end - start);
    start = end + 1;
    if (start < raw.size() && raw[start] == '\n') ++start;
    // name, ':', blank, value; the colon not first
    const size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 >= line.size() ||
        line[colon + 1] != ' ') {
      continue;
    }
    response_headers_.push_back(line.substr(0, colon));
    response_headers_.push_back(line.substr(colon + 2));
  }
}

bool CHttpClient::AppendBody(const char* chunk, uint32_t length) {
  // Written as a subtraction so the sum cannot wrap. body_length_ never passes the bound, so the
  // subtraction cannot underflow.
  if (length > kHttpMaxBodyBytes - body_length_) {
    body_refused_ = true;
    return false;
  }
  const uint32_t needed = body_length_ + length;
  if (needed > capacity_) {
    // Grows by doubling so that a long reply costs few copies; never past the bound.
    const uint32_t grown =
        std::min<uint32_t>(kHttpMaxBodyBytes, std::max<uint32_t>(needed, capacity_ * 2u));
    std::unique_ptr<char[]> larger(new (std::nothrow) char[grown]);
    if (!larger) {
      body_refused_ = true;
      return false;
    }
    // Only the bytes already held are copied into the new buffer.
    if (body_length_ > 0) std::memcpy(larger.get(), body_.get(), body_length_);
    body_ = std::move(larger);
    capacity_ = grown;
  }
  std::memcpy(body_.get() + body_length_, chunk, length);
  body_length_ = needed;
  return true;
}

void CHttpClient::ResetResponse() {
  body_length_ = 0;
  status_ = 0;
  response_headers_.clear();
}

std::string CHttpClient::GetResponseHeader(const std::string& name) const {
  for (size_t i = 0; i + 1 < response_headers_.size(); i += 2) {
    if (EqualsIgnoringCase(response_headers_[i], name)) return response_headers_[i + 1];
  }
  return std::string();
}

bool CHttpClient::IsGzip() const {
  // A substring test on the lowered value, so "GZIP" and "x-gzip" count too.
  return Lower(GetResponseHeader("Content-Encoding")).find("gzip") != std::string::npos;
}

uint32_t CHttpClient::Decompress(std::unique_ptr<char[]>* out) const {
  // A null out or an empty body returns 0 without calling Gzip2A.
  if (out == nullptr || body_length_ == 0) return 0;
  char* inflated = nullptr;
  uint32_t length = 0;
  if (!Gzip2A(body_length_, body_.get(), &inflated, &length)) return 0;
  // Gzip2A's buffer is a new[] buffer, which matches the unique_ptr<char[]> that now owns it.
  out->reset(inflated);
  return length;
}

int HttpRequest(CHttpClient* client, const std::string& url, std::unique_ptr<char[]>* data,
                uint32_t* length, std::string* error, uint32_t timeout_ms) {
  // With a null argument nothing is touched. Otherwise the outputs are cleared first, so every
  // failure path leaves data empty.
  if (client == nullptr || data == nullptr || length == nullptr || error == nullptr) return 0;
  data->reset();
  *length = 0;
  if (client->Get(url, nullptr, nullptr, timeout_ms) == 0) {
    *error = "Request error! Timeout=" + std::to_string(static_cast<int>(timeout_ms));
    return 0;
  }
  try {
    if (client->IsGzip()) {
      *length = client->Decompress(data);
      // Gzip2A puts a NUL after its output, so this branch keeps the same NUL-ended contract as
      // the copy below.
      if (*length < 1) {
        data->reset();
        *error = "Decompress size <=0";
        client->ResetResponse();
        return 0;
      }
    } else {
      const uint32_t size = client->GetBodyLength();
      // The throwing form of new is used here. A bad_alloc goes to the handler below, and size + 1
      // cannot wrap because size stays within kHttpMaxBodyBytes.
      std::unique_ptr<char[]> copy(new char[size + 1]);
      if (size > 0) std::memcpy(copy.get(), client->GetBody(), size);
      copy[size] = '\0';
      *data = std::move(copy);
      *length = size;
    }
  } catch (const std::bad_alloc&) {
    data->reset();
    *length = 0;
    *error = "Alloc size exception!";
    client->ResetResponse();
    return 0;
  }
  // Read before ResetResponse clears the header list.
  const std::string server_error = client->GetResponseHeader("SORL_Error");
  client->ResetResponse();
  // A SORL_Error header fails the request even when the reply was a 200 with a body.
  if (!server_error.empty()) {
    data->reset();
    *length = 0;
    *error = "SORL Error:" + server_error + "!";
    return 0;
  }
  return 1;
}

std::string HttpGetText(const std::string& url, std::string* error, uint32_t timeout_ms) {
  CHttpClient client;
  // The result is not checked: after a failed Open, Get returns 0 through IsOpen, and that is
  // reported as a request error.
  client.Open();
  std::unique_ptr<char[]> data;
  uint32_t length = 0;
  std::string request_error;
  const uint32_t timeout = timeout_ms == 0 ? kDefaultTextTimeoutMs : timeout_ms;
  if (!HttpRequest(&client, url, &data, &length, &request_error, timeout)) {
    if (error != nullptr) *error = "Failed! " + request_error + " Get " + url;
    return std::string();
  }
  if (!data || length == 0) {
    if (error != nullptr) *error = "No Data " + url;
    return std::string();
  }
  // The string stops at the body's first NUL, which is at the latest the one HttpRequest appends.
  return std::string(data.get());
}
