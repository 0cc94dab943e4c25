#pragma once
// The system's one cipher: RC4 under a key derived from a password, handed out as Base64; and
// the encrypted query parameter that maps a user identifier to an account identifier on the
// broker's web server. Nothing is kept between calls: every key lives for one encryption.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/crypto.h"

// One object per use, on the caller's stack. Only OpenProvider is guarded by the object's
// lock; the other calls need external synchronisation if the object is shared.
class CTextCipher {
 public:
  // Result codes, in the HRESULT style of the platform's cipher (0 is success).
  static constexpr uint32_t kFail = 0x80004005u;        // no provider, or no text produced
  static constexpr uint32_t kInvalidArg = 0x80070057u;  // null or empty password or text
  static constexpr uint32_t kOutOfMemory = 14;          // the cipher buffer was refused

  // Acquires a provider context; gives the platform's error code through its argument.
  using Opener = std::function<std::unique_ptr<okapa::platform::CryptoProvider>(uint32_t* error)>;

  CTextCipher();
  // Uses opener instead of the platform's provider (lets tests stand in a failing one).
  explicit CTextCipher(Opener opener);
  CTextCipher(const CTextCipher&) = delete;
  CTextCipher& operator=(const CTextCipher&) = delete;
  virtual ~CTextCipher();

  // Acquires the provider context every later key is made in. 0 on success, else the
  // platform's error code (no provider is then held).
  uint32_t OpenProvider();

  // out = Base64 of plain, terminating NUL included, encrypted with RC4 under the key derived
  // from password's bytes. 0 on success; kFail without a provider, kInvalidArg for a null or
  // empty argument, else the platform's code. out is untouched on failure.
  uint32_t EncryptToBase64(const char* password, const char* plain, std::string& out);

  // out = a 16-character key text derived from password by two rounds of EncryptToBase64.
  // 0 on success, else the first failing round's code (out untouched).
  uint32_t DeriveKeyText(const char* password, std::string& out);

  // out = standard Base64 of len bytes of data, '=' padded, without line breaks. 1 when text
  // was produced, 0 when data is null or len negative (out untouched).
  static int Base64Encode(const unsigned char* data, int len, std::string& out);

 private:
  std::mutex lock_;
  Opener opener_;
  std::unique_ptr<okapa::platform::CryptoProvider> provider_;
};

// out = plain encrypted under the key text derived from prefix followed by the fixed key text
// of the settings, as Base64, URL-escaped when urlEscape is non-zero. A failing cipher step
// leaves the text empty and still returns 1; 0 only when an exception was raised, with out
// unchanged.
int EncryptUrlParam(const std::string& plain, std::string& out, const std::string& prefix,
                    int urlEscape);

namespace okapa {

// The 16 characters of text starting at (length - 16) / 2, rounded toward zero (at 0 when
// text is shorter than 16); all that remain if fewer. This picks the key text's window.
std::string KeyTextWindow(const std::string& text);

}  // namespace okapa
