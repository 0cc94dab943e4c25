#pragma once
// A small blocking GET client for the broker's web services (account identifiers, permits,
// symbol tables), and the request wrapper that adds decompression and the broker's error
// header. Not thread-safe: each owner uses its own client from its own calls.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace okapa::platform {
class HttpSession;
struct HttpGetStatus;
}

// Replies (and inflated replies) larger than this fail instead of exhausting memory.
constexpr uint32_t kHttpMaxBodyBytes = 256u * 1024u * 1024u;

class CHttpClient {
 public:
  CHttpClient();
  ~CHttpClient();
  CHttpClient(const CHttpClient&) = delete;
  CHttpClient& operator=(const CHttpClient&) = delete;

  // 1 when the session and the 2048-byte body buffer exist, else 0.
  int Open();
  void Close();
  bool IsOpen() const;
  // Adds a header sent with every request, or replaces the value of one of the same name
  // (case-sensitive). An empty name does nothing.
  void AddHeader(const std::string& name, const std::string& value);
  // One GET; returns the status field: 200 on success, else 0. user and password are
  // passed to the connection (null in every use).
  int Get(const std::string& url, const char* user, const char* password, uint32_t timeout_ms);
  void ResetResponse();
  const char* GetBody() const { return body_.get(); }
  uint32_t GetBodyLength() const { return body_length_; }
  int GetStatus() const { return status_; }
  // The first response header whose name equals name ignoring case; empty when none.
  std::string GetResponseHeader(const std::string& name) const;
  bool IsGzip() const;
  // Inflates the body into a new buffer; returns its length, 0 on failure.
  uint32_t Decompress(std::unique_ptr<char[]>* out) const;

 private:
  // Logs a failed step or status; true when the reply is a 200 to read.
  bool Accepted(const okapa::platform::HttpGetStatus& result);
  std::vector<std::string> RequestHeaderLines() const;
  // Keeps each "name: value" line of the reply's header block, in order.
  void ParseResponseHeaders(const std::string& raw);
  // Appends one chunk of the body; false (and body_refused_) past the bound or without memory.
  bool AppendBody(const char* chunk, uint32_t length);

  std::unique_ptr<okapa::platform::HttpSession> session_;
  std::unique_ptr<char[]> body_;
  uint32_t capacity_ = 0;
  uint32_t body_length_ = 0;
  int status_ = 0;
  bool body_refused_ = false;
  std::vector<std::string> response_headers_;  // name, value, name, value, ...
  std::vector<std::string> request_headers_;   // name, value, name, value, ...
};

// Fetches url with client. 1 on success: data holds the (inflated) body followed by a NUL,
// length its size without the NUL. 0 on failure: data is empty and error says why.
int HttpRequest(CHttpClient* client, const std::string& url, std::unique_ptr<char[]>* data,
                uint32_t* length, std::string* error, uint32_t timeout_ms);

// Fetches url with a client of its own and returns the body as text up to its first NUL;
// empty with error set on failure. A time-out of 0 means 120000 ms.
std::string HttpGetText(const std::string& url, std::string* error, uint32_t timeout_ms);

// The inflate routine of the compressed replies: source length, source, address of the
// output pointer, address of the output length (0 on entry). Non-zero on success, when the
// output is a new[] buffer the caller releases with delete[], with a NUL after its length
// bytes. Fails on corrupt input and on output past kHttpMaxBodyBytes.
extern "C" int Gzip2A(uint32_t source_length, const char* source, char** out,
                      uint32_t* out_length);
