#pragma once
// Checks detached PKCS#7/CMS signatures against one expected certificate: the broker
// simulator uses it to accept only orders signed by the customer's certificate. OpenSSL on
// Linux, CryptoAPI on Windows.

#include <string>

#include "platform/status.h"

namespace okapa::platform {

// Whether signature_base64 (Base64, line breaks allowed, of a DER-encoded detached
// PKCS#7/CMS SignedData) is a valid signature of the bytes of content made by certificate_der
// (a DER X.509 certificate): the signer named in the signature must be that certificate and
// the signature must verify with its public key. Neither the certificate's chain nor its
// validity period is checked. A failure's text names the step that failed (undecodable
// Base64, not a signature, another signer, a signature that does not match). Thread-safe.
Status VerifyDetachedSignature(const std::string& content, const std::string& signature_base64,
                               const std::string& certificate_der);

}  // namespace okapa::platform
