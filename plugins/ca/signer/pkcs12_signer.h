#pragma once
// Detached signatures made with the certificate and private key of a PKCS#12 file: the
// operating system's crypto services do the work (one implementation per platform).

#include <string>

namespace okapa_ca {

// Codes of the signer's refusals, as GetSignError reports them. All are plain refusals: the
// trading library shows each and asks again unless it is told to stop (-4), which is what a
// certificate that cannot sign at all answers.
constexpr int kStopRetrying = -4;

struct SignFailure {
  int code = 0;
  std::string text;
};

// A detached PKCS#7 (CMS) signature of text, Base64-encoded without line breaks, made with
// the certificate and key of the PKCS#12 file at path opened with password. False with
// *failure set when the file is missing or unreadable, the password is wrong, the certificate
// is not valid now, or the signature cannot be made.
bool SignDetached(const std::string& path, const std::string& password, const std::string& text,
                  std::string* signature, SignFailure* failure);

}  // namespace okapa_ca
