#include <windows.h>
// The lean build leaves wincrypt.h out of windows.h; it needs windows.h first.
#include <wincrypt.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/signature.h"

namespace okapa::platform {
namespace {

constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

struct CertFree {
  void operator()(const CERT_CONTEXT* cert) const { CertFreeCertificateContext(cert); }
};
using CertPtr = std::unique_ptr<const CERT_CONTEXT, CertFree>;

Status LastError(const std::string& what) { return Status::Fail(GetLastError(), what); }

// Base64 to bytes (line breaks allowed).
bool DecodeBase64(const std::string& text, std::vector<BYTE>* bytes) {
  DWORD size = 0;
  const DWORD length = static_cast<DWORD>(text.size());
  if (text.empty() || !CryptStringToBinaryA(text.data(), length, CRYPT_STRING_BASE64, nullptr,
                                            &size, nullptr, nullptr)) {
    return false;
  }
  bytes->resize(size);
  if (!CryptStringToBinaryA(text.data(), length, CRYPT_STRING_BASE64, bytes->data(), &size, nullptr,
                            nullptr)) {
    return false;
  }
  bytes->resize(size);
  return true;
}

// The signer's certificate, as the verification asks for it: the expected certificate when
// the signature names it (issuer and serial number), none otherwise, so that a signature by
// any other certificate, even one the message carries, fails.
PCCERT_CONTEXT WINAPI ExpectedSigner(void* expected, DWORD encoding, PCERT_INFO signer_id,
                                     HCERTSTORE /*message_certs*/) {
  const CERT_CONTEXT* cert = static_cast<const CERT_CONTEXT*>(expected);
  if (signer_id == nullptr ||
      !CertCompareCertificateName(encoding, &signer_id->Issuer, &cert->pCertInfo->Issuer) ||
      !CertCompareIntegerBlob(&signer_id->SerialNumber, &cert->pCertInfo->SerialNumber)) {
    SetLastError(static_cast<DWORD>(CRYPT_E_NOT_FOUND));
    return nullptr;
  }
  return CertDuplicateCertificateContext(cert);
}

}  // namespace

Status VerifyDetachedSignature(const std::string& content, const std::string& signature_base64,
                               const std::string& certificate_der) {
  std::vector<BYTE> der;
  if (!DecodeBase64(signature_base64, &der)) return LastError("the signature is not Base64");
  CertPtr cert(CertCreateCertificateContext(kEncoding,
                                            reinterpret_cast<const BYTE*>(certificate_der.data()),
                                            static_cast<DWORD>(certificate_der.size())));
  if (!cert) return LastError("the expected certificate is not DER X.509");

  CRYPT_VERIFY_MESSAGE_PARA para = {};
  para.cbSize = sizeof para;
  para.dwMsgAndCertEncodingType = kEncoding;
  para.pfnGetSignerCertificate = ExpectedSigner;
  para.pvGetArg = const_cast<CERT_CONTEXT*>(cert.get());
  const BYTE* contents[] = {reinterpret_cast<const BYTE*>(content.data())};
  DWORD sizes[] = {static_cast<DWORD>(content.size())};
  PCCERT_CONTEXT raw_signer = nullptr;
  const BOOL verified = CryptVerifyDetachedMessageSignature(
      &para, 0, der.data(), static_cast<DWORD>(der.size()), 1, contents, sizes, &raw_signer);
  const DWORD error = GetLastError();
  CertPtr signer(raw_signer);
  if (!verified) {
    return Status::Fail(error, "the signature does not verify with the expected certificate");
  }
  // The certificate the check used must be the expected one itself.
  if (!signer || !CertCompareCertificate(kEncoding, signer->pCertInfo, cert->pCertInfo)) {
    return Status::Fail(static_cast<uint32_t>(CRYPT_E_NOT_FOUND),
                        "the signature was made by another certificate");
  }
  return Status::Ok();
}

}  // namespace okapa::platform
