/*
 * Turns a session key into the 32 raw SHA-256 bytes under which session_keys stores and looks it
 * up.
 */
#include "apps/okapa-sim/state/key_hash.h"

#include <openssl/sha.h>

namespace okapa::sim::state {

std::string HashSessionKey(const std::string& key) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(key.data()), key.size(), digest);
  return std::string(reinterpret_cast<const char*>(digest), sizeof(digest));
}

}  // namespace okapa::sim::state
