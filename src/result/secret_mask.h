#pragma once
// Masking of key material in answer texts before they are written to the log. Pure function
// on multibyte text; thread-safe.

#include <string>

namespace okapa {

// The text sent to the log in place of a secret value.
constexpr const char kMaskedSecret[] = "***";

// True for the names whose values are secrets: "Password", "InitParam" (a certificate
// plug-in's set-up text, which may carry the certificate's password) and every name ending
// in "Key" (Key, AuthKey, SessionKey, SorlKey, MsgKey, CAKey, ExchKey, ...). Case-sensitive,
// as XML names are; "ExchKeyTitle" is not a secret.
bool IsSecretName(const std::string& name);

// A copy of text in which the value of every attribute with a secret name (Key='...' or
// Key="...", blanks allowed around '=') and the content of every element with a secret name
// (<SessionKey>...</SessionKey>, attributes allowed on the start tag) is replaced by
// kMaskedSecret. Works on any text, well-formed or not: a value or content that is never
// closed is masked to the end of the text, so a truncated answer leaks nothing either.
std::string MaskSecrets(const std::string& text);

}  // namespace okapa
