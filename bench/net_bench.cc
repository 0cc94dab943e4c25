// The network's cost of a call: the same stock order through the exports over tcp:// to a
// server in this process and over the embedded simulator, beside a bare ping-pong of the
// call's two frames between two sockets on the same loopback.
//
// What the network adds is the tcp:// call less the embedded call; its floor is the bare
// ping-pong's round trip, the least any transport pays to carry those bytes there and back.
// The ratio is (tcp:// call - embedded call) / ping-pong round trip, each the median of its
// calls (a shared machine's load shows in the slow calls, not in the median). Both calls pay
// the library's and the engine's work alike, so the difference is what the channel, the
// server's threads and the sockets cost. The ping-pong's frames are the order's request and
// answer documents framed as the channel frames them, so both sides carry the same bytes.

#include <asio/connect.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "bench/order_documents.h"
#include "protocol/frame.h"
#include "sim_server.h"

namespace {

namespace protocol = okapa::protocol;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr char kService[] = "OKAPA";  // the library's service name
constexpr size_t kHeaderBytes = 9;    // length, kind, cookie

// The median of the times, in microseconds; 0 when there are none.
double MedianMicros(std::vector<double> seconds) {
  if (seconds.empty()) return 0;
  auto middle = seconds.begin() + seconds.size() / 2;
  std::nth_element(seconds.begin(), middle, seconds.end());
  return *middle * 1e6;
}

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The times of calls orders placed through the exports on channel, after a warm-up; empty
// when the library did not start or an order failed.
std::vector<double> TimeOrders(const std::string& channel, long calls) {
  okapa_bench::OrderSession session(channel);
  std::vector<double> seconds;
  if (!session.started()) return seconds;
  std::string answer;
  for (int i = 0; i < 20; ++i) {
    if (!okapa_bench::PlaceOrder(answer)) return seconds;
  }
  seconds.reserve(calls);
  for (long i = 0; i < calls; ++i) {
    const Clock::time_point start = Clock::now();
    if (!okapa_bench::PlaceOrder(answer)) return {};
    seconds.push_back(SecondsSince(start));
  }
  return seconds;
}

// The order's call and completion frames, as the channel and the server encode them.
bool OrderFrames(std::string* call_bytes, std::string* completion_bytes) {
  okapa_bench::OrderDocuments docs;
  const std::string request = docs.OrderRequest();
  protocol::Call call;
  call.op = protocol::CallOp::kRequest;
  call.service = kService;
  call.args = {request};
  protocol::Completion completion;
  completion.values = {docs.Answer(request)};
  return protocol::EncodeFrame(protocol::Frame{1, call}, call_bytes, nullptr) &&
         protocol::EncodeFrame(protocol::Frame{1, completion}, completion_bytes, nullptr);
}

// Reads one frame whose size is known; false when the peer went away.
bool ReadFrame(tcp::socket& socket, std::string& buffer) {
  std::error_code error;
  asio::read(socket, asio::buffer(buffer), error);
  return !error;
}

// The bare ping-pong: a peer thread that answers each call frame with the completion frame,
// and the caller's times of each round trip.
std::vector<double> TimePingPong(long round_trips) {
  std::string call_bytes, completion_bytes;
  if (!OrderFrames(&call_bytes, &completion_bytes)) return {};
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  tcp::socket caller(io);
  caller.connect(acceptor.local_endpoint());
  tcp::socket answerer = acceptor.accept();
  caller.set_option(tcp::no_delay(true));
  answerer.set_option(tcp::no_delay(true));

  std::thread peer([&] {
    // Reads the header, then the rest the header's length names, as a server must.
    std::string header(kHeaderBytes, '\0'), rest(call_bytes.size() - kHeaderBytes, '\0');
    while (ReadFrame(answerer, header) && ReadFrame(answerer, rest)) {
      std::error_code error;
      asio::write(answerer, asio::buffer(completion_bytes), error);
      if (error) break;
    }
  });
  std::vector<double> seconds;
  seconds.reserve(round_trips);
  std::string header(kHeaderBytes, '\0'), rest(completion_bytes.size() - kHeaderBytes, '\0');
  for (long i = 0; i < round_trips + 20; ++i) {
    const Clock::time_point start = Clock::now();
    std::error_code error;
    asio::write(caller, asio::buffer(call_bytes), error);
    if (error || !ReadFrame(caller, header) || !ReadFrame(caller, rest)) {
      seconds.clear();
      break;
    }
    if (i >= 20) seconds.push_back(SecondsSince(start));
  }
  std::error_code ignored;
  caller.shutdown(tcp::socket::shutdown_both, ignored);
  caller.close(ignored);
  peer.join();
  return seconds;
}

void NetCall(benchmark::State& state) {
  const long calls = okapa_bench::Scaled(2000);
  for (auto _ : state) {
    okapa::sim::Fixture fixture;
    std::string error;
    if (!okapa::simserver::LoadServerFixture(okapa_bench::kOrderFixture, &fixture, &error)) {
      return state.SkipWithError(("fixture: " + error).c_str());
    }
    okapa::simserver::SimServer server(std::move(fixture));
    if (!server.Start(okapa::simserver::ServerOptions{}, &error)) {
      return state.SkipWithError(("server: " + error).c_str());
    }
    const std::vector<double> embedded =
        TimeOrders(std::string("sim:") + okapa_bench::kOrderFixture, calls);
    const std::vector<double> network = TimeOrders("tcp://" + server.listen_address(), calls);
    server.Stop();
    const std::vector<double> ping_pong = TimePingPong(calls);
    if (embedded.empty() || network.empty() || ping_pong.empty()) {
      return state.SkipWithError("an order or a round trip failed");
    }
    const double tcp_call = MedianMicros(network);
    const double sim_call = MedianMicros(embedded);
    state.counters["shown_tcp"] = tcp_call;
    state.counters["shown_sim"] = sim_call;
    state.counters["value"] = tcp_call - sim_call;
    state.counters["floor"] = MedianMicros(ping_pong);
  }
}

const bool kRegistered = [] {
  benchmark::RegisterBenchmark("net/call", NetCall)->Iterations(1)->UseRealTime();
  return true;
}();

}  // namespace
