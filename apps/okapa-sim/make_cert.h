#pragma once
// "okapa-sim make-cert DIR [HOST...]": a test CA and a server certificate it signed, for
// --tls and the clients that trust that CA (tls://...?ca=DIR/ca.pem).

#include <string>
#include <vector>

namespace okapa::simserver {

// Writes DIR/ca.pem, DIR/cert.pem (for each HOST; default localhost and 127.0.0.1) and
// DIR/key.pem (mode 0600). Returns the program's exit code: 0, 2 on bad usage, 1 on failure.
int RunMakeCert(const std::vector<std::string>& args);

}  // namespace okapa::simserver
