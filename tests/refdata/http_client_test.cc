// The HTTP client against a real web server on the loopback: what it sends, how it hands
// out plain and compressed replies, and every way a request fails, with the log lines the
// failures write. The https cases run where the platform has a TLS server.

#include "refdata/http_client.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/http.h"
#include "refdata/deflate_helper.h"
#include "result/log_capture.h"
#include "sim/web_server.h"
#include "support/log.h"
#include "support/settings.h"

namespace {

using okapa::platform::CrackHttpUrl;
using okapa::platform::HttpScheme;
using okapa::platform::HttpSession;
using okapa::platform::HttpTarget;
using okapa::sim::WebRequest;
using okapa::sim::WebResponse;
using okapa::sim::WebServer;

// Default time-out for these requests; several tests expect the text "Timeout=5000" in the error
// message, so those expectations depend on this value.
constexpr uint32_t kTimeoutMs = 5000;

using okapa::test::Gzip;

// Reads the whole file as raw bytes; the tests use it on the log file, both to search its lines
// and to check that nothing was written at all.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// How many log lines (at level 64) match pattern.
int CountLines(const std::string& pattern) {
  // Takes the file the global log is writing now and checks it one line at a time.
  std::istringstream lines(ReadFile(g_Log.CurrentFile()));
  // regex_match must cover the whole line, so ".*" absorbs everything before the level marker and
  // the pattern has to reach the end of the line. Callers therefore escape regex characters, as in
  // "getBID\\.aspx\\?p0=1", and a line with extra text after the path does not count.
  const std::regex line(".* L64 " + pattern);
  int count = 0;
  for (std::string text; std::getline(lines, text);) {
    if (std::regex_match(text, line)) ++count;
  }
  return count;
}

// ---------------------------------------------------------------------------------------
// Which URLs are requested at all, and which go over TLS. No network traffic.

TEST(CrackHttpUrlTest, SplitsUrlsAndDecidesTheTransfer) {
  // One expected split per URL: scheme, host, port, path, and whether the transfer goes over TLS.
  struct Case {
    const char* url;
    HttpScheme scheme;
    const char* host;
    uint16_t port;
    const char* path;
    bool secure;
  };
  // The rows show the default ports 80, 443 and 21 being taken from the scheme when the URL names
  // none, a scheme in capitals still read as http, and "/a/../b" reduced to "/b".
  const Case kCases[] = {
      {"http://web.example/q.aspx?p0=1&x=2", HttpScheme::kHttp, "web.example", 80,
       "/q.aspx?p0=1&x=2", false},
      {"http://web.example:8080/a/b", HttpScheme::kHttp, "web.example", 8080, "/a/b", false},
      // https is never sent in clear, whatever its port
      {"https://web.example/a", HttpScheme::kHttps, "web.example", 443, "/a", true},
      {"https://web.example:8443/a?k=v", HttpScheme::kHttps, "web.example", 8443, "/a?k=v", true},
      // the broker's https port is secured even when the URL says http
      {"http://web.example:443/a", HttpScheme::kHttp, "web.example", 443, "/a", true},
      {"HTTP://127.0.0.1:9/x", HttpScheme::kHttp, "127.0.0.1", 9, "/x", false},
      {"http://127.0.0.1:9/a/../b", HttpScheme::kHttp, "127.0.0.1", 9, "/b", false},
      {"ftp://files.example/f.txt", HttpScheme::kFtp, "files.example", 21, "/f.txt", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.url);
    HttpTarget target;
    // ASSERT ends the test at the first URL that does not parse, since the field checks would then
    // compare an empty target.
    ASSERT_TRUE(CrackHttpUrl(c.url, &target));
    EXPECT_EQ(target.scheme, c.scheme);
    EXPECT_EQ(target.host, c.host);
    EXPECT_EQ(target.port, c.port);
    EXPECT_EQ(target.path, c.path);
    EXPECT_EQ(target.secure, c.secure);
  }
}

TEST(CrackHttpUrlTest, RefusesWhatIsNotAUrl) {
  const std::string kLongHost = "http://" + std::string(300, 'h') + ".example/";
  // The list holds C string pointers, kLongHost.c_str() among them, so kLongHost must outlive the
  // loop; each pointer is copied into url. The cases are an empty string, a URL with no scheme, a
  // scheme with no host, and a host of over 300 characters.
  for (const std::string url : {"", "web.example/q.aspx", "http://", kLongHost.c_str()}) {
    SCOPED_TRACE(url);
    HttpTarget target;
    EXPECT_FALSE(CrackHttpUrl(url, &target));
  }
}

// ---------------------------------------------------------------------------------------
// Without a usable client nothing is requested.

TEST(HttpClientTest, ClosedClientAndNullClientRequestNothing) {
  CHttpClient client;
  EXPECT_FALSE(client.IsOpen());
  // Get on a client that was never opened returns 0. Port 9 is only a target here; no server is
  // started in this test.
  EXPECT_EQ(client.Get("http://127.0.0.1:9/x", nullptr, nullptr, 100), 0);

  std::unique_ptr<char[]> data;
  uint32_t length = 7;
  std::string error = "untouched";
  // With a null client, HttpRequest returns 0 without touching its outputs: data stays null and
  // error keeps its sentinel text, which shows no message was written.
  EXPECT_EQ(HttpRequest(nullptr, "http://127.0.0.1:9/x", &data, &length, &error, 100), 0);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(error, "untouched");

  // Open returns 1 on success, and IsOpen follows both Open and Close.
  ASSERT_EQ(client.Open(), 1);
  EXPECT_TRUE(client.IsOpen());
  client.Close();
  EXPECT_FALSE(client.IsOpen());
}

// ---------------------------------------------------------------------------------------
// Against the web server.

class HttpServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Settings is a process-wide singleton, so the CA file is cleared before each test in case an
    // earlier https test left one set.
    okapa::Settings::Instance().SetHttpCaFile("");
    ASSERT_EQ(client_.Open(), 1);
  }
  void TearDown() override {
    // Release runs before the server is destroyed so that a handler still waiting on the stop
    // signal can return. The setting is then cleared again so that no later test inherits it.
    Release();
    server_.reset();
    okapa::Settings::Instance().SetHttpCaFile("");
  }

  // Starts the server; false (with the reason) when it cannot.
  bool Start(bool tls, std::string* error) {
    // The handler captures this. The private members it reaches are declared after server_ and
    // would be destroyed before it, so TearDown resets server_ explicitly first.
    server_ = WebServer::Start([this](const WebRequest& r) { return Answer(r); }, tls, error);
    return server_ != nullptr;
  }
  void StartPlain() {
    std::string error;
    // An ASSERT inside a void helper returns only from the helper, so a test that calls StartPlain
    // goes on running after a failed start.
    ASSERT_TRUE(Start(false, &error)) << error;
  }

  // BaseUrl ends with '/'.
  std::string Url(const std::string& target) const { return server_->BaseUrl() + target; }

  void Reply(std::function<WebResponse(const WebRequest&)> reply) {
    // The server calls Answer on its own thread, so the reply is swapped under the same mutex.
    std::lock_guard<std::mutex> lock(mutex_);
    reply_ = std::move(reply);
  }
  std::vector<WebRequest> Requests() {
    // Returns a copy, so callers can read it without holding the lock.
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }
  // Lets blocked handlers answer.
  void Release() {
    // The flag is set before the signal, so a handler woken by it sees released_ as true when it
    // checks its predicate again.
    released_ = true;
    // server_ may already be null, because RefusedConnectionFailsAndTheClientStartsAfresh resets
    // it itself.
    if (server_) server_->stop_signal().Notify();
  }

  // Fetches url through HttpRequest; the data as text (with its length) when it succeeds.
  int Request(const std::string& url, std::string* text, std::string* error,
              uint32_t timeout_ms = kTimeoutMs) {
    std::unique_ptr<char[]> data;
    uint32_t length = 0;
    // On success HttpRequest returns 1, and data owns length bytes followed by one NUL.
    const int result = HttpRequest(&client_, url, &data, &length, error, timeout_ms);
    if (result == 1) {
      EXPECT_NE(data, nullptr);
      if (data) {
        // Reading data[length] is valid only because that extra terminating byte is part of the
        // buffer.
        EXPECT_EQ(data[length], '\0') << "a terminating NUL one past the length";
        text->assign(data.get(), length);
      }
    } else {
      // On any failure data must stay null, so a failed request never hands out a partial body.
      EXPECT_EQ(data, nullptr);
    }
    return result;
  }

  // Declared first, so it is constructed before the client and the server and destroyed after
  // them.
  okapa::LogCapture log_;
  CHttpClient client_;
  std::unique_ptr<WebServer> server_;
  // Atomic because the test thread sets it while a server thread reads it in the reply's wait
  // predicate.
  std::atomic<bool> released_{false};

 private:
  // Records the request and copies the current reply under the lock, then calls the reply outside
  // the lock. A reply that blocks, as in the time-out test, therefore never holds mutex_, and
  // Reply() and Requests() stay usable meanwhile.
  WebResponse Answer(const WebRequest& request) {
    std::function<WebResponse(const WebRequest&)> reply;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      requests_.push_back(request);
      reply = reply_;
    }
    // When no reply has been set, the default WebResponse is sent.
    if (!reply) return WebResponse();
    return reply(request);
  }

  std::mutex mutex_;
  std::function<WebResponse(const WebRequest&)> reply_;
  std::vector<WebRequest> requests_;
};

// Status and the other fields keep WebResponse's defaults; the tests expecting success rely on
// that default answering 200, which ResponseHeadersAreFoundIgnoringCase checks directly.
WebResponse Body(std::string body, std::vector<std::pair<std::string, std::string>> headers = {}) {
  WebResponse response;
  response.body = std::move(body);
  response.headers = std::move(headers);
  return response;
}

TEST_F(HttpServerTest, PlainReplyIsHandedOutWithATerminatingNul) {
  StartPlain();
  // Binary with NULs, longer than many reads and than the first buffer.
  std::string big;
  // (i * 31) % 251 yields every byte value from 0 to 250, NUL included, spread over 300000 bytes.
  for (int i = 0; i < 300000; ++i) big.push_back(static_cast<char>((i * 31) % 251));
  const std::string with_nul("Code=0\0tail", 11);
  for (const std::string& body : {with_nul, big, std::string("<Result Code='0'/>")}) {
    Reply([body](const WebRequest&) { return Body(body); });
    std::string text, error;
    ASSERT_EQ(Request(Url("PermitQuery.aspx?p0=U1"), &text, &error), 1) << error;
    EXPECT_EQ(text.size(), body.size());
    // Compares the full length, so a body cut short at its first NUL would fail here.
    EXPECT_TRUE(text == body);
  }
  const std::vector<WebRequest> seen = Requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].target, "/PermitQuery.aspx?p0=U1");
  // Param reads a value out of the query string the server received.
  EXPECT_EQ(seen[0].Param("p0"), "U1");
}

TEST_F(HttpServerTest, GzipReplyIsInflated) {
  StartPlain();
  const std::string xml = "<Result Code='0'><Symbol ExpireTime='20991231-235959'/></Result>";
  // The Content-Encoding match ignores case and also accepts "x-gzip".
  for (const char* encoding : {"gzip", "GZIP", "x-gzip"}) {
    SCOPED_TRACE(encoding);
    Reply([&](const WebRequest&) { return Body(Gzip(xml), {{"Content-Encoding", encoding}}); });
    std::string text, error;
    ASSERT_EQ(Request(Url("GetSymbolTable.aspx?p0=1"), &text, &error), 1) << error;
    EXPECT_EQ(text, xml);
  }
  // The same bytes without the header are handed out as they came.
  const std::string packed = Gzip(xml);
  Reply([&](const WebRequest&) { return Body(packed); });
  std::string text, error;
  ASSERT_EQ(Request(Url("GetSymbolTable.aspx?p0=1"), &text, &error), 1) << error;
  // Without the header nothing is inflated, even though the bytes form a valid gzip stream.
  EXPECT_TRUE(text == packed);
}

TEST_F(HttpServerTest, GzipReplyThatInflatesToNothingFails) {
  StartPlain();
  // Three gzip-labelled bodies that yield no text: plain text, a valid gzip of empty content, and
  // an empty body. All three fail with the same message, so the client treats inflated output of
  // zero length as a failure.
  for (const std::string& body : {std::string("not compressed"), Gzip(""), std::string()}) {
    Reply([&](const WebRequest&) { return Body(body, {{"Content-Encoding", "gzip"}}); });
    std::string text, error;
    EXPECT_EQ(Request(Url("GetSymbolTable.aspx?p0=2"), &text, &error), 0);
    EXPECT_EQ(error, "Decompress size <=0");
    // After the failure the body and response headers are already cleared.
    EXPECT_EQ(client_.GetBodyLength(), 0u);
    EXPECT_EQ(client_.GetResponseHeader("Content-Encoding"), "");
  }
}

TEST_F(HttpServerTest, ServerErrorHeaderFailsAStatus200) {
  StartPlain();
  // The status is 200, but this header alone turns the request into a failure, and its value is
  // wrapped into the error text.
  Reply([](const WebRequest&) { return Body("<Result/>", {{"SORL_Error", "Invalid session"}}); });
  std::string text, error;
  EXPECT_EQ(Request(Url("GetSymbolTable.aspx?p0=1"), &text, &error), 0);
  EXPECT_EQ(error, "SORL Error:Invalid session!");
  // The response state is cleared for the next request.
  EXPECT_EQ(client_.GetResponseHeader("SORL_Error"), "");
  EXPECT_EQ(client_.GetBodyLength(), 0u);
  EXPECT_EQ(client_.GetStatus(), 0);
}

TEST_F(HttpServerTest, StatusOtherThan200FailsAndIsLogged) {
  StartPlain();
  for (int status : {500, 404, 503}) {
    SCOPED_TRACE(status);
    Reply([status](const WebRequest&) {
      WebResponse response = Body("server says no");
      response.status = status;
      return response;
    });
    std::string text, error;
    // The time-out given here, 4321, appears in the error even though nothing timed out, so the
    // message carries the time-out on every kind of failure.
    EXPECT_EQ(Request(Url("PermitQuery.aspx?p0=U1"), &text, &error, 4321), 0);
    EXPECT_EQ(error, "Request error! Timeout=4321");
    EXPECT_EQ(
        log_.Count(64, "Http Status Error " + std::to_string(status) + "  /PermitQuery.aspx?p0=U1"),
        1);
    EXPECT_EQ(client_.GetBodyLength(), 0u) << "the body of a failed request is not read";
  }
  EXPECT_EQ(Requests().size(), 3u);
}

TEST_F(HttpServerTest, RefusedConnectionFailsAndTheClientStartsAfresh) {
  StartPlain();
  const std::string dead_url = Url("getBID.aspx?p0=1");
  // Destroying the server leaves its port with no listener, so dead_url points at nothing.
  server_.reset();  // nothing listens on the port any more
  std::string text, error;
  EXPECT_EQ(Request(dead_url, &text, &error), 0);
  EXPECT_EQ(error, "Request error! Timeout=5000");
  // Exactly one send-error line with a numeric code, so the failure is logged once.
  EXPECT_EQ(CountLines("Http Send Error [0-9]+  /getBID\\.aspx\\?p0=1"), 1);
  EXPECT_TRUE(client_.IsOpen()) << "reopened for the next request";

  // A new server may listen on another port, so the URL is built again from it.
  StartPlain();
  Reply([](const WebRequest&) { return Body("ok"); });
  ASSERT_EQ(Request(Url("x"), &text, &error), 1) << error;
  EXPECT_EQ(text, "ok");
}

TEST_F(HttpServerTest, ConnectionDroppedWithoutReplyFails) {
  StartPlain();
  Reply([](const WebRequest&) {
    WebResponse response;
    // The server closes the connection without sending any status line.
    response.close_without_reply = true;
    return response;
  });
  std::string text, error;
  EXPECT_EQ(Request(Url("PermitQuery.aspx"), &text, &error), 0);
  EXPECT_EQ(error, "Request error! Timeout=5000");
}

TEST_F(HttpServerTest, ReplyThatNeverComesTimesOut) {
  StartPlain();
  Reply([this](const WebRequest& request) {
    // The handler blocks on the request's stop signal until released_ is set; the Release below,
    // after the time is measured, lets it return.
    request.stop->WaitUntil([this] { return released_.load(); });
    return Body("too late");
  });
  const uint32_t kShortMs = 1000;
  const auto start = std::chrono::steady_clock::now();
  std::string text, error;
  EXPECT_EQ(Request(Url("slow"), &text, &error, kShortMs), 0);
  const auto waited = std::chrono::steady_clock::now() - start;
  Release();
  EXPECT_EQ(error, "Request error! Timeout=1000");
  EXPECT_EQ(CountLines("Http Send Error [0-9]+  /slow"), 1);
  // The lower bound of 800 ms allows for timer slack. The upper bound of 30 s is far below the
  // 120000 ms default, so it shows the time-out passed in was the one applied.
  EXPECT_GE(waited, std::chrono::milliseconds(kShortMs * 8 / 10));
  EXPECT_LT(waited, std::chrono::seconds(30)) << "bounded by the time-out, not the default";
}

TEST_F(HttpServerTest, RequestHeadersAreSentReplacedAndKeptButNeverLogged) {
  StartPlain();
  client_.AddHeader("SORL-COOKIE", "first-secret");
  client_.AddHeader("Accept-Encoding", "gzip");
  client_.AddHeader("SORL-COOKIE", "second-secret");    // same name: replaced
  client_.AddHeader("sorl-cookie", "other-case");       // names compare with case: a new one
  client_.AddHeader("", "nameless");                    // ignored
  // The value holds CR LF, which would start a second header line.
  client_.AddHeader("X-Broken", "a\r\nInjected: yes");  // would add a header: not sent
  Reply([](const WebRequest&) {
    WebResponse response;
    response.status = 500;
    // Status 500 makes each request fail and write a log line, which is checked below for leaked
    // header values.
    return response;
  });
  std::string text, error;
  // Two requests show that the added headers are kept from one request to the next.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(Request(Url("q"), &text, &error), 0);

  const std::vector<WebRequest> seen = Requests();
  ASSERT_EQ(seen.size(), 2u);
  for (const WebRequest& request : seen) {
    std::vector<std::pair<std::string, std::string>> ours;
    // The server's request may carry other headers, so only the ones this test added are picked
    // out, in the order they arrived.
    for (const auto& header : request.headers) {
      if (header.first == "SORL-COOKIE" || header.first == "sorl-cookie" ||
          header.first == "Accept-Encoding" || header.first == "X-Broken" ||
          header.first == "Injected" || header.second == "nameless") {
        ours.push_back(header);
      }
    }
    // The replaced header keeps its first position, the name differing only in case follows as a
    // new header, and neither the nameless nor the CR LF header is sent.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"SORL-COOKIE", "second-secret"},
        {"Accept-Encoding", "gzip"},
        {"sorl-cookie", "other-case"}};
    EXPECT_EQ(ours, expected);
  }
  const std::string logged = ReadFile(g_Log.CurrentFile());
  EXPECT_NE(logged.find("Http Status Error 500"), std::string::npos);
  EXPECT_EQ(logged.find("secret"), std::string::npos);
  EXPECT_EQ(logged.find("Injected"), std::string::npos);
}

TEST_F(HttpServerTest, ResponseHeadersAreFoundIgnoringCase) {
  StartPlain();
  Reply([](const WebRequest&) {
    return Body("x", {{"X-Thing", "first"}, {"x-thing", "second"}, {"Set-Note", "a: b"}});
  });
  // With null output pointers Get returns the HTTP status itself.
  ASSERT_EQ(client_.Get(Url("h"), nullptr, nullptr, kTimeoutMs), 200);
  EXPECT_EQ(client_.GetStatus(), 200);
  // Of two headers whose names differ only in case, the first one is returned.
  EXPECT_EQ(client_.GetResponseHeader("X-THING"), "first");
  EXPECT_EQ(client_.GetResponseHeader("x-thing"), "first");
  // Only the first colon separates name from value, so the value keeps its own colon.
  EXPECT_EQ(client_.GetResponseHeader("set-note"), "a: b");
  EXPECT_EQ(client_.GetResponseHeader("Missing"), "");
  EXPECT_FALSE(client_.IsGzip());
  ASSERT_EQ(client_.GetBodyLength(), 1u);
  EXPECT_EQ(client_.GetBody()[0], 'x');

  client_.ResetResponse();
  EXPECT_EQ(client_.GetResponseHeader("X-Thing"), "");
  EXPECT_EQ(client_.GetBodyLength(), 0u);
  EXPECT_EQ(client_.GetStatus(), 0);
}

TEST_F(HttpServerTest, OtherSchemesAreRefusedWithoutTraffic) {
  StartPlain();
  // The port of a live server, so any request that did go out would show up in Requests().
  const std::string host_port = "127.0.0.1:" + std::to_string(server_->port());
  // ftp is included even though CrackHttpUrl parses it; the client still refuses it.
  for (const std::string& url : {"ftp://" + host_port + "/x", "gopher://" + host_port + "/x",
                                 std::string("file:///etc/hosts"), host_port + "/x"}) {
    SCOPED_TRACE(url);
    EXPECT_EQ(client_.Get(url, nullptr, nullptr, kTimeoutMs), 0);
  }
  EXPECT_TRUE(Requests().empty());
  EXPECT_EQ(ReadFile(g_Log.CurrentFile()), "") << "a refused URL writes no line";
  EXPECT_TRUE(client_.IsOpen());
}

TEST_F(HttpServerTest, GetTextGivesTheBodyOrSaysWhyNot) {
  StartPlain();
  Reply([](const WebRequest& request) {
    // 17 bytes with a NUL after 12 characters; HttpGetText returns the text only up to that NUL.
    if (request.path == "/text") return Body(std::string("9801-1234567\0rest", 17));
    if (request.path == "/empty") return Body("");
    WebResponse response;
    response.status = 500;
    return response;
  });
  std::string error = "untouched";
  EXPECT_EQ(HttpGetText(Url("text"), &error, kTimeoutMs), "9801-1234567");
  // On success the error string is left unchanged.
  EXPECT_EQ(error, "untouched");

  EXPECT_EQ(HttpGetText(Url("empty"), &error, kTimeoutMs), "");
  EXPECT_EQ(error, "No Data " + Url("empty"));

  // A time-out of 0 is the default of 120000 ms.
  EXPECT_EQ(HttpGetText(Url("fail?a=1"), &error, 0), "");
  // The message wraps HttpRequest's error between "Failed! " and " Get " followed by the URL.
  EXPECT_EQ(error, "Failed! Request error! Timeout=120000 Get " + Url("fail?a=1"));
}

// ---------------------------------------------------------------------------------------
// https: the server's certificate is verified against the system's CAs and the one file the
// settings name.

class HttpsServerTest : public HttpServerTest {
 protected:
  void SetUp() override {
    // The base SetUp runs first so the client is open and the CA setting is cleared before the TLS
    // server starts.
    HttpServerTest::SetUp();
    std::string error;
    if (!Start(true, &error)) {
      // Only where the client could not trust a test CA anyway has the platform no TLS
      // server to test against.
      if (!HttpSession::SupportsExtraCaFile()) GTEST_SKIP() << error;
      FAIL() << error;
    }
    Reply([](const WebRequest&) { return Body("<Result Code='0'/>"); });
  }
};

TEST_F(HttpsServerTest, TrustedThroughTheCaFileSetting) {
  // Trusts the test server's own CA through the setting the client reads.
  okapa::Settings::Instance().SetHttpCaFile(server_->CaFile());
  std::string text, error;
  ASSERT_EQ(Request(Url("PermitQuery.aspx?p0=U1"), &text, &error), 1) << error;
  EXPECT_EQ(text, "<Result Code='0'/>");
  EXPECT_EQ(Requests().size(), 1u);
}

TEST_F(HttpsServerTest, UnknownIssuerIsRefused) {
  std::string text, error;
  EXPECT_EQ(Request(Url("PermitQuery.aspx?p0=U1"), &text, &error), 0);
  EXPECT_EQ(error, "Request error! Timeout=5000");
  EXPECT_EQ(CountLines("Http Send Error [0-9]+  /PermitQuery\\.aspx\\?p0=U1"), 1);
  // Verification fails before any request reaches the handler.
  EXPECT_TRUE(Requests().empty());

  // A CA file that is not there trusts nothing more.
  okapa::Settings::Instance().SetHttpCaFile(server_->CaFile() + ".missing");
  EXPECT_EQ(Request(Url("PermitQuery.aspx?p0=U1"), &text, &error), 0);
  EXPECT_TRUE(Requests().empty());

  // Another server's CA vouches for that server only.
  std::string other_error;
  std::unique_ptr<WebServer> other =
      WebServer::Start([](const WebRequest&) { return WebResponse(); }, true, &other_error);
  ASSERT_TRUE(other) << other_error;
  okapa::Settings::Instance().SetHttpCaFile(other->CaFile());
  EXPECT_EQ(Request(Url("PermitQuery.aspx?p0=U1"), &text, &error), 0);
  EXPECT_TRUE(Requests().empty());
}

// Where the platform cannot take the setting, it says so once and keeps the system's trust.
TEST(HttpCaFileTest, UnsupportedSettingIsToldOnce) {
  okapa::LogCapture log;
  // Set before the client opens, so the client sees it.
  okapa::Settings::Instance().SetHttpCaFile("extra-ca.pem");
  CHttpClient client;
  ASSERT_EQ(client.Open(), 1);
  // Nothing answers on port 9; the requests only give the client a chance to use the setting
  // twice.
  for (int i = 0; i < 2; ++i) client.Get("http://127.0.0.1:9/x", nullptr, nullptr, 1000);
  // Cleared before the checks, so no later test inherits the setting.
  okapa::Settings::Instance().SetHttpCaFile("");
  std::istringstream lines(ReadFile(g_Log.CurrentFile()));
  int told = 0;
  for (std::string text; std::getline(lines, text);) {
    if (text.find("extra-ca.pem not supported") != std::string::npos) ++told;
  }
  // Told exactly once on platforms without support, even after two requests, and never on
  // platforms with support.
  EXPECT_EQ(told, HttpSession::SupportsExtraCaFile() ? 0 : 1);
}

}  // namespace
