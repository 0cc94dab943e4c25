#include <windows.h>
// The lean build leaves wincrypt.h out of windows.h; it needs windows.h first.
#include <wincrypt.h>

#include <new>

#include "platform/crypto.h"

namespace okapa::platform {
namespace {

// What the broker's server expects: the RSA full provider without a key container, an MD5
// hash of the password and a 40-bit RC4 key (length in the upper half of the flags).
constexpr DWORD kProviderFlags = CRYPT_VERIFYCONTEXT | CRYPT_MACHINE_KEYSET;  // 0xF0000020
constexpr DWORD kRc4KeyFlags = 40u << 16;                                     // 0x00280000
constexpr uint32_t kOutOfMemory = ERROR_OUTOFMEMORY;                          // 14

Status LastError(const char* what) { return Status::Fail(GetLastError(), what); }

// Owns one hash or key handle and destroys it when it goes out of scope.
template <typename Handle, BOOL(WINAPI* Destroy)(Handle)>
class UniqueCryptHandle {
 public:
  UniqueCryptHandle() = default;
  UniqueCryptHandle(const UniqueCryptHandle&) = delete;
  UniqueCryptHandle& operator=(const UniqueCryptHandle&) = delete;
  ~UniqueCryptHandle() { Reset(); }

  Handle get() const { return handle_; }
  // Destroys any handle held and hands out the slot for a call to fill.
  Handle* Receive() {
    Reset();
    return &handle_;
  }
  void Reset() {
    if (handle_) Destroy(handle_);
    handle_ = 0;
  }

 private:
  Handle handle_ = 0;
};

using UniqueHash = UniqueCryptHandle<HCRYPTHASH, CryptDestroyHash>;
using UniqueKey = UniqueCryptHandle<HCRYPTKEY, CryptDestroyKey>;

class CapiCryptoProvider : public CryptoProvider {
 public:
  explicit CapiCryptoProvider(HCRYPTPROV provider) : provider_(provider) {}
  CapiCryptoProvider(const CapiCryptoProvider&) = delete;
  CapiCryptoProvider& operator=(const CapiCryptoProvider&) = delete;
  ~CapiCryptoProvider() override { CryptReleaseContext(provider_, 0); }

  Status Rc4Encrypt(const std::string& password, const std::string& data,
                    std::string* cipher) override {
    UniqueKey key;
    Status derived = DeriveKey(password, &key);
    if (!derived) return derived;
    return Encrypt(key.get(), data, cipher);
  }

 private:
  Status DeriveKey(const std::string& password, UniqueKey* key) {
    UniqueHash hash;
    if (!CryptCreateHash(provider_, CALG_MD5, 0, 0, hash.Receive())) {
      return LastError("CryptCreateHash");
    }
    if (!CryptHashData(hash.get(), reinterpret_cast<const BYTE*>(password.data()),
                       static_cast<DWORD>(password.size()), 0)) {
      return LastError("CryptHashData");
    }
    if (!CryptDeriveKey(provider_, CALG_RC4, hash.get(), kRc4KeyFlags, key->Receive())) {
      return LastError("CryptDeriveKey");
    }
    return Status::Ok();
  }

  static Status Encrypt(HCRYPTKEY key, const std::string& data, std::string* cipher) {
    const DWORD data_len = static_cast<DWORD>(data.size());
    DWORD needed = data_len;
    if (!CryptEncrypt(key, 0, TRUE, 0, nullptr, &needed, 0)) {
      return LastError("CryptEncrypt size");
    }
    std::string buffer;
    try {
      buffer.assign(needed > data_len ? needed : data_len, '\0');
    } catch (const std::bad_alloc&) {
      return Status::Fail(kOutOfMemory, "cipher buffer");
    }
    data.copy(&buffer[0], data.size());
    DWORD len = data_len;
    BYTE* bytes = reinterpret_cast<BYTE*>(&buffer[0]);
    if (!CryptEncrypt(key, 0, TRUE, 0, buffer.empty() ? nullptr : bytes, &len,
                      static_cast<DWORD>(buffer.size()))) {
      return LastError("CryptEncrypt");
    }
    buffer.resize(len);
    cipher->swap(buffer);
    return Status::Ok();
  }

  HCRYPTPROV provider_;
};

}  // namespace

std::unique_ptr<CryptoProvider> CryptoProvider::Open(uint32_t* error) {
  HCRYPTPROV provider = 0;
  if (!CryptAcquireContextA(&provider, nullptr, nullptr, PROV_RSA_FULL, kProviderFlags)) {
    if (error) *error = GetLastError();
    return nullptr;
  }
  std::unique_ptr<CryptoProvider> owner(new (std::nothrow) CapiCryptoProvider(provider));
  if (!owner) {
    CryptReleaseContext(provider, 0);
    if (error) *error = kOutOfMemory;
    return nullptr;
  }
  if (error) *error = 0;
  return owner;
}

}  // namespace okapa::platform
