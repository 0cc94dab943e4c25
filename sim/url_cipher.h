#pragma once
// The broker's side of the URL parameter cipher: the library sends the user identifier of a
// getBID.aspx query as the parameter `a`, RC4-encrypted (its terminating NUL included) under a
// key text derived from the key text both sides share, and Base64-encoded. The platform
// layer's RC4 does the cipher work, so the simulator decrypts exactly what the library's
// platform encrypts.

#include <string>

namespace okapa::sim {

// The key text the parameter is encrypted under, derived from the shared key text: two rounds
// of encrypting a text under the shared key (the shared key itself, then the first round's
// Base64 reversed), the second round's Base64 reversed, and its middle 16 characters. False
// when the platform has no cipher.
bool DeriveUrlKeyText(const std::string& shared_key, std::string* key_text);

// The plain text of param (the parameter's value, already %-decoded). False when it is not
// Base64, the platform has no cipher, or what comes out does not end with its NUL (a value
// encrypted under another key, or none at all).
bool DecryptUrlParam(const std::string& shared_key, const std::string& param, std::string* plain);

}  // namespace okapa::sim
