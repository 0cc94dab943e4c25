#pragma once
// The command line of okapa-sim: where it listens, which fixture it serves, and the options a
// later version fills in (state folder, TLS).

#include <string>
#include <vector>

namespace okapa::simserver {

// A HOST:PORT text split; port 0 lets the system choose.
struct HostPort {
  std::string host = "127.0.0.1";
  unsigned short port = 0;
};

struct ServerOptions {
  std::string fixture_file;  // empty: the built-in fixture
  HostPort listen;
  HostPort web;
  std::string state_dir;  // empty: everything in memory
  std::string tls_cert, tls_key;
};

enum class ParseOutcome { kRun, kHelp, kError };

// Reads args (without the program's name) into *options. kError with *error saying which
// argument is wrong and why.
ParseOutcome ParseServerOptions(const std::vector<std::string>& args, ServerOptions* options,
                                std::string* error);

// "HOST:PORT" (an IPv6 host in brackets: "[::1]:9000") into *out; false when it is not one.
bool ParseHostPort(const std::string& text, HostPort* out);

// The usage text --help prints.
const char* ServerUsage();

}  // namespace okapa::simserver
