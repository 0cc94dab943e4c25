#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rc4.h>

#include <array>
#include <new>

#include "platform/crypto.h"

namespace okapa::platform {
namespace {

// Windows' RSA full provider turns a 40-bit RC4 key request into a 16-byte key: the first
// 5 bytes of the hash followed by 11 zero bytes of salt. The broker's server decrypts with
// that key, so it is rebuilt here byte for byte.
constexpr size_t kKeyBytes = 16;
constexpr size_t kHashBytesUsed = 5;
constexpr uint32_t kOutOfMemory = 14;

Status DeriveRc4Key(const std::string& password, std::array<unsigned char, kKeyBytes>* key) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_len = 0;
  if (!EVP_Digest(password.data(), password.size(), digest, &digest_len, EVP_md5(), nullptr)) {
    return Status::Fail(static_cast<uint32_t>(ERR_get_error()), "MD5 of the password");
  }
  key->fill(0);
  for (size_t i = 0; i < kHashBytesUsed; ++i) (*key)[i] = digest[i];
  return Status::Ok();
}

// The low-level RC4 calls are deprecated in OpenSSL 3 but still built into Debian's libcrypto;
// the EVP route would need the legacy provider loaded into the whole process.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
void Rc4(const std::array<unsigned char, kKeyBytes>& key, const std::string& in, std::string* out) {
  RC4_KEY schedule;
  RC4_set_key(&schedule, static_cast<int>(key.size()), key.data());
  out->resize(in.size());
  if (!in.empty()) {
    RC4(&schedule, in.size(), reinterpret_cast<const unsigned char*>(in.data()),
        reinterpret_cast<unsigned char*>(&(*out)[0]));
  }
  OPENSSL_cleanse(&schedule, sizeof(schedule));
}
#pragma GCC diagnostic pop

class OpenSslCryptoProvider : public CryptoProvider {
 public:
  Status Rc4Encrypt(const std::string& password, const std::string& data,
                    std::string* cipher) override {
    std::array<unsigned char, kKeyBytes> key;
    Status derived = DeriveRc4Key(password, &key);
    if (!derived) return derived;
    try {
      Rc4(key, data, cipher);
    } catch (const std::bad_alloc&) {
      OPENSSL_cleanse(key.data(), key.size());
      return Status::Fail(kOutOfMemory, "cipher buffer");
    }
    OPENSSL_cleanse(key.data(), key.size());
    return Status::Ok();
  }
};

}  // namespace

// Nothing to acquire: OpenSSL needs no context, so opening never fails here.
std::unique_ptr<CryptoProvider> CryptoProvider::Open(uint32_t* error) {
  std::unique_ptr<CryptoProvider> provider(new (std::nothrow) OpenSslCryptoProvider);
  if (error) *error = provider ? 0 : kOutOfMemory;
  return provider;
}

}  // namespace okapa::platform
