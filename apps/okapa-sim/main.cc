// okapa-sim: the simulated broker as a server. Parses its options, starts, says where it
// listens, leaves its admin token where the operator finds it, waits for SIGTERM or SIGINT,
// and stops. "okapa-sim ctl ..." is a client of a running server's admin line instead, and
// "okapa-sim make-cert DIR" writes a test CA and a certificate for --tls.

#include <csignal>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "admin_client.h"
#include "make_cert.h"
#include "server_log.h"
#include "server_options.h"
#include "sim_server.h"

namespace {

using okapa::simserver::ParseOutcome;

constexpr int kExitBadUsage = 2;
constexpr int kExitCannotStart = 1;

// Blocks the stop signals in every thread (the server's threads inherit the mask), so that
// only sigwait below receives them.
sigset_t BlockStopSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  return signals;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && args[0] == "ctl") {
    return okapa::simserver::RunCtl(std::vector<std::string>(args.begin() + 1, args.end()));
  }
  if (!args.empty() && args[0] == "make-cert") {
    return okapa::simserver::RunMakeCert(std::vector<std::string>(args.begin() + 1, args.end()));
  }
  okapa::simserver::ServerOptions options;
  std::string error;
  switch (okapa::simserver::ParseServerOptions(args, &options, &error)) {
    case ParseOutcome::kHelp:
      std::fputs(okapa::simserver::ServerUsage(), stdout);
      return 0;
    case ParseOutcome::kError:
      std::fprintf(stderr, "okapa-sim: %s\n%s", error.c_str(), okapa::simserver::ServerUsage());
      return kExitBadUsage;
    case ParseOutcome::kRun:
      break;
  }
  okapa::sim::Fixture fixture;
  if (!okapa::simserver::LoadServerFixture(options.fixture_file, &fixture, &error)) {
    std::fprintf(stderr, "okapa-sim: cannot read the fixture: %s\n", error.c_str());
    return kExitBadUsage;
  }
  // A client that hangs up while its https reply is written must cost that connection only:
  // the TLS layer writes to its socket without asking the kernel to spare the signal.
  std::signal(SIGPIPE, SIG_IGN);
  const sigset_t signals = BlockStopSignals();
  std::unique_ptr<okapa::sim::state::ServerState> state;
  if (!options.state_dir.empty()) {
    state = okapa::sim::state::ServerState::Open(options.state_dir, &error);
    if (!state) {
      std::fprintf(stderr, "okapa-sim: cannot use the state folder: %s\n", error.c_str());
      return kExitCannotStart;
    }
  }
  okapa::simserver::SimServer server(std::move(fixture), std::move(state));
  if (!server.Start(options, &error)) {
    std::fprintf(stderr, "okapa-sim: cannot start: %s\n", error.c_str());
    return kExitCannotStart;
  }
  if (!options.state_dir.empty()) {
    if (!okapa::simserver::WriteAdminFiles(options.state_dir, server.admin_token(),
                                           server.listen_address(), &error)) {
      std::fprintf(stderr, "okapa-sim: cannot start: %s\n", error.c_str());
      server.Stop();
      return kExitCannotStart;
    }
  } else {
    // A line of its own, without the log's stamp, so that a script can pick it up.
    std::fprintf(stderr, "admin token: %s\n", server.admin_token().c_str());
    std::fflush(stderr);
  }
  std::cout << "listening on " << server.listen_address() << " web " << server.web_address()
            << std::endl;
  int received = 0;
  sigwait(&signals, &received);
  okapa::simserver::LogLine(std::string("stopping on ") +
                            (received == SIGINT ? "SIGINT" : "SIGTERM"));
  server.Stop();
  okapa::simserver::LogLine("stopped");
  return 0;
}
