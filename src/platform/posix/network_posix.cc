#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <memory>

#include "platform/network.h"

namespace okapa::platform {
namespace {

constexpr char kLoopback[] = "127.0.0.1";

struct IfAddrsFree {
  void operator()(ifaddrs* list) const { freeifaddrs(list); }
};

}  // namespace

bool IsPlaceholderAddress(const std::string& address) {
  // Dotted digits have no case, so a plain comparison is the case-insensitive one.
  return address == kLoopback || address == "0.0.0.0";
}

std::string FirstLocalAddress() {
  ifaddrs* raw = nullptr;
  // A failed listing is not an error to the caller: it gets loopback as if no adapter had an
  // address.
  if (getifaddrs(&raw) != 0) return kLoopback;
  std::unique_ptr<ifaddrs, IfAddrsFree> list(raw);
  for (const ifaddrs* it = list.get(); it != nullptr; it = it->ifa_next) {
    // Interfaces without an address, and IPv6 or link-layer entries, are skipped.
    if (it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_INET) continue;
    char text[INET_ADDRSTRLEN] = {};
    const auto* in = reinterpret_cast<const sockaddr_in*>(it->ifa_addr);
    if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof(text)) == nullptr) continue;
    if (!IsPlaceholderAddress(text)) return text;
  }
  return kLoopback;
}

}  // namespace okapa::platform
