#pragma once
// The one-way hash under which session keys are stored: SHA-256 of the key's bytes, as 32
// raw bytes. A stolen state file then gives no key that the server would take.

#include <string>

namespace okapa::sim::state {

std::string HashSessionKey(const std::string& key);

}  // namespace okapa::sim::state
