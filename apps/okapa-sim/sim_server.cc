/*
 * Builds and runs the simulated broker as a server. The constructor wires its parts together in
 * member order: the engine, a push journal (kept in the state's journal when a state is given, in
 * memory otherwise), the fanout that publishes through that journal, the thread sets and the
 * gateway. Start restores the state and then prepares TLS and the groups. It routes the engine's
 * pushes to the fanout and opens the web and client listeners, and only then starts the threads.
 * Stop winds all of this down again and reports any state write that was lost.
 */
#include "sim_server.h"

#include <set>
#include <utility>

#include "platform/socket.h"
#include "server_log.h"
#include "sim/result_text.h"
#include "stored_push_journal.h"

namespace okapa::simserver {

// An empty path parses the built-in fixture text; any other path is read as a file. Either way a
// failure leaves its reason in *error.
bool LoadServerFixture(const std::string& path, sim::Fixture* fixture, std::string* error) {
  if (path.empty()) return sim::ParseFixture(sim::BuiltinFixtureText(), fixture, error);
  return sim::LoadFixtureFile(path, fixture, error);
}

namespace {

// Called from the constructor's initializer list with state_.get(). This works only because state_
// is declared before journal_, and fanout_ comes after journal_ for the same reason.
std::unique_ptr<PushJournal> MakeJournal(sim::state::ServerState* state) {
  if (state) return std::make_unique<StoredPushJournal>(state->journal());
  return std::make_unique<MemoryPushJournal>();
}

}  // namespace

// services_ keeps only admin_'s address here, so that address may be taken before admin_ itself is
// constructed further down.
SimServer::SimServer(sim::Fixture fixture, std::unique_ptr<sim::state::ServerState> state)
    : engine_(std::move(fixture)),
      state_(std::move(state)),
      journal_(MakeJournal(state_.get())),
      fanout_(*journal_),
      socket_threads_(kSocketThreads),
      work_(asio::make_work_guard(io_)),
      workers_(kWorkerThreads),
      admin_token_(NewAdminToken()),
      desk_(engine_, io_, faults_),
      services_{desk_,       fanout_,
                workers_,    engine_.fixture(),
                "okapa-sim", std::chrono::milliseconds(5000),
                faults_,     &admin_},
      gateway_(io_, socket_threads_, services_),
      admin_(faults_, gateway_, engine_, admin_token_) {}

SimServer::~SimServer() { Stop(); }

// The set makes Connect run once per MsgID even when several accounts share it, while Join runs
// for every account. An account with an empty group joins under its own id. Example: accounts a1
// (group empty) and a2 (group g) on MsgID M give Connect(M), Join(M, a1) and Join(M, g). Accounts
// without a MsgID are skipped.
void SimServer::JoinEveryGroup() {
  std::set<std::string> servers;
  for (const sim::User& user : engine_.fixture().users) {
    for (const sim::Account& account : user.accounts) {
      if (account.msg.id.empty()) continue;
      if (servers.insert(account.msg.id).second) engine_.messages().Connect(account.msg.id);
      engine_.messages().Join(account.msg.id,
                              account.msg.group.empty() ? account.id : account.msg.group);
    }
  }
}

bool SimServer::StartWebServices(const HostPort& address, std::string* error) {
  asio::ip::tcp::endpoint endpoint;
  if (!ResolveEndpoint(io_, address, &endpoint, error)) return false;
  asio::ip::tcp::acceptor acceptor(io_);
  if (!OpenAcceptor(&acceptor, endpoint, error)) return false;
  std::error_code code;
  // The web server waits for its clients itself: it takes the socket over, non-blocking.
  acceptor.non_blocking(true, code);
  const asio::ip::tcp::endpoint bound = acceptor.local_endpoint(code);
  // After release the acceptor no longer closes the native socket when it goes out of scope; the
  // TcpListener below takes it over.
  const auto native = acceptor.release(code);
  if (code) {
    *error = "cannot hand the web services' socket over: " + code.message();
    return false;
  }
  const std::string host = EndpointText(bound);
  engine_.web().UseListener(std::make_unique<platform::TcpListener>(native, bound.port()),
                            host.substr(0, host.rfind(':')));
  if (!engine_.StartWebServices(error)) return false;
  // A fixture may leave the web services off; that is logged, not treated as a failure.
  if (!engine_.web().started()) LogLine("the fixture turns the web services off");
  return true;
}

bool SimServer::Start(const ServerOptions& options, std::string* error) {
  // The book, the keys and the clock come back before anything can reach the engine.
  if (state_ && !state_->Attach(engine_, error)) return false;
  // This runs after Attach, so Now() is the clock the state left. It is logged when the fixture
  // fixes a time that differs from it.
  int64_t fixed = 0;
  const std::string& fixed_time = engine_.fixture().service.fixed_time;
  if (!fixed_time.empty() && sim::ParseServerTimeText(fixed_time, &fixed) &&
      engine_.Now() != fixed) {
    LogLine("the clock goes on from " + sim::FormatServerTime(engine_.Now()) +
            ", where the state left it");
  }
  if (!options.tls_cert.empty()) {
    platform::Status status;
    // tls_ owns the context and services_.tls only points to it, so it lives as long as the
    // server.
    tls_ = platform::TlsServerContext::Create(options.tls_cert, options.tls_key, &status);
    if (!tls_) {
      *error = "--tls: " + status.what();
      return false;
    }
    services_.tls = tls_.get();
  }
  // The constructor cannot fail, so an empty token from NewAdminToken is turned into an error
  // here.
  if (admin_token_.empty()) {
    *error = "no random bytes for the admin line's token";
    return false;
  }
  JoinEveryGroup();
  // The sink is set before any listener opens, so no client call can reach the engine while its
  // pushes still go nowhere.
  engine_.SetPushSink([this](const std::vector<sim::SimPush>& pushes) { fanout_.Publish(pushes); });
  if (!StartWebServices(options.web, error)) return false;
  if (!gateway_.Listen(options.listen, error)) return false;
  socket_threads_.Start();
  // work_ keeps io_.run() from returning while io_ has nothing to do.
  io_thread_ = std::thread([this] { io_.run(); });
  started_ = true;
  return true;
}

void SimServer::Stop() {
  // Start may fail after setting the push sink, and that sink captures this, so it is cleared even
  // when the server never started.
  if (!started_) {
    engine_.SetPushSink(nullptr);
    return;
  }
  // Cleared first so that a second Stop, including the one from the destructor, returns early.
  started_ = false;
  if (!gateway_.Stop(kStopBound)) LogLine("some connections did not take their close in time");
  // The sink is dropped only after the connections are closed, so pushes made during their close
  // still reach the fanout.
  engine_.SetPushSink(nullptr);
  socket_threads_.Stop();
  work_.reset();
  io_.stop();
  if (io_thread_.joinable()) io_thread_.join();
  // Waits until the worker pool's already-queued engine calls have finished.
  workers_.join();
  engine_.web().Stop();
  // The write error is read before Detach so that a lost change is reported.
  if (state_) {
    const std::string lost = state_->write_error();
    if (!lost.empty()) LogLine("a change was not written to the state and is lost: " + lost);
    state_->Detach();
  }
}

}  // namespace okapa::simserver
