// The adapter header needs the socket and system headers first, in this order.
// clang-format off
#include <winsock2.h>
#include <windows.h>
#include <iphlpapi.h>
// clang-format on

#include <memory>

#include "platform/network.h"

namespace okapa::platform {
namespace {

constexpr char kLoopback[] = "127.0.0.1";

// The adapter list lives in a process-heap block, freed on every path.
struct HeapFree {
  void operator()(void* block) const { ::HeapFree(GetProcessHeap(), 0, block); }
};

}  // namespace

bool IsPlaceholderAddress(const std::string& address) {
  return lstrcmpiA(address.c_str(), kLoopback) == 0 || lstrcmpiA(address.c_str(), "0.0.0.0") == 0;
}

std::string FirstLocalAddress() {
  ULONG size = 0;
  if (GetAdaptersInfo(nullptr, &size) != ERROR_BUFFER_OVERFLOW) return kLoopback;
  std::unique_ptr<void, HeapFree> block(HeapAlloc(GetProcessHeap(), 0, size));
  if (!block) return kLoopback;
  auto* adapters = static_cast<IP_ADAPTER_INFO*>(block.get());
  if (GetAdaptersInfo(adapters, &size) != NO_ERROR) return kLoopback;
  for (const IP_ADAPTER_INFO* it = adapters; it != nullptr; it = it->Next) {
    const std::string address = it->IpAddressList.IpAddress.String;
    if (!IsPlaceholderAddress(address)) return address;
  }
  return kLoopback;
}

}  // namespace okapa::platform
