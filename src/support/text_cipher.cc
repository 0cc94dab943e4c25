#include "support/text_cipher.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <utility>

#include "support/settings.h"
#include "support/text_util.h"

namespace {

constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr size_t kKeyTextLength = 16;

bool IsEmpty(const char* s) { return s == nullptr || *s == '\0'; }

// Appends the four characters of one group of up to three bytes, '=' for the missing ones.
void AppendGroup(const unsigned char* bytes, int count, std::string* text) {
  const uint32_t bits = (uint32_t{bytes[0]} << 16) | (count > 1 ? uint32_t{bytes[1]} << 8 : 0) |
                        (count > 2 ? uint32_t{bytes[2]} : 0);
  text->push_back(kBase64Alphabet[(bits >> 18) & 0x3F]);
  text->push_back(kBase64Alphabet[(bits >> 12) & 0x3F]);
  text->push_back(count > 1 ? kBase64Alphabet[(bits >> 6) & 0x3F] : '=');
  text->push_back(count > 2 ? kBase64Alphabet[bits & 0x3F] : '=');
}

}  // namespace

CTextCipher::CTextCipher() : CTextCipher(&okapa::platform::CryptoProvider::Open) {}

CTextCipher::CTextCipher(Opener opener) : opener_(std::move(opener)) {}

CTextCipher::~CTextCipher() = default;

uint32_t CTextCipher::OpenProvider() {
  std::lock_guard<std::mutex> hold(lock_);
  uint32_t error = 0;
  provider_ = opener_(&error);
  if (provider_) return 0;
  // A failure must never read as success, even when the platform kept no error number.
  return error != 0 ? error : kFail;
}

uint32_t CTextCipher::EncryptToBase64(const char* password, const char* plain, std::string& out) {
  if (!provider_) return kFail;
  if (IsEmpty(password) || IsEmpty(plain)) return kInvalidArg;
  // The terminating NUL is part of what the server decrypts.
  const std::string data(plain, std::char_traits<char>::length(plain) + 1);
  std::string cipher;
  okapa::platform::Status status = provider_->Rc4Encrypt(password, data, &cipher);
  if (!status) return status.code();
  if (cipher.size() > static_cast<size_t>(INT_MAX)) return kFail;
  std::string text;
  if (!Base64Encode(reinterpret_cast<const unsigned char*>(cipher.data()),
                    static_cast<int>(cipher.size()), text) ||
      text.empty()) {
    return kFail;
  }
  out.swap(text);
  return 0;
}

uint32_t CTextCipher::DeriveKeyText(const char* password, std::string& out) {
  std::string first;
  if (uint32_t code = EncryptToBase64(password, password, first)) return code;
  std::reverse(first.begin(), first.end());
  std::string second;
  if (uint32_t code = EncryptToBase64(password, first.c_str(), second)) return code;
  std::reverse(second.begin(), second.end());
  out = okapa::KeyTextWindow(second);
  return 0;
}

int CTextCipher::Base64Encode(const unsigned char* data, int len, std::string& out) {
  if (data == nullptr || len < 0) return 0;
  std::string text;
  text.reserve((static_cast<size_t>(len) + 2) / 3 * 4);
  for (int at = 0; at < len; at += 3) AppendGroup(data + at, std::min(3, len - at), &text);
  out.swap(text);
  return 1;
}

int EncryptUrlParam(const std::string& plain, std::string& out, const std::string& prefix,
                    int urlEscape) {
  try {
    // The password is formatted from C texts, so a NUL inside the prefix ends it there.
    const std::string password =
        std::string(prefix.c_str()) + okapa::Settings::Instance().UrlCipherKey().c_str();
    CTextCipher cipher;
    // A failing step leaves its text empty; the next step then fails too and out ends empty.
    cipher.OpenProvider();
    std::string key_text;
    cipher.DeriveKeyText(password.c_str(), key_text);
    std::string text;
    cipher.EncryptToBase64(key_text.c_str(), plain.c_str(), text);
    if (urlEscape) text = UrlEscape(text.c_str());
    out.swap(text);
    return 1;
  } catch (...) {
    return 0;
  }
}

namespace okapa {

std::string KeyTextWindow(const std::string& text) {
  const ptrdiff_t length = static_cast<ptrdiff_t>(text.size());
  const ptrdiff_t start =
      std::max<ptrdiff_t>(0, (length - static_cast<ptrdiff_t>(kKeyTextLength)) / 2);
  return text.substr(static_cast<size_t>(start), kKeyTextLength);
}

}  // namespace okapa
