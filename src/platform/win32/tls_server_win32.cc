// The Windows build serves plain http only: it has no TLS server and no loopback TLS client.

#include "platform/tls_server.h"

namespace okapa::platform {
namespace {

// ERROR_NOT_SUPPORTED, the platform's own number for an operation it does not offer.
constexpr uint32_t kNotSupported = 50;

Status NotSupported() {
  return Status::Fail(kNotSupported, "TLS is not supported on the Windows build");
}

}  // namespace

bool TlsServer::Supported() { return false; }

std::unique_ptr<TlsServer> TlsServer::Create(Status* error) {
  *error = NotSupported();
  return nullptr;
}

std::unique_ptr<ByteStream> ConnectTlsLoopback(uint16_t port, const std::string& ca_file,
                                               int timeout_ms, Status* error) {
  *error = NotSupported();
  return nullptr;
}

}  // namespace okapa::platform
