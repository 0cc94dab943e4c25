// The simulator's HTTP server, talked to byte by byte: request parsing, keep-alive and
// closing, refusals, handler faults, stopping with blocked handlers and idle connections, and
// https with the server's own CA where the build has a TLS server.

#include "sim/web_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/tls_server.h"
#include "sim/raw_http_client.h"

namespace {

using okapa::sim::StopSignal;
using okapa::sim::WebHandler;
using okapa::sim::WebRequest;
using okapa::sim::WebResponse;
using okapa::sim::WebServer;
using okapa::sim::testing::RawHttpClient;
using okapa::sim::testing::RawReply;

constexpr auto kBound = std::chrono::seconds(10);

std::unique_ptr<WebServer> StartServer(WebHandler handler, bool tls = false) {
  std::string error;
  std::unique_ptr<WebServer> server = WebServer::Start(std::move(handler), tls, &error);
  EXPECT_TRUE(server) << error;
  return server;
}

WebResponse Text(const std::string& body) {
  WebResponse response;
  response.body = body;
  return response;
}

// Answers every request with its path; counts the calls.
struct PathEcho {
  std::atomic<int> calls{0};
  WebHandler handler() {
    return [this](const WebRequest& request) {
      ++calls;
      return Text(request.path);
    };
  }
};

// Destroys the server on another thread; false when that did not finish within the bound (the
// thread is then left behind, blocked).
bool StopsWithinBound(std::unique_ptr<WebServer> server) {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  std::thread([server = std::move(server), done]() mutable {
    server.reset();
    done->set_value();
  }).detach();
  return finished.wait_for(kBound) == std::future_status::ready;
}

bool FileExists(const std::string& path) { return std::ifstream(path).good(); }

TEST(WebServerTest, HandsTheHandlerTargetHeadersAndDecodedParams) {
  std::mutex mutex;
  WebRequest seen;
  auto server = StartServer([&](const WebRequest& request) {
    std::lock_guard<std::mutex> lock(mutex);
    seen = request;
    return Text("ok");
  });
  ASSERT_TRUE(server);
  EXPECT_EQ(server->BaseUrl(), "http://127.0.0.1:" + std::to_string(server->port()) + "/");
  EXPECT_FALSE(server->tls());
  EXPECT_EQ(server->CaFile(), "");

  RawHttpClient client(server->port());
  ASSERT_TRUE(client.connected()) << client.error();
  ASSERT_TRUE(client.Get("/Some/Path.aspx?p0=A%2Bb+c%3d&x=&P1=%zz%4&flag",
                         "X-Mixed-Case: first\r\nx-mixed-case:  second \r\n"));
  RawReply reply = client.Read();
  ASSERT_TRUE(reply.complete);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "ok");

  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(seen.method, "GET");
  EXPECT_EQ(seen.target, "/Some/Path.aspx?p0=A%2Bb+c%3d&x=&P1=%zz%4&flag");
  EXPECT_EQ(seen.path, "/Some/Path.aspx");
  EXPECT_EQ(seen.query, "p0=A%2Bb+c%3d&x=&P1=%zz%4&flag");
  ASSERT_EQ(seen.headers.size(), 3u);
  EXPECT_EQ(seen.headers[0].first, "Host");
  EXPECT_EQ(seen.headers[2].second, "second");
  EXPECT_EQ(seen.Header("X-MIXED-CASE"), "first");
  EXPECT_EQ(seen.Header("Absent"), "");
  EXPECT_EQ(seen.Param("p0"), "A+b c=");
  EXPECT_EQ(seen.Param("P0"), "A+b c=");
  EXPECT_EQ(seen.Param("p1"), "%zz%4");
  EXPECT_EQ(seen.Param("x"), "");
  EXPECT_EQ(seen.Param("flag"), "");
  EXPECT_EQ(seen.Param("missing"), "");
}

TEST(WebServerTest, KeepsTheConnectionForSuccessiveAndPipelinedRequests) {
  PathEcho echo;
  auto server = StartServer(echo.handler());
  ASSERT_TRUE(server);
  RawHttpClient client(server->port());
  ASSERT_TRUE(client.connected()) << client.error();

  ASSERT_TRUE(client.Get("/first"));
  RawReply first = client.Read();
  ASSERT_TRUE(first.complete);
  EXPECT_EQ(first.body, "/first");
  EXPECT_EQ(first.Header("connection"), "");
  ASSERT_TRUE(client.Get("/second"));
  EXPECT_EQ(client.Read().body, "/second");

  // Three requests in one write, the middle one with a body the server reads and drops, and
  // bare line feeds in the last.
  ASSERT_TRUE(
      client.Send("GET /a HTTP/1.1\r\nHost: x\r\n\r\n"
                  "GET /b HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello"
                  "GET /c HTTP/1.1\nHost: x\n\n"));
  for (const char* path : {"/a", "/b", "/c"}) {
    RawReply reply = client.Read();
    ASSERT_TRUE(reply.complete) << path;
    EXPECT_EQ(reply.body, path);
  }
  EXPECT_EQ(echo.calls, 5);
}

TEST(WebServerTest, ClosesWhenTheClientAsksOrSpeaksHttp10) {
  struct Case {
    const char* request;
    bool closes;
    const char* connection_header;
  };
  const Case cases[] = {
      {"GET /x HTTP/1.1\r\nConnection: close\r\n\r\n", true, "close"},
      {"GET /x HTTP/1.1\r\nConnection: TE, Close\r\n\r\n", true, "close"},
      {"GET /x HTTP/1.0\r\n\r\n", true, "close"},
      {"GET /x HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", false, "keep-alive"},
      {"GET /x HTTP/1.1\r\nConnection: keep-alive\r\n\r\n", false, ""},
  };
  PathEcho echo;
  auto server = StartServer(echo.handler());
  ASSERT_TRUE(server);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    RawHttpClient client(server->port());
    ASSERT_TRUE(client.connected()) << client.error();
    ASSERT_TRUE(client.Send(c.request));
    RawReply reply = client.Read();
    ASSERT_TRUE(reply.complete);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.Header("connection"), c.connection_header);
    if (c.closes) {
      EXPECT_TRUE(client.WaitForClose());
      EXPECT_EQ(client.unread(), "");
    } else {
      ASSERT_TRUE(client.Get("/again"));
      EXPECT_EQ(client.Read().body, "/again");
    }
  }
}

TEST(WebServerTest, RefusesWhatItDoesNotServeAndCloses) {
  struct Case {
    std::string name;
    std::string request;
    int status;
  };
  const std::string big_header = "X-Big: " + std::string(WebServer::kMaxHeadBytes, 'a') + "\r\n";
  const Case cases[] = {
      {"post", "POST /x HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc", 405},
      {"head", "HEAD /x HTTP/1.1\r\n\r\n", 405},
      {"lower-case method", "get /x HTTP/1.1\r\n\r\n", 405},
      {"two words", "GET /x\r\n\r\n", 400},
      {"four words", "GET /x y HTTP/1.1\r\n\r\n", 400},
      {"version 2", "GET /x HTTP/2.0\r\n\r\n", 505},
      {"not http", "GET /x FTP/1.1\r\n\r\n", 400},
      {"relative target", "GET x HTTP/1.1\r\n\r\n", 400},
      {"header without colon", "GET /x HTTP/1.1\r\nNoColon\r\n\r\n", 400},
      {"blank in header name", "GET /x HTTP/1.1\r\nBad Name: v\r\n\r\n", 400},
      {"folded header", "GET /x HTTP/1.1\r\nA: b\r\n c\r\n\r\n", 400},
      {"chunked body", "GET /x HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 501},
      {"bad length", "GET /x HTTP/1.1\r\nContent-Length: 1x\r\n\r\n", 400},
      {"body too big", "GET /x HTTP/1.1\r\nContent-Length: 70000\r\n\r\n", 413},
      {"head too big", "GET /x HTTP/1.1\r\n" + big_header + "\r\n", 431},
      {"head too big, unfinished", "GET /x HTTP/1.1\r\n" + big_header + big_header, 431},
  };
  PathEcho echo;
  auto server = StartServer(echo.handler());
  ASSERT_TRUE(server);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawHttpClient client(server->port());
    ASSERT_TRUE(client.connected()) << client.error();
    ASSERT_TRUE(client.Send(c.request));
    RawReply reply = client.Read();
    ASSERT_TRUE(reply.complete);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.Header("connection"), "close");
    if (c.status == 405) {
      EXPECT_EQ(reply.Header("allow"), "GET");
    }
    EXPECT_TRUE(client.WaitForClose());
  }
  EXPECT_EQ(echo.calls, 0);
}

TEST(WebServerTest, FramesRepliesItselfAndSurvivesHandlerFaults) {
  auto server = StartServer([](const WebRequest& request) {
    WebResponse response;
    if (request.path == "/throw") throw std::runtime_error("handler failed");
    if (request.path == "/drop") {
      response.close_without_reply = true;
      return response;
    }
    if (request.path == "/status") {
      response.status = 503;
      return response;
    }
    response.headers = {
        {"Content-Length", "999"}, {"Connection", "close"}, {"X-Error", "bad\r\nX-Injected: 1"}};
    response.body = "body";
    return response;
  });
  ASSERT_TRUE(server);

  RawHttpClient client(server->port());
  ASSERT_TRUE(client.connected()) << client.error();
  ASSERT_TRUE(client.Get("/framed"));
  RawReply framed = client.Read();
  ASSERT_TRUE(framed.complete);
  EXPECT_EQ(framed.Header("content-length"), "4");
  EXPECT_EQ(framed.headers.count("content-length"), 1u);
  EXPECT_EQ(framed.Header("connection"), "");
  EXPECT_EQ(framed.Header("x-error"), "bad  X-Injected: 1");
  EXPECT_EQ(framed.headers.count("x-injected"), 0u);
  EXPECT_EQ(framed.body, "body");

  ASSERT_TRUE(client.Get("/status"));
  RawReply status = client.Read();
  ASSERT_TRUE(status.complete);
  EXPECT_EQ(status.status, 503);
  EXPECT_EQ(status.body, "");

  ASSERT_TRUE(client.Get("/throw"));
  RawReply thrown = client.Read();
  ASSERT_TRUE(thrown.complete);
  EXPECT_EQ(thrown.status, 500);

  // Still the same connection: the fault ended one request, not the connection.
  ASSERT_TRUE(client.Get("/drop"));
  EXPECT_TRUE(client.WaitForClose());
  EXPECT_EQ(client.unread(), "");
}

TEST(WebServerTest, StopReleasesBlockedHandlersAndEndsIdleConnections) {
  std::mutex mutex;
  std::condition_variable changed;
  int blocked = 0;
  bool released_by_stop = false;
  auto server = StartServer([&](const WebRequest& request) {
    if (request.path != "/block") return Text("quick");
    {
      std::lock_guard<std::mutex> lock(mutex);
      ++blocked;
    }
    changed.notify_all();
    const bool ready = request.stop->WaitUntil([] { return false; });
    std::lock_guard<std::mutex> lock(mutex);
    released_by_stop = !ready;
    return Text("late");
  });
  ASSERT_TRUE(server);
  const uint16_t port = server->port();

  RawHttpClient idle(port);
  ASSERT_TRUE(idle.connected()) << idle.error();
  ASSERT_TRUE(idle.Get("/quick"));
  ASSERT_EQ(idle.Read().body, "quick");
  RawHttpClient silent(port);  // connected, never sends a byte
  ASSERT_TRUE(silent.connected()) << silent.error();
  RawHttpClient waiting(port);
  ASSERT_TRUE(waiting.connected()) << waiting.error();
  ASSERT_TRUE(waiting.Get("/block"));
  {
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, kBound, [&] { return blocked == 1; }));
  }

  ASSERT_TRUE(StopsWithinBound(std::move(server)));
  {
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_TRUE(released_by_stop);
  }
  for (RawHttpClient* client : {&idle, &silent, &waiting}) {
    EXPECT_TRUE(client->WaitForClose());
    EXPECT_EQ(client->unread(), "");
  }
  RawHttpClient after(port);
  EXPECT_FALSE(after.connected());
}

TEST(WebServerTest, ClientsThatLeaveEarlyHoldNothing) {
  PathEcho echo;
  const std::string large(8 * 1024 * 1024, 'x');
  auto server = StartServer([&](const WebRequest& request) {
    ++echo.calls;
    return Text(request.path == "/large" ? large : request.path);
  });
  ASSERT_TRUE(server);
  {
    RawHttpClient half(server->port());
    ASSERT_TRUE(half.connected()) << half.error();
    ASSERT_TRUE(half.Send("GET /half HTTP/1.1\r\nHost: x\r\n"));
  }
  {
    RawHttpClient greedy(server->port());
    ASSERT_TRUE(greedy.connected()) << greedy.error();
    ASSERT_TRUE(greedy.Get("/large"));
  }
  RawHttpClient client(server->port());
  ASSERT_TRUE(client.connected()) << client.error();
  ASSERT_TRUE(client.Get("/fine"));
  EXPECT_EQ(client.Read().body, "/fine");
  EXPECT_TRUE(StopsWithinBound(std::move(server)));
}

TEST(WebServerTest, ServesHttpsWithItsOwnCaWhereTheBuildHasTls) {
  std::string error;
  PathEcho echo;
  std::unique_ptr<WebServer> server = WebServer::Start(echo.handler(), true, &error);
  if (!okapa::platform::TlsServer::Supported()) {
    EXPECT_FALSE(server);
    EXPECT_NE(error, "");
    GTEST_SKIP() << "no TLS server on this build: " << error;
  }
  ASSERT_TRUE(server) << error;
  EXPECT_TRUE(server->tls());
  EXPECT_EQ(server->BaseUrl(), "https://127.0.0.1:" + std::to_string(server->port()) + "/");
  const std::string ca_file = server->CaFile();
  {
    // Closed again before the server goes: an open file cannot be removed everywhere.
    std::ifstream in(ca_file);
    std::stringstream pem;
    pem << in.rdbuf();
    EXPECT_EQ(pem.str().rfind("-----BEGIN CERTIFICATE-----", 0), 0u) << ca_file;
  }

  RawHttpClient client(server->port(), ca_file);
  ASSERT_TRUE(client.connected()) << client.error();
  for (const char* path : {"/one", "/two"}) {
    ASSERT_TRUE(client.Get(path));
    RawReply reply = client.Read();
    ASSERT_TRUE(reply.complete) << path;
    EXPECT_EQ(reply.body, path);
  }

  // A client that trusts another CA refuses this server.
  std::unique_ptr<WebServer> other = WebServer::Start(echo.handler(), true, &error);
  ASSERT_TRUE(other) << error;
  RawHttpClient stranger(server->port(), other->CaFile());
  EXPECT_FALSE(stranger.connected());
  EXPECT_NE(stranger.error().find("verification failed"), std::string::npos) << stranger.error();

  // Plain http to the https port gets no reply.
  RawHttpClient plain(server->port());
  ASSERT_TRUE(plain.connected()) << plain.error();
  ASSERT_TRUE(plain.Get("/plain"));
  EXPECT_FALSE(plain.Read().complete);

  server.reset();
  EXPECT_FALSE(FileExists(ca_file));
  EXPECT_EQ(echo.calls, 2);
}

// A TLS client hello offering the given cipher suites; with a suite list longer than the
// message, when cut.
std::string ClientHello(const std::string& suites, bool cut) {
  auto u16 = [](size_t n) { return std::string{static_cast<char>(n >> 8), static_cast<char>(n)}; };
  std::string body = "\x03\x03" + std::string(32, '\x11') + std::string(1, '\0');
  body += u16(cut ? suites.size() + 64 : suites.size()) + suites;
  body += std::string("\x01\x00", 2);  // the null compression only
  const std::string message = "\x01" + std::string(1, '\0') + u16(body.size()) + body;
  return "\x16\x03\x01" + u16(message.size()) + message;
}

// A client the server cannot agree with, or that speaks nonsense, is told with a fatal alert
// and dropped before any request reaches the handler.
TEST(WebServerTest, HttpsRefusesHandshakesItCannotComplete) {
  if (!okapa::platform::TlsServer::Supported()) GTEST_SKIP() << "no TLS server on this build";
  PathEcho echo;
  std::unique_ptr<WebServer> server = StartServer(echo.handler(), true);
  ASSERT_TRUE(server);
  struct Case {
    const char* name;
    std::string hello;
    int alert;  // the description expected; -1: any fatal one
  };
  const Case cases[] = {
      // Only the suite that protects nothing, which no server takes.
      {"no common suite", ClientHello(std::string(2, '\0'), false), 40},
      {"suite list past the end", ClientHello(std::string("\x00\x9c", 2), true), -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawHttpClient client(server->port());
    ASSERT_TRUE(client.connected()) << client.error();
    ASSERT_TRUE(client.Send(c.hello));
    EXPECT_TRUE(client.WaitForClose());
    const std::string& answer = client.unread();
    ASSERT_EQ(answer.size(), 7u);
    EXPECT_EQ(answer[0], '\x15');  // an alert record
    EXPECT_EQ(answer[5], '\x02');  // fatal
    if (c.alert >= 0) {
      EXPECT_EQ(static_cast<uint8_t>(answer[6]), c.alert);
    }
  }
  EXPECT_EQ(echo.calls, 0);
}

}  // namespace
