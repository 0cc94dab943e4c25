// The network channel against a scripted gateway in this process: opening, calls answered in
// any order, every failure ending waiting calls at once (never at the end of their time-out),
// and the reconnection that resumes the session, re-joins with replay and drops what was seen.

#include "net_channel.h"

#include <gtest/gtest.h>

#include <asio.hpp>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "channel_address.h"
#include "channel_factory.h"
#include "quorobj/fake_gateway.h"
#include "reconnect_backoff.h"

namespace {

namespace pr = okapa::protocol;
using Clock = std::chrono::steady_clock;
using okapa::quorobj::Channel;
using okapa::quorobj::ChannelAddress;
using okapa::quorobj::MsgServer;
using okapa::quorobj::NetChannel;
using okapa::quorobj::ParseChannelAddress;
using okapa::quorobj::Push;
using okapa::quorobj::ReconnectBackoff;
using okapa_test::FakeGateway;
using std::chrono::milliseconds;

// The longest any wait in these tests lasts before it gives up and lets the check fail.
constexpr auto kBound = std::chrono::seconds(10);

TEST(ChannelAddressTest, ReadsSettingsAndRefusesWhatItDoesNotKnow) {
  struct Case {
    const char* text;
    bool ok;
    // Matched as a piece of the error text only when ok is false.
    const char* error_part;  // ok: unused
  };
  const Case cases[] = {
      {"tcp://127.0.0.1:7000", true, ""},
      {"tcp://localhost:7000?timeout_ms=500&connect_ms=200&heartbeat_ms=100", true, ""},
      {"tcp://[::1]:7000", true, ""},
      {"tcp://broker.example:7000?allow_remote=1", true, ""},
      {"tls://broker.example:443", true, ""},
      {"tls://127.0.0.1:7000?ca=/etc/okapa/ca.pem&connect_ms=200", true, ""},
      {"tcp://127.0.0.1:7000?ca=/etc/okapa/ca.pem", false, "tls:// only"},
      {"tls://127.0.0.1:7000?ca=", false, "ca names no file"},
      {"tcp://broker.example:7000", false, "allow_remote=1"},
      {"tcp://127.0.0.1", false, "no port"},
      {"tcp://:7000", false, "no host"},
      {"tcp://127.0.0.1:0", false, "port"},
      {"tcp://127.0.0.1:70000", false, "port"},
      {"tcp://127.0.0.1:7000?timeout=5", false, "unknown setting 'timeout'"},
      {"tcp://127.0.0.1:7000?timeout_ms=12ms", false, "timeout_ms must be"},
      {"tcp://127.0.0.1:7000?connect_ms=-1", false, "connect_ms must be"},
      {"tcp://127.0.0.1:7000?heartbeat_ms=", false, "heartbeat_ms must be"},
      {"tcp://127.0.0.1:7000?allow_remote=yes", false, "allow_remote must be"},
      {"tcp://127.0.0.1:7000?connect_ms", false, "has no value"},
      {"tcp://[::1:7000", false, "not closed"},
      {"http://127.0.0.1:7000", false, "not a network channel"},
  };
  // Each case checks the returned flag and, for refusals, that the error names the expected piece.
  for (const Case& c : cases) {
    ChannelAddress address;
    std::string error;
    EXPECT_EQ(ParseChannelAddress(c.text, &address, &error), c.ok) << c.text << ": " << error;
    if (!c.ok) {
      EXPECT_NE(error.find(c.error_part), std::string::npos) << c.text << ": " << error;
    }
  }

  ChannelAddress address;
  std::string error;
  // With no settings the address takes its defaults: a 120000 ms call time-out, 5000 ms to
  // connect, a 1000 ms heartbeat, and no TLS.
  ASSERT_TRUE(ParseChannelAddress("tcp://localhost:7000", &address, &error));
  EXPECT_EQ(address.host, "localhost");
  EXPECT_EQ(address.port, 7000);
  EXPECT_EQ(address.timeout_ms, 120000u);
  EXPECT_EQ(address.connect_ms, 5000u);
  EXPECT_EQ(address.heartbeat_ms, 1000u);
  EXPECT_FALSE(address.tls);
  ASSERT_TRUE(ParseChannelAddress(
      "tcp://[::1]:7001?timeout_ms=500&connect_ms=200&heartbeat_ms=100&allow_remote=1", &address,
      &error));
  // The brackets around an IPv6 host are removed, leaving "::1".
  EXPECT_EQ(address.host, "::1");
  EXPECT_EQ(address.port, 7001);
  EXPECT_EQ(address.timeout_ms, 500u);
  EXPECT_EQ(address.connect_ms, 200u);
  EXPECT_EQ(address.heartbeat_ms, 100u);
  EXPECT_TRUE(address.allow_remote);

  // The tls scheme sets tls and keeps the ca path as given.
  ASSERT_TRUE(ParseChannelAddress("tls://localhost:7002?ca=/etc/okapa/ca.pem", &address, &error));
  EXPECT_TRUE(address.tls);
  EXPECT_EQ(address.ca_file, "/etc/okapa/ca.pem");

  // The factory passes the reason on; a CA file it cannot read fails before any connection.
  EXPECT_EQ(okapa::quorobj::OpenChannel("tcp://127.0.0.1:7000?x=1", &error), nullptr);
  EXPECT_NE(error.find("unknown setting 'x'"), std::string::npos) << error;
  // A path under a folder that is not created here, so the CA file cannot be read.
  const std::string missing =
      (std::filesystem::temp_directory_path() / "okapa-no-such-folder" / "ca.pem").string();
  EXPECT_EQ(okapa::quorobj::OpenChannel("tls://127.0.0.1:7000?ca=" + missing, &error), nullptr);
  EXPECT_NE(error.find("the CA file " + missing), std::string::npos) << error;
}

TEST(ReconnectBackoffTest, DoublesFrom50msToACapOf1sWithin20Percent) {
  std::vector<double> randoms = {0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.0, 0.999999, 0.5};
  size_t next = 0;
  ReconnectBackoff backoff([&] { return randoms.at(next++); });
  std::vector<long long> waits;
  for (int i = 0; i < 9; ++i) waits.push_back(backoff.Next().count());
  EXPECT_EQ(waits, (std::vector<long long>{50, 100, 200, 400, 800, 1000, 800, 1200, 1000}));
  backoff.Reset();
  randoms.push_back(0.0);
  // Reset goes back to the first step: 50 with the random 0.0 gives 40.
  EXPECT_EQ(backoff.Next().count(), 40);
}

// Completions of calls by name, in the order they came.
class Completions {
 public:
  // The callback records the name, whether the call was answered, the result and the arrival time
  // under the lock, then wakes WaitFor. It holds this, so the Completions must outlive every
  // channel that may still call it.
  Channel::CallDone For(const std::string& name) {
    return [this, name](bool answered, const std::string& result) {
      std::lock_guard<std::mutex> lock(mutex_);
      done_.push_back({name, answered, result, Clock::now()});
      changed_.notify_all();
    };
  }
  struct Done {
    std::string name;
    bool answered;
    std::string result;
    Clock::time_point when;
  };
  // Returns a copy of all completions so far, even when the bound runs out with fewer than count,
  // so callers check the size themselves.
  std::vector<Done> WaitFor(size_t count, std::chrono::milliseconds bound = kBound) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, bound, [&] { return done_.size() >= count; });
    return done_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Done> done_;
};

// Pushes as they came.
class Pushes {
 public:
  void Add(const Push& push) {
    std::lock_guard<std::mutex> lock(mutex_);
    pushes_.push_back(push);
    changed_.notify_all();
  }
  // Waits until a push matches; all pushes so far.
  bool WaitFor(const std::function<bool(const Push&)>& match) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Every wake-up rescans all pushes from the start, so a push that arrived before the wait
    // began also matches.
    return changed_.wait_for(lock, kBound, [&] {
      for (const Push& push : pushes_) {
        if (match(push)) return true;
      }
      return false;
    });
  }
  std::vector<Push> all() {
    std::lock_guard<std::mutex> lock(mutex_);
    return pushes_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Push> pushes_;
};

// EXPECT rather than ASSERT, since this helper returns a value. Callers ASSERT the channel is not
// null before using it.
std::shared_ptr<NetChannel> Open(const FakeGateway& gateway, const std::string& settings = "") {
  ChannelAddress address;
  std::string error;
  EXPECT_TRUE(ParseChannelAddress(gateway.Address(settings), &address, &error)) << error;
  std::shared_ptr<NetChannel> channel = NetChannel::Open(address, &error);
  EXPECT_NE(channel, nullptr) << error;
  return channel;
}

bool IsCall(const FakeGateway::Received& r, pr::CallOp op) {
  auto* call = std::get_if<pr::Call>(&r.frame.body);
  return call != nullptr && call->op == op;
}

TEST(NetChannelTest, OpenFailsFastWhenNothingListensAndAfterConnectMsWithoutHello) {
  uint16_t closed_port;
  {
    FakeGateway gone;
    closed_port = gone.port();
  }
  std::string error;
  Clock::time_point start = Clock::now();
  EXPECT_EQ(okapa::quorobj::OpenChannel(
                "tcp://127.0.0.1:" + std::to_string(closed_port) + "?connect_ms=5000", &error),
            nullptr);
  // A refused connection must come back well before connect_ms of 5000 runs out.
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
  // rfind from position 0 checks that the error begins with this text.
  EXPECT_EQ(error.rfind("cannot connect to 127.0.0.1:" + std::to_string(closed_port) + ": ", 0), 0u)
      << error;

  FakeGateway mute;
  // The gateway still accepts and reads, but never answers the hello, so the open waits out its
  // connect_ms of 300.
  mute.AnswerHello(false);
  start = Clock::now();
  EXPECT_EQ(okapa::quorobj::OpenChannel(mute.Address("connect_ms=300"), &error), nullptr);
  auto took = Clock::now() - start;
  EXPECT_GE(took, milliseconds(300));
  EXPECT_LT(took, std::chrono::seconds(3));
  EXPECT_NE(error.find("no hello answer"), std::string::npos) << error;
  // The hello the channel sent carries the default heartbeat of 1000 ms and a minimum version of
  // 1.
  EXPECT_TRUE(mute.WaitFor([](const FakeGateway::Received& r) {
    auto* hello = std::get_if<pr::Hello>(&r.frame.body);
    return hello != nullptr && hello->heartbeat_ms == 1000 && hello->min_version == 1;
  }));

  // A listener that takes the connection but never answers the TLS handshake.
  asio::io_context io;
  // The acceptor is never accepted on and io never runs, so nothing ever reads from or writes to
  // the connection.
  asio::ip::tcp::acceptor silent(io, {asio::ip::make_address("127.0.0.1"), 0});
  const std::string silent_port = std::to_string(silent.local_endpoint().port());
  start = Clock::now();
  EXPECT_EQ(
      okapa::quorobj::OpenChannel("tls://127.0.0.1:" + silent_port + "?connect_ms=300", &error),
      nullptr);
  took = Clock::now() - start;
  EXPECT_GE(took, milliseconds(300));
  EXPECT_LT(took, std::chrono::seconds(3));
  // The whole text is fixed: the address, then the reason with the connect_ms that ran out.
  EXPECT_EQ(error,
            "cannot connect to 127.0.0.1:" + silent_port + ": no TLS handshake within 300 ms");
}

TEST(NetChannelTest, CallsAreAnsweredByCookieInAnyOrder) {
  std::mutex mutex;
  std::vector<std::pair<uint32_t, std::string>> held;
  FakeGateway gateway;
  Completions completions;
  // Holds three requests, then answers them last first, each with its own request echoed.
  gateway.SetHandler([&](FakeGateway& g, const FakeGateway::Received& r) {
    auto* call = std::get_if<pr::Call>(&r.frame.body);
    if (call == nullptr || call->op != pr::CallOp::kRequest) return;
    std::lock_guard<std::mutex> lock(mutex);
    // Each request's cookie is kept with its answer, so the completion can name the call it
    // belongs to.
    held.emplace_back(r.frame.cookie, "answer to " + call->args.at(0));
    if (held.size() < 3) return;
    // The answers go out in reverse: c, then b, then a.
    for (auto it = held.rbegin(); it != held.rend(); ++it) g.Complete(it->first, {it->second});
  });
  auto channel = Open(gateway);
  ASSERT_NE(channel, nullptr);
  for (const char* name : {"a", "b", "c"}) {
    ASSERT_TRUE(channel->Call("OKAPA", name, completions.For(name)));
  }
  std::vector<Completions::Done> done = completions.WaitFor(3);
  ASSERT_EQ(done.size(), 3u);
  // Completion order follows the answers, not the calls, so the channel pairs answers with calls
  // by cookie.
  EXPECT_EQ(done[0].name, "c");
  EXPECT_EQ(done[2].name, "a");
  for (const auto& d : done) {
    EXPECT_TRUE(d.answered);
    EXPECT_EQ(d.result, "answer to " + d.name);
  }
  FakeGateway::Received call;
  ASSERT_TRUE(
      gateway.WaitFor([](const auto& r) { return IsCall(r, pr::CallOp::kRequest); }, &call));
  EXPECT_EQ(std::get<pr::Call>(call.frame.body).service, "OKAPA");
}

// Callers write their frames themselves while the socket is idle, and the io thread writes
// what a full socket left over: big requests from several threads at once make both happen,
// and a frame cut into by another would break the stream for every call.
TEST(NetChannelTest, FramesWrittenFromManyThreadsAtOnceNeverCross) {
  FakeGateway gateway;
  auto name_of = [](const std::string& document) {
    // The tag and the size together name each document, and the gateway echoes that name back as
    // the result.
    return document.substr(0, 8) + ":" + std::to_string(document.size());
  };
  gateway.SetHandler([&](FakeGateway& g, const FakeGateway::Received& r) {
    auto* call = std::get_if<pr::Call>(&r.frame.body);
    if (call != nullptr && call->op == pr::CallOp::kRequest) {
      g.Complete(r.frame.cookie, {name_of(call->args.at(0))});
    }
  });
  auto channel = Open(gateway);
  ASSERT_NE(channel, nullptr);
  constexpr int kThreads = 4;
  constexpr int kCalls = 24;
  Completions completions;
  std::vector<std::thread> callers;
  for (int t = 0; t < kThreads; ++t) {
    callers.emplace_back([&, t] {
      for (int i = 0; i < kCalls; ++i) {
        char tag[16];
        std::snprintf(tag, sizeof tag, "t%d-c%03d", t, i);
        // Every other request is far bigger than a socket's buffer.
        const size_t size = i % 2 == 0 ? 100 : (1 << 20) + 7 * i + t;
        const std::string document = tag + std::string(size, 'x');
        EXPECT_TRUE(channel->Call("OKAPA", document, completions.For(name_of(document))));
      }
    });
  }
  for (std::thread& caller : callers) caller.join();
  // The long bound leaves room for about 48 MiB of requests to go out and be answered.
  std::vector<Completions::Done> done =
      completions.WaitFor(kThreads * kCalls, std::chrono::seconds(60));
  ASSERT_EQ(done.size(), static_cast<size_t>(kThreads * kCalls));
  for (const auto& d : done) {
    EXPECT_TRUE(d.answered) << d.name;
    EXPECT_EQ(d.result, d.name);
  }
  // Still connected: a frame cut into by another would have broken the stream and ended the
  // connection.
  EXPECT_TRUE(channel->connected());
}

TEST(NetChannelTest, ServiceInitHandsTheCaOverAsAFileAndTheSynchronousCallsAreAnswered) {
  const std::string pem = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";
  FakeGateway gateway;
  gateway.SetHandler([&pem](FakeGateway& g, const FakeGateway::Received& r) {
    auto* call = std::get_if<pr::Call>(&r.frame.body);
    if (call == nullptr) return;
    switch (call->op) {
      case pr::CallOp::kServiceInit:
        // The completion has five values. The test reads the first as result, the third as config,
        // the fourth as web_host and the fifth as the CA's text.
        return g.Complete(r.frame.cookie, {"<Result/>", "1", "<Data/>", "127.0.0.1:8443", pem});
      case pr::CallOp::kStockQuota:
        return g.Complete(r.frame.cookie, {"quota of " + call->args[0] + "/" + call->args[1]});
      case pr::CallOp::kServerTime:
        return g.Complete(r.frame.cookie, {"1765000000"});
      default:
        return;
    }
  });
  auto channel = Open(gateway);
  ASSERT_NE(channel, nullptr);
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  okapa::quorobj::ServiceReply reply;
  // The reply arrives on another thread, so it is handed over under the mutex, and the wait below
  // is bounded.
  ASSERT_TRUE(channel->InitService("OKAPA", [&](const okapa::quorobj::ServiceReply& r) {
    std::lock_guard<std::mutex> lock(mutex);
    reply = r;
    done = true;
    cv.notify_all();
  }));
  {
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(cv.wait_for(lock, kBound, [&] { return done; }));
  }
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.result, "<Result/>");
  EXPECT_EQ(reply.config, "<Data/>");
  EXPECT_EQ(reply.web_host, "127.0.0.1:8443");
  // The CA text is written to a file, and reading it back must give the same bytes.
  ASSERT_FALSE(reply.test_ca_file.empty());
  {
    std::ifstream in(reply.test_ca_file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), pem);
  }
  // The synchronous calls block until their completion and return it: the quota's first value as
  // given, the server time as a number.
  EXPECT_EQ(channel->SingleStockQuota("OKAPA", "A1", "2330"), "quota of A1/2330");
  EXPECT_EQ(channel->ServerTime(), 1765000000);
  // The file is the channel's: it goes with it.
  channel.reset();
  // Destroying the channel removes the CA file.
  EXPECT_FALSE(std::filesystem::exists(reply.test_ca_file));
}

// Each way a connection ends fails the waiting call at once, though its time-out is a minute.
TEST(NetChannelTest, AWaitingCallFailsAtOnceWhenTheConnectionEnds) {
  struct Case {
    const char* name;
    std::function<void(FakeGateway&)> end;
  };
  const Case cases[] = {
      {"closed", [](FakeGateway& g) { g.Drop(); }},
      {"close frame",
       [](FakeGateway& g) {
         g.Send({0, pr::Close{pr::CloseCode::kAdmin, "bye"}});
       }},
      {"garbage", [](FakeGateway& g) { g.SendBytes(std::string("\0\0\0\0\x4d\0\0\0\0", 9)); }},
      {"a kind only clients send",
       [](FakeGateway& g) {
         // A hello is a kind only clients send, so the client refuses it from the gateway.
         g.Send({0, pr::Hello{}});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeGateway gateway;
    Completions completions;
    // A 60 s time-out, so a failure within 2 s can only come from the end of the connection.
    auto channel = Open(gateway, "timeout_ms=60000");
    ASSERT_NE(channel, nullptr);
    ASSERT_TRUE(channel->Call("OKAPA", "order", completions.For("order")));
    // Waiting until the request reaches the gateway makes sure the call is pending when the
    // connection ends.
    ASSERT_TRUE(gateway.WaitFor([](const auto& r) { return IsCall(r, pr::CallOp::kRequest); }));
    Clock::time_point start = Clock::now();
    c.end(gateway);
    std::vector<Completions::Done> done = completions.WaitFor(1, std::chrono::seconds(5));
    ASSERT_EQ(done.size(), 1u);
    EXPECT_FALSE(done[0].answered);
    EXPECT_EQ(done[0].result, "");
    EXPECT_LT(done[0].when - start, std::chrono::seconds(2));
  }
}

TEST(NetChannelTest, ACallWhileDisconnectedFailsAtOnceWithoutBeingSent) {
  FakeGateway gateway;
  Completions completions;
  auto channel = Open(gateway);
  ASSERT_NE(channel, nullptr);
  // Listening stops before the drop, so the reconnection the channel tries cannot succeed.
  gateway.StopListening();
  gateway.Drop();
  Clock::time_point start = Clock::now();
  // Polls for the disconnection for at most kBound.
  while (channel->connected() && Clock::now() - start < kBound) {
    std::this_thread::sleep_for(milliseconds(5));
  }
  ASSERT_FALSE(channel->connected());
  // The count before the call lets the check below look only at frames that arrive after it.
  size_t seen = gateway.ReceivedCount();
  start = Clock::now();
  // Call still returns true; the failure comes through the completion.
  ASSERT_TRUE(channel->Call("OKAPA", "order", completions.For("order")));
  std::vector<Completions::Done> done = completions.WaitFor(1, std::chrono::seconds(5));
  ASSERT_EQ(done.size(), 1u);
  EXPECT_FALSE(done[0].answered);
  EXPECT_LT(done[0].when - start, milliseconds(500));
  // The synchronous calls give their empty answer at once too, not after the call time-out.
  start = Clock::now();
  EXPECT_EQ(channel->ServerTime(), 0);
  EXPECT_EQ(channel->SingleStockQuota("OKAPA", "A1", "2330"), "");
  EXPECT_LT(Clock::now() - start, milliseconds(500));
  // No request reached the gateway after the call within 100 ms.
  EXPECT_FALSE(gateway.WaitFor([](const auto& r) { return IsCall(r, pr::CallOp::kRequest); },
                               nullptr, seen, milliseconds(100)));
}

TEST(NetChannelTest, ASilentServerIsLostWithinThreeHeartbeats) {
  FakeGateway gateway;
  Completions completions;
  auto channel = Open(gateway, "heartbeat_ms=100&timeout_ms=60000");
  ASSERT_NE(channel, nullptr);
  // Answered heartbeats keep a connection that carries nothing else alive.
  auto fifth_heartbeat = [count = 0](const FakeGateway::Received& r) mutable {
    return std::holds_alternative<pr::Heartbeat>(r.frame.body) && ++count == 5;
  };
  ASSERT_TRUE(gateway.WaitFor(fifth_heartbeat));
  EXPECT_TRUE(channel->connected());
  EXPECT_EQ(gateway.connections(), 1);

  // Unanswered heartbeats leave the gateway silent after its last write.
  gateway.AnswerHeartbeats(false);
  gateway.StopListening();  // no reconnection sends anything after the loss
  ASSERT_TRUE(channel->Call("OKAPA", "order", completions.For("order")));
  std::vector<Completions::Done> done = completions.WaitFor(1, std::chrono::seconds(5));
  ASSERT_EQ(done.size(), 1u);
  EXPECT_FALSE(done[0].answered);
  // Three intervals after the last frame the gateway sent, and not much later.
  auto silence = done[0].when - gateway.LastSent();
  EXPECT_GE(silence, milliseconds(300));
  EXPECT_LT(silence, milliseconds(1000));
  FakeGateway::Received close;
  ASSERT_TRUE(gateway.WaitFor(
      [](const auto& r) { return std::holds_alternative<pr::Close>(r.frame.body); }, &close));
  // Before letting go, the channel tells the server why, with kHeartbeatMissed.
  EXPECT_EQ(std::get<pr::Close>(close.frame.body).code, pr::CloseCode::kHeartbeatMissed);
}

TEST(NetChannelTest, TheCallTimeOutEndsACallAndItsLateAnswerIsDropped) {
  FakeGateway gateway;
  Completions completions;
  auto channel = Open(gateway, "timeout_ms=200");
  ASSERT_NE(channel, nullptr);
  Clock::time_point start = Clock::now();
  ASSERT_TRUE(channel->Call("OKAPA", "slow", completions.For("slow")));
  FakeGateway::Received call;
  ASSERT_TRUE(
      gateway.WaitFor([](const auto& r) { return IsCall(r, pr::CallOp::kRequest); }, &call));
  std::vector<Completions::Done> done = completions.WaitFor(1, std::chrono::seconds(5));
  ASSERT_EQ(done.size(), 1u);
  EXPECT_FALSE(done[0].answered);
  // The completion comes after timeout_ms of 200, and not long after.
  EXPECT_GE(done[0].when - start, milliseconds(200));
  EXPECT_LT(done[0].when - start, milliseconds(1500));
  // An answer with the expired call's cookie.
  gateway.Complete(call.frame.cookie, {"late"});
  // The connection stays and the next call is answered; the late answer reached nobody.
  gateway.SetHandler([](FakeGateway& g, const FakeGateway::Received& r) {
    if (IsCall(r, pr::CallOp::kRequest)) g.Complete(r.frame.cookie, {"on time"});
  });
  ASSERT_TRUE(channel->Call("OKAPA", "next", completions.For("next")));
  done = completions.WaitFor(2);
  ASSERT_EQ(done.size(), 2u);
  EXPECT_EQ(done[1].result, "on time");
  // One connection: the late answer did not end it.
  EXPECT_EQ(gateway.connections(), 1);
}

TEST(NetChannelTest, AtMost65535CallsWaitAndTheNextIsNotSent) {
  FakeGateway gateway;
  std::atomic<int> failed{0};
  Completions completions;
  // A long heartbeat: a slow machine working through 65,535 frames must not count as silence.
  auto channel = Open(gateway, "heartbeat_ms=60000");
  ASSERT_NE(channel, nullptr);
  // No handler is set, so none of these calls is answered and all stay pending.
  for (uint32_t i = 0; i < pr::kMaxPendingCalls; ++i) {
    channel->Call("OKAPA", "q", [&](bool answered, const std::string&) {
      if (!answered) ++failed;
    });
  }
  // Call returns true, but the call over the limit fails at once through its completion.
  ASSERT_TRUE(channel->Call("OKAPA", "one too many", completions.For("over")));
  std::vector<Completions::Done> done = completions.WaitFor(1, std::chrono::seconds(5));
  ASSERT_EQ(done.size(), 1u);
  EXPECT_FALSE(done[0].answered);
  // Refusing the extra call failed none of those already waiting.
  EXPECT_EQ(failed.load(), 0);
  EXPECT_TRUE(channel->connected());
  channel.reset();  // fails the waiting calls while failed still exists
  // The call over the limit never reached the gateway.
  EXPECT_FALSE(gateway.WaitFor(
      [](const auto& r) {
        auto* call = std::get_if<pr::Call>(&r.frame.body);
        return call != nullptr && call->args.at(0) == "one too many";
      },
      nullptr, 0, milliseconds(500)));
}

// A gateway that plays a broker with one session key and one group, and remembers what the
// client asked on each connection.
class BrokerScript {
 public:
  explicit BrokerScript(FakeGateway& gateway, bool accept_resume = true) {
    gateway.SetHandler([this, accept_resume](FakeGateway& g, const FakeGateway::Received& r) {
      uint32_t cookie = r.frame.cookie;
      if (auto* call = std::get_if<pr::Call>(&r.frame.body)) {
        switch (call->op) {
          case pr::CallOp::kServiceInit:
            return g.Complete(cookie, {"<Result/>", "1", "<Data/>", "127.0.0.1:1", ""});
          case pr::CallOp::kRequest:
            // The login answer carries the session key. The resume on the next connection sends it
            // back.
            return g.Complete(cookie, {"<Info><SessionKey>K-17</SessionKey></Info>"});
          case pr::CallOp::kResume:
            if (!accept_resume) {
              // A refused resume answers with kRefused and a reason.
              return g.Complete(cookie, {"unknown session key"}, pr::CallStatus::kRefused);
            }
            return g.Complete(cookie, {"U1"});
          default:
            return;
        }
      }
      if (auto* join = std::get_if<pr::Join>(&r.frame.body)) {
        // The second connection replays 7 again. The client joined after 7, so that copy must be
        // dropped as already seen.
        if (r.connection == 1) {
          // From now on: the group's last is 5; two live pushes follow.
          g.Send({cookie, pr::Joined{true, 5, ""}});
          g.Send(PushOf(join->msg_id, join->group, 6));
          g.Send(PushOf(join->msg_id, join->group, 7));
        } else {
          // The replay runs to 9 and brings 7 again; 10 is live.
          g.Send({cookie, pr::Joined{true, 9, ""}});
          for (uint64_t seq : {7, 8, 9, 10}) g.Send(PushOf(join->msg_id, join->group, seq));
        }
      }
    });
  }
  // An order-change push whose order number is N followed by the sequence, so tests can read the
  // sequence back from order_no.
  static pr::Frame PushOf(const std::string& msg_id, const std::string& group, uint64_t seq) {
    return {0,
            pr::PushFrame{msg_id,
                          group,
                          seq,
                          pr::PushKind::kOrderChange,
                          {"OKAPA", "1", "A1", "1", "2330", "", "N" + std::to_string(seq), "3"}}};
  }
};

bool IsOrder(const Push& push, const std::string& order_no) {
  return push.kind == Push::Kind::kOrderChange && push.order_no == order_no;
}

std::vector<std::string> OrderNumbers(const std::vector<Push>& pushes) {
  std::vector<std::string> numbers;
  for (const Push& push : pushes) {
    if (push.kind == Push::Kind::kOrderChange) numbers.push_back(push.order_no);
  }
  return numbers;
}

std::vector<int32_t> Statuses(const std::vector<Push>& pushes) {
  std::vector<int32_t> statuses;
  for (const Push& push : pushes) {
    if (push.kind == Push::Kind::kServerStatus) statuses.push_back(push.number);
  }
  return statuses;
}

// Logs in, connects a message server and joins its group over the first connection.
void StartSession(NetChannel& channel, Pushes& pushes) {
  // The callbacks capture these locals by reference; all their waits end before the function
  // returns.
  Completions completions;
  std::atomic<bool> inited{false};
  channel.SetPushHandler([&pushes](const Push& push) { pushes.Add(push); });
  ASSERT_TRUE(channel.InitService(
      "OKAPA", [&](const okapa::quorobj::ServiceReply& reply) { inited = reply.ok; }));
  ASSERT_TRUE(channel.Call(
      "OKAPA", "<Request Cmd='1' SubCmd='3'><Parameters><P1>U1</P1></Parameters></Request>",
      completions.For("login")));
  ASSERT_EQ(completions.WaitFor(1).size(), 1u);
  // The service-init call went out before the login and the gateway answers frames in arrival
  // order, so its reply is expected to be handled by the time the login completes.
  ASSERT_TRUE(inited);
  MsgServer server;
  server.msg_id = "M1";
  server.service = "OKAPA";
  ASSERT_TRUE(channel.MsgConnect(server));
  ASSERT_TRUE(channel.MsgJoin("M1", "G1"));
  // Waiting for N7 means both live pushes of the first connection have arrived, so the last
  // sequence seen is 7.
  ASSERT_TRUE(pushes.WaitFor([](const Push& p) { return IsOrder(p, "N7"); }));
}

TEST(NetChannelTest, AReconnectionResumesTheSessionRejoinsWithReplayAndDropsWhatWasSeen) {
  FakeGateway gateway;
  BrokerScript script(gateway);
  Pushes pushes;
  auto channel = Open(gateway, "heartbeat_ms=100");
  ASSERT_NE(channel, nullptr);
  StartSession(*channel, pushes);
  // The channel reconnects on its own after the drop.
  gateway.Drop();

  ASSERT_TRUE(pushes.WaitFor([](const Push& p) { return IsOrder(p, "N10"); }));
  // A server-status push for the message server M1, with number 100.
  ASSERT_TRUE(pushes.WaitFor([](const Push& p) {
    return p.kind == Push::Kind::kServerStatus && p.number == 100 && p.msg_ids == "M1";
  }));
  std::vector<Push> all = pushes.all();
  // N7 appears once: the replayed copy is dropped, and 8 to 10 are delivered.
  EXPECT_EQ(OrderNumbers(all), (std::vector<std::string>{"N6", "N7", "N8", "N9", "N10"}));
  // The server-status pushes arrive in this order across the drop and the reconnection.
  EXPECT_EQ(Statuses(all), (std::vector<int32_t>{100, 200, 100}));
  for (const Push& push : all) {
    if (push.kind != Push::Kind::kOrderChange) continue;
    EXPECT_EQ(push.service, "OKAPA");
    EXPECT_EQ(push.aid, "A1");
    EXPECT_EQ(push.comm_id1, "2330");
    EXPECT_EQ(push.action_flag, 3);
  }

  // The second connection: hello, the service again, the session by its key, the group
  // with replay after the last push seen.
  FakeGateway::Received resume;
  ASSERT_TRUE(gateway.WaitFor(
      [](const auto& r) { return r.connection == 2 && IsCall(r, pr::CallOp::kResume); }, &resume));
  // The resume sends the session key from the login answer, K-17, as its only argument.
  EXPECT_EQ(std::get<pr::Call>(resume.frame.body).args, std::vector<std::string>{"K-17"});
  EXPECT_TRUE(gateway.WaitFor(
      [](const auto& r) { return r.connection == 2 && IsCall(r, pr::CallOp::kServiceInit); }));
  FakeGateway::Received join;
  ASSERT_TRUE(gateway.WaitFor(
      [](const auto& r) {
        return r.connection == 2 && std::holds_alternative<pr::Join>(r.frame.body);
      },
      &join));
  const pr::Join& rejoin = std::get<pr::Join>(join.frame.body);
  EXPECT_TRUE(rejoin.replay);
  // The rejoin asks for replay after 7, the last push delivered before the drop.
  EXPECT_EQ(rejoin.after_sequence, 7u);
  EXPECT_EQ(rejoin.msg_id, "M1");
  EXPECT_EQ(rejoin.group, "G1");
  FakeGateway::Received first_join;
  // Searching from the first frame finds the join of the first connection, which asked for no
  // replay.
  ASSERT_TRUE(gateway.WaitFor(
      [](const auto& r) { return std::holds_alternative<pr::Join>(r.frame.body); }, &first_join));
  EXPECT_FALSE(std::get<pr::Join>(first_join.frame.body).replay);
  EXPECT_TRUE(channel->connected());
}

TEST(NetChannelTest, ARefusedResumeLeavesTheMessageServersDisconnected) {
  FakeGateway gateway;
  BrokerScript script(gateway, false);
  Pushes pushes;
  Completions completions;
  auto channel = Open(gateway, "heartbeat_ms=100");
  ASSERT_NE(channel, nullptr);
  StartSession(*channel, pushes);
  gateway.Drop();
  ASSERT_TRUE(gateway.WaitFor(
      [](const auto& r) { return r.connection == 2 && IsCall(r, pr::CallOp::kResume); }));
  // Once the refusal is in, a call goes out again, though the servers stay disconnected and
  // their group is not joined.
  Clock::time_point start = Clock::now();
  // After the refused resume the channel still reports connected, within kBound.
  while (!channel->connected() && Clock::now() - start < kBound) {
    std::this_thread::sleep_for(milliseconds(5));
  }
  ASSERT_TRUE(channel->connected());
  ASSERT_TRUE(channel->Call("OKAPA", "<Query/>", completions.For("query")));
  ASSERT_EQ(completions.WaitFor(1).size(), 1u);
  // No third status push: the message server is not reported again after the refused resume.
  EXPECT_EQ(Statuses(pushes.all()), (std::vector<int32_t>{100, 200}));
  // No join goes out on the second connection within 200 ms.
  EXPECT_FALSE(gateway.WaitFor(
      [](const auto& r) {
        return r.connection == 2 && std::holds_alternative<pr::Join>(r.frame.body);
      },
      nullptr, 0, milliseconds(200)));
}

TEST(NetChannelTest, ALeftGroupIsToldToTheServerAndItsLatePushesAreDropped) {
  FakeGateway gateway;
  gateway.SetHandler([](FakeGateway& g, const FakeGateway::Received& r) {
    if (std::holds_alternative<pr::Join>(r.frame.body)) {
      // Joined with 0 as the group's last sequence, so a push of sequence 1 follows in order.
      g.Send({r.frame.cookie, pr::Joined{true, 0, ""}});
    }
    if (std::holds_alternative<pr::Leave>(r.frame.body)) {
      // A push already on its way when the leave came, then one of the group still joined.
      g.Send(BrokerScript::PushOf("M1", "LEFT", 1));
      g.Send(BrokerScript::PushOf("M1", "KEPT", 1));
    }
  });
  Pushes pushes;
  auto channel = Open(gateway);
  ASSERT_NE(channel, nullptr);
  channel->SetPushHandler([&pushes](const Push& push) { pushes.Add(push); });
  ASSERT_TRUE(channel->MsgJoin("M1", "LEFT"));
  ASSERT_TRUE(channel->MsgJoin("M1", "KEPT"));
  // Waiting until the KEPT join has reached the gateway means both joins were sent before the
  // leave.
  ASSERT_TRUE(gateway.WaitFor([](const auto& r) {
    auto* join = std::get_if<pr::Join>(&r.frame.body);
    return join != nullptr && join->group == "KEPT" && !join->replay;
  }));
  ASSERT_TRUE(channel->MsgLeave("M1", "LEFT"));
  FakeGateway::Received leave;
  ASSERT_TRUE(gateway.WaitFor(
      [](const auto& r) { return std::holds_alternative<pr::Leave>(r.frame.body); }, &leave));
  EXPECT_EQ(std::get<pr::Leave>(leave.frame.body).group, "LEFT");
  ASSERT_TRUE(pushes.WaitFor([](const Push& p) { return p.group == "KEPT"; }));
  std::vector<Push> all = pushes.all();
  // Only the KEPT push is delivered. The LEFT push, sent after the leave, is dropped.
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].group, "KEPT");
  EXPECT_EQ(all[0].msg_id, "M1");
}

TEST(NetChannelTest, APushThatSkipsASequenceIsAViolation) {
  FakeGateway gateway;
  gateway.SetHandler([](FakeGateway& g, const FakeGateway::Received& r) {
    // Only on the first connection, so the second gets a join request but no answer and no pushes.
    if (std::holds_alternative<pr::Join>(r.frame.body) && r.connection == 1) {
      g.Send({r.frame.cookie, pr::Joined{true, 0, ""}});
      g.Send(BrokerScript::PushOf("M1", "G1", 1));
      g.Send(BrokerScript::PushOf("M1", "G1", 3));
    }
  });
  Pushes pushes;
  auto channel = Open(gateway);
  ASSERT_NE(channel, nullptr);
  channel->SetPushHandler([&pushes](const Push& push) { pushes.Add(push); });
  ASSERT_TRUE(channel->MsgJoin("M1", "G1"));
  FakeGateway::Received close;
  ASSERT_TRUE(gateway.WaitFor(
      [](const auto& r) { return std::holds_alternative<pr::Close>(r.frame.body); }, &close));
  // The gap from 1 to 3 makes the client close with kViolation.
  EXPECT_EQ(std::get<pr::Close>(close.frame.body).code, pr::CloseCode::kViolation);
  // Reconnected, the group is asked again from the last push delivered.
  FakeGateway::Received join;
  ASSERT_TRUE(gateway.WaitFor(
      [](const auto& r) {
        return r.connection == 2 && std::holds_alternative<pr::Join>(r.frame.body);
      },
      &join));
  // The rejoin asks after 1, the last push delivered. The push of sequence 3 was never passed on.
  EXPECT_EQ(std::get<pr::Join>(join.frame.body).after_sequence, 1u);
  EXPECT_EQ(OrderNumbers(pushes.all()), std::vector<std::string>{"N1"});
}

}  // namespace
