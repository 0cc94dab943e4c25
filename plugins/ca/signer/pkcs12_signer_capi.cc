/*
 * Implements SignDetached with the Windows CryptoAPI. The whole file is read into memory and
 * imported as a PFX store, first keeping the key in memory and then, if that yields no keyed
 * certificate, letting the system persist it. The first certificate with a key has its validity
 * period checked against the current time, signs the text with SHA-256 or else SHA-1, and the DER
 * result is Base64-encoded. Each failure goes through Fail, so every refusal carries
 * kStopRetrying, and the unique_ptr wrappers close the store and free the certificate on every
 * return.
 */
#include <windows.h>
#include <wincrypt.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "pkcs12_signer.h"

namespace okapa_ca {
namespace {

// HCERTSTORE is a pointer type, so the store is held as unique_ptr<void> and cast back for
// CertCloseStore.
struct StoreClose {
  void operator()(void* store) const { CertCloseStore(static_cast<HCERTSTORE>(store), 0); }
};
using StorePtr = std::unique_ptr<void, StoreClose>;
struct CertFree {
  void operator()(const CERT_CONTEXT* cert) const { CertFreeCertificateContext(cert); }
};
using CertPtr = std::unique_ptr<const CERT_CONTEXT, CertFree>;

// CryptSignMessage takes both the certificate and the message encoding in one value.
constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
#ifndef PKCS12_NO_PERSIST_KEY
#define PKCS12_NO_PERSIST_KEY 0x00008000
#endif

// Every refusal of this signer uses kStopRetrying, whatever the cause.
bool Fail(SignFailure* failure, const std::string& text) {
  if (failure) *failure = {kStopRetrying, text};
  return false;
}

// Two passes: the first call measures the wide length, the second fills it. An empty password or a
// failed conversion gives an empty string, whose c_str() is L"".
std::wstring Wide(const std::string& text) {
  if (text.empty()) return std::wstring();
  const int n = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), &wide[0], n);
  return wide;
}

// The first certificate of store that comes with its private key.
CertPtr CertificateWithKey(HCERTSTORE store) {
  const CERT_CONTEXT* cert = nullptr;
  // CertEnumCertificatesInStore frees the context passed back into it, so the loop never frees
  // cert itself.
  while ((cert = CertEnumCertificatesInStore(store, cert)) != nullptr) {
    // A persisted key names its provider; a key kept only in memory has a key context.
    for (DWORD property : {CERT_KEY_PROV_INFO_PROP_ID, CERT_KEY_CONTEXT_PROP_ID}) {
      DWORD size = 0;
      // With a null buffer the call only asks for the size, and it succeeds only when the
      // certificate carries that property.
      if (CertGetCertificateContextProperty(cert, property, nullptr, &size)) {
        return CertPtr(CertDuplicateCertificateContext(cert));  // the enumeration frees its own
      }
    }
  }
  return CertPtr();
}

// Two-pass CryptSignMessage: the first call reports the size, the second writes the signature.
// TRUE makes the signature detached, and cMsgCert of 1 embeds the signing certificate. *der is
// overwritten by each try.
bool SignWith(const CERT_CONTEXT* cert, const char* hash_oid, const std::string& text,
              std::vector<BYTE>* der) {
  CRYPT_SIGN_MESSAGE_PARA para = {};
  para.cbSize = sizeof para;
  para.dwMsgEncodingType = kEncoding;
  para.pSigningCert = cert;
  para.HashAlgorithm.pszObjId = const_cast<char*>(hash_oid);
  para.cMsgCert = 1;
  const CERT_CONTEXT* certs[] = {cert};
  para.rgpMsgCert = const_cast<PCCERT_CONTEXT*>(certs);
  const BYTE* contents[] = {reinterpret_cast<const BYTE*>(text.data())};
  DWORD sizes[] = {static_cast<DWORD>(text.size())};
  DWORD size = 0;
  if (!CryptSignMessage(&para, TRUE, 1, contents, sizes, nullptr, &size)) return false;
  der->resize(size);
  if (!CryptSignMessage(&para, TRUE, 1, contents, sizes, der->data(), &size)) return false;
  // The second call may report fewer bytes than the first estimate, so the vector is trimmed to
  // the written size.
  der->resize(size);
  return true;
}

// Answers an empty string on failure, which SignDetached reports as an encoding failure.
std::string Base64(const std::vector<BYTE>& der) {
  const DWORD flags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
  DWORD size = 0;
  if (!CryptBinaryToStringA(der.data(), static_cast<DWORD>(der.size()), flags, nullptr, &size)) {
    return std::string();
  }
  std::string text(size, '\0');
  if (!CryptBinaryToStringA(der.data(), static_cast<DWORD>(der.size()), flags, &text[0], &size)) {
    return std::string();
  }
  text.resize(size);
  // The returned size may count a terminating NUL, and any trailing line end is stripped as well.
  while (!text.empty() && (text.back() == '\0' || text.back() == '\r' || text.back() == '\n')) {
    text.pop_back();
  }
  return text;
}

}  // namespace

bool SignDetached(const std::string& path, const std::string& password, const std::string& text,
                  std::string* signature, SignFailure* failure) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Fail(failure, "certificate file not found: " + path);
  std::vector<BYTE> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  CRYPT_DATA_BLOB blob = {static_cast<DWORD>(bytes.size()), bytes.data()};
  if (!PFXIsPFXBlob(&blob)) return Fail(failure, "not a PKCS#12 file: " + path);
  const std::wstring wide = Wide(password);
  // The key is kept in memory only where the system can; elsewhere it goes to a key set.
  StorePtr store(PFXImportCertStore(&blob, wide.c_str(), PKCS12_NO_PERSIST_KEY));
  // A failed in-memory import and a store with no keyed certificate both lead to the second
  // import. A wrong password fails both imports.
  CertPtr cert = store ? CertificateWithKey(static_cast<HCERTSTORE>(store.get())) : CertPtr();
  if (!cert) {
    store.reset(PFXImportCertStore(&blob, wide.c_str(), 0));
    if (!store) return Fail(failure, "wrong certificate password");
    cert = CertificateWithKey(static_cast<HCERTSTORE>(store.get()));
  }
  if (!cert) return Fail(failure, "the file holds no certificate with its key");
  // With a null time the check uses the current time: positive after NotAfter, negative before
  // NotBefore.
  const LONG validity = CertVerifyTimeValidity(nullptr, cert->pCertInfo);
  if (validity > 0) return Fail(failure, "the certificate has expired");
  if (validity < 0) return Fail(failure, "the certificate is not valid yet");
  std::vector<BYTE> der;
  // SHA-256 where the key's provider offers it, SHA-1 where it does not.
  if (!SignWith(cert.get(), szOID_NIST_sha256, text, &der) &&
      !SignWith(cert.get(), szOID_OIWSEC_sha1, text, &der)) {
    return Fail(failure, "the signature could not be made");
  }
  *signature = Base64(der);
  if (signature->empty()) return Fail(failure, "the signature could not be encoded");
  return true;
}

}  // namespace okapa_ca
