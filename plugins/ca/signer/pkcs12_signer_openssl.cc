/*
 * Implements SignDetached with OpenSSL. PKCS12_parse unpacks the key, the certificate and any
 * chain with the password. The certificate's notBefore and notAfter are compared with the current
 * time, and CMS_sign makes a detached signature that includes the chain. The result is serialised
 * to DER and Base64-encoded in one unbroken line. Each failure clears OpenSSL's error queue and
 * reports kStopRetrying.
 */
#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <memory>
#include <vector>

#include "pkcs12_signer.h"

namespace okapa_ca {
namespace {

// Adapts an OpenSSL free function to a unique_ptr deleter.
template <typename T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using P12Ptr = std::unique_ptr<PKCS12, Deleter<PKCS12, PKCS12_free>>;
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using CmsPtr = std::unique_ptr<CMS_ContentInfo, Deleter<CMS_ContentInfo, CMS_ContentInfo_free>>;

void FreeChain(STACK_OF(X509) * chain) { sk_X509_pop_free(chain, X509_free); }
using ChainPtr = std::unique_ptr<STACK_OF(X509), Deleter<STACK_OF(X509), FreeChain>>;

bool Fail(SignFailure* failure, const std::string& text) {
  // Errors from this attempt are not left in the thread's OpenSSL error queue.
  ERR_clear_error();
  if (failure) *failure = {kStopRetrying, text};
  return false;
}

std::string Base64(const std::vector<unsigned char>& bytes) {
  // EVP_EncodeBlock writes 4 characters for every 3 bytes plus a NUL. For example, 100 bytes give
  // 4*34 = 136 characters and a 137-byte buffer. The returned 136 excludes the NUL, which the
  // resize drops.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[0]), bytes.data(),
                                static_cast<int>(bytes.size()));
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}

}  // namespace

bool SignDetached(const std::string& path, const std::string& password, const std::string& text,
                  std::string* signature, SignFailure* failure) {
  BioPtr file(BIO_new_file(path.c_str(), "rb"));
  if (!file) return Fail(failure, "certificate file not found: " + path);
  P12Ptr p12(d2i_PKCS12_bio(file.get(), nullptr));
  if (!p12) return Fail(failure, "not a PKCS#12 file: " + path);
  EVP_PKEY* raw_key = nullptr;
  X509* raw_cert = nullptr;
  STACK_OF(X509)* raw_chain = nullptr;
  if (!PKCS12_parse(p12.get(), password.c_str(), &raw_key, &raw_cert, &raw_chain)) {
    return Fail(failure, "wrong certificate password");
  }
  KeyPtr key(raw_key);
  CertPtr cert(raw_cert);
  ChainPtr chain(raw_chain);
  if (!key || !cert) return Fail(failure, "the file holds no certificate with its key");
  // A negative comparison means notAfter is earlier than now.
  if (X509_cmp_current_time(X509_get0_notAfter(cert.get())) < 0) {
    return Fail(failure, "the certificate has expired");
  }
  if (X509_cmp_current_time(X509_get0_notBefore(cert.get())) > 0) {
    return Fail(failure, "the certificate is not valid yet");
  }
  BioPtr content(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
  // CMS_BINARY signs the text's bytes without converting line ends. CMS_DETACHED leaves the
  // content out of the signature.
  CmsPtr cms(CMS_sign(cert.get(), key.get(), chain.get(), content.get(),
                      CMS_DETACHED | CMS_BINARY));
  if (!cms) return Fail(failure, "the signature could not be made");
  // Called with null, i2d only measures. The second call writes through a copy of the pointer,
  // because it advances the pointer it is given.
  const int size = i2d_CMS_ContentInfo(cms.get(), nullptr);
  if (size <= 0) return Fail(failure, "the signature could not be encoded");
  std::vector<unsigned char> der(static_cast<size_t>(size));
  unsigned char* at = der.data();
  i2d_CMS_ContentInfo(cms.get(), &at);
  *signature = Base64(der);
  return true;
}

}  // namespace okapa_ca
