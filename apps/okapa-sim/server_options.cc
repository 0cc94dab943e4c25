/*
 * Parses the server's command line into ServerOptions. Arguments are taken in turn, each option
 * consuming its values, into a local copy. That copy reaches *options only when every argument has
 * parsed, so a failed parse leaves the caller's options untouched. HOST:PORT values go through
 * ParseHostPort, which accepts either a bracketed host or a host with exactly one colon.
 */
#include "server_options.h"

#include <cerrno>
#include <cstdlib>

namespace okapa::simserver {

namespace {

bool ParsePort(const std::string& text, unsigned short* port) {
  // Only up to five digits pass, so no sign, space or letter reaches strtol. "0" is accepted, and
  // "65536" passes here but is refused below.
  if (text.empty() || text.size() > 5) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  const long value = std::strtol(text.c_str(), nullptr, 10);
  if (value > 65535) return false;
  *port = static_cast<unsigned short>(value);
  return true;
}

}  // namespace

bool ParseHostPort(const std::string& text, HostPort* out) {
  HostPort parsed;
  size_t colon;
  if (!text.empty() && text[0] == '[') {
    const size_t close = text.find(']');
    // The bracket form needs "]:" right after the host: "[::1]:80" gives host "::1", while "[::1]"
    // and "[::1]80" fail.
    if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') {
      return false;
    }
    parsed.host = text.substr(1, close - 1);
    colon = close + 1;
  } else {
    colon = text.rfind(':');
    // Without brackets exactly one colon is allowed, so "::1:80" is refused rather than split.
    if (colon == std::string::npos || text.find(':') != colon) return false;
    parsed.host = text.substr(0, colon);
  }
  // An empty host fails, e.g. ":80" or "[]:80".
  if (parsed.host.empty() || !ParsePort(text.substr(colon + 1), &parsed.port)) return false;
  *out = parsed;
  return true;
}

ParseOutcome ParseServerOptions(const std::vector<std::string>& args, ServerOptions* options,
                                std::string* error) {
  ServerOptions parsed;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // The values an option takes, or an error when the command line ends before them.
    auto values = [&](size_t count) {
      // i + count < size holds when count arguments follow: for "--tls a", i is 0 and size is 2,
      // so 0 + 2 < 2 fails.
      if (i + count < args.size()) return true;
      *error = arg + " needs " + (count == 1 ? std::string("a value") : "two values");
      return false;
    };
    // --help returns at once, so arguments after it are never checked.
    if (arg == "--help" || arg == "-h") return ParseOutcome::kHelp;
    if (arg == "--fixture") {
      if (!values(1)) return ParseOutcome::kError;
      parsed.fixture_file = args[++i];
    } else if (arg == "--listen" || arg == "--web") {
      if (!values(1)) return ParseOutcome::kError;
      // A repeated option overwrites the earlier value, so the last one wins.
      HostPort* target = arg == "--listen" ? &parsed.listen : &parsed.web;
      if (!ParseHostPort(args[++i], target)) {
        *error = arg + " takes HOST:PORT, not \"" + args[i] + "\"";
        return ParseOutcome::kError;
      }
    } else if (arg == "--state") {
      if (!values(1)) return ParseOutcome::kError;
      parsed.state_dir = args[++i];
    } else if (arg == "--tls") {
      if (!values(2)) return ParseOutcome::kError;
      parsed.tls_cert = args[++i];
      parsed.tls_key = args[++i];
    } else {
      *error = "unknown option \"" + arg + "\"";
      return ParseOutcome::kError;
    }
  }
  *options = parsed;
  return ParseOutcome::kRun;
}

const char* ServerUsage() {
  return "usage: okapa-sim [--fixture FILE] [--listen HOST:PORT] [--web HOST:PORT]\n"
         "                 [--state DIR] [--tls CERT KEY] [--help]\n"
         "\n"
         "The simulated broker as a server: one broker for every program that connects.\n"
         "  --fixture FILE     users, accounts and reference data (default: the built-in one)\n"
         "  --listen HOST:PORT where clients connect (default 127.0.0.1:0: a free port)\n"
         "  --web HOST:PORT    where the web services listen (default 127.0.0.1:0)\n"
         "  --state DIR        keep the book, sessions and push journal in DIR/okapa-sim.db,\n"
         "                     so that a restarted server knows them (default: in memory),\n"
         "                     and the admin line's token and address in DIR/admin-token and\n"
         "                     DIR/admin-address (without: the token on standard error)\n"
         "  --tls CERT KEY     serve tls:// with this certificate (PEM, chain first to last) and\n"
         "                     key (PEM); the admin line stays in the clear\n"
         "\n"
         "The first line written is \"listening on HOST:PORT web HOST:PORT\"; the log goes to\n"
         "standard error. SIGTERM or SIGINT closes every connection and ends the program.\n"
         "\"okapa-sim ctl --help\" tells how to arm faults on a running server.\n"
         "\"okapa-sim make-cert DIR [HOST...]\" writes a test CA and a certificate for --tls.\n";
}

}  // namespace okapa::simserver
