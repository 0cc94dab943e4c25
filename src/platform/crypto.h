#pragma once
// The one cipher the system uses: an RC4 key derived from a password exactly as the
// Windows RSA full provider derives a 40-bit RC4 key from an MD5 hash, and RC4 over it.
// CryptoAPI on Windows, OpenSSL on Linux; both give the same bytes.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/status.h"

namespace okapa::platform {

class CryptoProvider {
 public:
  virtual ~CryptoProvider() = default;

  // Opens a provider context (verify-context, machine key set). nullptr and *error set
  // to the platform's last-error code when none can be acquired; *error = 0 on success.
  // error may be null.
  static std::unique_ptr<CryptoProvider> Open(uint32_t* error);

  // Encrypts data with RC4 under the key derived from password's bytes (no terminating
  // NUL): MD5 of the password, a 40-bit key. RC4 keeps the length and is its own inverse.
  // On failure cipher is untouched and the status carries the platform's code (14 when the
  // cipher buffer could not be allocated). Thread-safe for distinct providers.
  virtual Status Rc4Encrypt(const std::string& password, const std::string& data,
                            std::string* cipher) = 0;
};

}  // namespace okapa::platform
