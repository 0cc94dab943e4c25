// The network's cost of a call: the same stock order through the exports over tcp:// to a
// server in this process and over the embedded simulator, beside a bare ping-pong of the
// call's two frames between two sockets on the same loopback.
//
// What the network adds is the tcp:// call less the embedded call; its floor is the bare
// ping-pong's round trip, the least any transport pays to carry those bytes there and back.
// The ratio is (tcp:// call - embedded call) / ping-pong round trip, each the median of its
// calls, taken in turns (a shared machine's load shows in the slow calls, not in the median).
// Both calls pay the library's and the engine's work alike, so the difference is what the
// channel, the server's threads and the sockets cost. The ping-pong's frames are the order's request and
// answer documents framed as the channel frames them, so both sides carry the same bytes.

#include <asio/connect.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <benchmark/benchmark.h>

#include <algorithm>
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

// Appends the times of calls orders placed through the exports on channel, after a warm-up, to
// *seconds; false when the library did not start or an order failed.
bool TimeOrders(const std::string& channel, long calls, std::vector<double>* seconds) {
  okapa_bench::OrderSession session(channel);
  if (!session.started()) return false;
  std::string answer;
  for (int i = 0; i < 20; ++i) {
    if (!okapa_bench::PlaceOrder(answer)) return false;
  }
  for (long i = 0; i < calls; ++i) {
    const Clock::time_point start = Clock::now();
    if (!okapa_bench::PlaceOrder(answer)) return false;
    seconds->push_back(SecondsSince(start));
  }
  return true;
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

// The bare ping-pong: two connected sockets on the loopback, and a peer thread that answers
// each call frame with the completion frame.
class PingPong {
 public:
  PingPong() : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)),
               caller_(io_), answerer_(io_) {
    ok_ = OrderFrames(&call_bytes_, &completion_bytes_);
    caller_.connect(acceptor_.local_endpoint());
    acceptor_.accept(answerer_);
    caller_.set_option(tcp::no_delay(true));
    answerer_.set_option(tcp::no_delay(true));
    peer_ = std::thread([this] { Answer(); });
  }
  ~PingPong() {
    std::error_code ignored;
    caller_.shutdown(tcp::socket::shutdown_both, ignored);
    peer_.join();
  }
  PingPong(const PingPong&) = delete;
  PingPong& operator=(const PingPong&) = delete;

  // Appends the times of round_trips round trips, after a warm-up, to *seconds; false when
  // one failed.
  bool Time(long round_trips, std::vector<double>* seconds) {
    std::string header(kHeaderBytes, '\0'), rest(completion_bytes_.size() - kHeaderBytes, '\0');
    for (long i = 0; ok_ && i < round_trips + 20; ++i) {
      const Clock::time_point start = Clock::now();
      std::error_code error;
      asio::write(caller_, asio::buffer(call_bytes_), error);
      ok_ = !error && ReadFrame(caller_, header) && ReadFrame(caller_, rest);
      if (ok_ && i >= 20) seconds->push_back(SecondsSince(start));
    }
    return ok_;
  }

 private:
  // Reads the header, then the rest the header's length names, as a server must.
  void Answer() {
    std::string header(kHeaderBytes, '\0'), rest(call_bytes_.size() - kHeaderBytes, '\0');
    while (ReadFrame(answerer_, header) && ReadFrame(answerer_, rest)) {
      std::error_code error;
      asio::write(answerer_, asio::buffer(completion_bytes_), error);
      if (error) return;
    }
  }

  asio::io_context io_;
  tcp::acceptor acceptor_;
  tcp::socket caller_, answerer_;
  std::string call_bytes_, completion_bytes_;
  bool ok_ = false;
  std::thread peer_;
};

// The three are measured in turns, a batch of each per round, so that load from elsewhere on a
// shared machine falls on all three alike.
void NetCall(benchmark::State& state) {
  const int rounds = okapa_bench::Quick() ? 1 : 10;
  const long calls = okapa_bench::Scaled(2000) / rounds;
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
    PingPong ping_pong;
    std::vector<double> embedded, network, bare;
    for (int round = 0; round < rounds; ++round) {
      if (!TimeOrders(std::string("sim:") + okapa_bench::kOrderFixture, calls, &embedded) ||
          !TimeOrders("tcp://" + server.listen_address(), calls, &network) ||
          !ping_pong.Time(calls, &bare)) {
        return state.SkipWithError("an order or a round trip failed");
      }
    }
    const double tcp_call = MedianMicros(network);
    const double sim_call = MedianMicros(embedded);
    state.counters["shown_tcp"] = tcp_call;
    state.counters["shown_sim"] = sim_call;
    state.counters["value"] = tcp_call - sim_call;
    state.counters["floor"] = MedianMicros(bare);
  }
}

const bool kRegistered = [] {
  benchmark::RegisterBenchmark("net/call", NetCall)->Iterations(1)->UseRealTime();
  return true;
}();

}  // namespace
