#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

#include "platform/signature.h"

namespace okapa::platform {
namespace {

struct Free {
  void operator()(BIO* p) const { BIO_free_all(p); }
  void operator()(X509* p) const { X509_free(p); }
  void operator()(CMS_ContentInfo* p) const { CMS_ContentInfo_free(p); }
  // The list only: its certificates are owned elsewhere.
  void operator()(STACK_OF(X509) * p) const { sk_X509_free(p); }
};
template <class T>
using Owned = std::unique_ptr<T, Free>;

// Numbers of the failures found before OpenSSL had a say.
constexpr uint32_t kBadBase64 = 1;
constexpr uint32_t kOutOfMemory = 14;

// The failure OpenSSL queued last; the queue is emptied so the next check starts clean.
Status SslFailure(const std::string& step) {
  const unsigned long code = ERR_peek_last_error();
  char text[256] = {};
  ERR_error_string_n(code, text, sizeof(text));
  ERR_clear_error();
  return Status::Fail(static_cast<uint32_t>(code), step + ": " + text);
}

// Base64 to bytes; line breaks and blanks are skipped, anything else foreign is refused.
bool DecodeBase64(const std::string& text, std::string* bytes) {
  std::string compact;
  for (char c : text) {
    if (c != '\r' && c != '\n' && c != ' ' && c != '\t') compact += c;
  }
  if (compact.empty() || compact.size() % 4 != 0) return false;
  std::string out(compact.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(&out[0]),
                                reinterpret_cast<const unsigned char*>(compact.data()),
                                static_cast<int>(compact.size()));
  if (n < 0) return false;
  // EVP_DecodeBlock counts the padding as zero bytes.
  size_t size = static_cast<size_t>(n);
  for (size_t i = compact.size(); i > 0 && compact[i - 1] == '='; --i) --size;
  out.resize(size);
  *bytes = std::move(out);
  return true;
}

}  // namespace

Status VerifyDetachedSignature(const std::string& content, const std::string& signature_base64,
                               const std::string& certificate_der) {
  std::string der;
  if (!DecodeBase64(signature_base64, &der)) {
    return Status::Fail(kBadBase64, "the signature is not Base64");
  }
  const unsigned char* at = reinterpret_cast<const unsigned char*>(certificate_der.data());
  Owned<X509> cert(d2i_X509(nullptr, &at, static_cast<long>(certificate_der.size())));
  if (!cert) return SslFailure("the expected certificate is not DER X.509");
  at = reinterpret_cast<const unsigned char*>(der.data());
  Owned<CMS_ContentInfo> cms(d2i_CMS_ContentInfo(nullptr, &at, static_cast<long>(der.size())));
  if (!cms) return SslFailure("the signature is not a PKCS#7/CMS message");
  Owned<STACK_OF(X509)> signers(sk_X509_new_null());
  if (!signers || !sk_X509_push(signers.get(), cert.get())) {
    return Status::Fail(kOutOfMemory, "no memory for the certificate list");
  }
  Owned<BIO> data(BIO_new_mem_buf(content.data(), static_cast<int>(content.size())));
  if (!data) return Status::Fail(kOutOfMemory, "no memory for the content");
  // NOINTERN: the signer must be the expected certificate, whatever certificates the message
  // carries; NO_SIGNER_CERT_VERIFY: no chain is built for it.
  const unsigned int flags = CMS_BINARY | CMS_NOINTERN | CMS_NO_SIGNER_CERT_VERIFY;
  if (CMS_verify(cms.get(), signers.get(), nullptr, data.get(), nullptr, flags) != 1) {
    return SslFailure("the signature does not verify with the expected certificate");
  }
  ERR_clear_error();
  return Status::Ok();
}

}  // namespace okapa::platform
