/*
 * Runs the make-cert subcommand. It checks the arguments and fills in the default hosts. The
 * platform layer then writes the CA, certificate and key, and the files written are reported on
 * standard output.
 */
#include "make_cert.h"

#include <cstdio>

#include "platform/tls_server_session.h"

namespace okapa::simserver {

namespace {

constexpr char kUsage[] =
    "usage: okapa-sim make-cert DIR [HOST...]\n"
    "\n"
    "Writes a test CA made now (DIR/ca.pem), a server certificate it signed for each HOST\n"
    "(DIR/cert.pem; default: localhost and 127.0.0.1), valid for 30 days, and that\n"
    "certificate's key (DIR/key.pem, readable by its owner only). Then:\n"
    "  okapa-sim --tls DIR/cert.pem DIR/key.pem\n"
    "  channel tls://127.0.0.1:PORT?ca=DIR/ca.pem\n";

}  // namespace

int RunMakeCert(const std::vector<std::string>& args) {
  if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  // A missing, empty or dash-led DIR is bad usage (exit 2), so an option such as "--force" is
  // never taken for a directory.
  if (args.empty() || args[0].empty() || args[0][0] == '-') {
    std::fputs(kUsage, stderr);
    return 2;
  }
  std::vector<std::string> hosts(args.begin() + 1, args.end());
  if (hosts.empty()) hosts = {"localhost", "127.0.0.1"};
  const platform::Status status = platform::WriteTestCertificates(args[0], hosts);
  // A failed write exits 1 with the platform's message.
  if (!status.ok()) {
    std::fprintf(stderr, "okapa-sim make-cert: %s\n", status.what().c_str());
    return 1;
  }
  std::string names;
  for (const std::string& host : hosts) names += (names.empty() ? "" : ", ") + host;
  std::printf("wrote %s/ca.pem, %s/cert.pem (for %s) and %s/key.pem\n", args[0].c_str(),
              args[0].c_str(), names.c_str(), args[0].c_str());
  return 0;
}

}  // namespace okapa::simserver
