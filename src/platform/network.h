#pragma once
// The machine's network addresses, as the transport wants to be told them.

#include <string>

namespace okapa::platform {

// The IPv4 address of the first adapter, in the system's order, whose address is neither
// loopback nor unassigned; "127.0.0.1" when there is none or the system cannot list them.
std::string FirstLocalAddress();

// True for the addresses that do not identify this machine to the broker.
bool IsPlaceholderAddress(const std::string& address);

}  // namespace okapa::platform
