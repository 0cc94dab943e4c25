/*
 * Decrypts a user identifier that a client sends as a URL parameter. A strict Base64 decoder turns
 * the parameter into bytes, DeriveUrlKeyText rebuilds the key from the shared key text, and the
 * platform's RC4 turns the bytes back into text that must end with its single NUL. Key derivation
 * runs Seal twice, reversing the Base64 text after each round, and keeps a 16-character window of
 * the result. Each derivation and each decryption opens a fresh CryptoProvider, so nothing is
 * shared between calls.
 */
#include "sim/url_cipher.h"

#include <algorithm>
#include <cstdint>
#include <memory>

#include "platform/crypto.h"

namespace okapa::sim {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr size_t kKeyTextLength = 16;

// Each group of up to three bytes becomes four characters: a short final group of count bytes
// keeps count + 1 characters and pads the rest with '='. Example: two bytes give three characters
// and one '='. An empty input gives an empty text.
std::string ToBase64(const std::string& bytes) {
  std::string text;
  for (size_t at = 0; at < bytes.size(); at += 3) {
    const size_t count = std::min<size_t>(3, bytes.size() - at);
    uint32_t group = 0;
    for (size_t i = 0; i < 3; ++i) {
      group = (group << 8) | (i < count ? static_cast<unsigned char>(bytes[at + i]) : 0u);
    }
    for (size_t i = 0; i < 4; ++i) {
      text += i <= count ? kAlphabet[(group >> (18 - 6 * i)) & 0x3F] : '=';
    }
  }
  return text;
}

int Sextet(char c) {
  // Only the 64 alphabet characters are searched, so the terminating NUL of kAlphabet is never
  // found. '=' and any foreign character give -1.
  const char* found = std::char_traits<char>::find(kAlphabet, 64, c);
  return found == nullptr ? -1 : static_cast<int>(found - kAlphabet);
}

// Strict: whole groups of four, padding only at the very end.
bool FromBase64(const std::string& text, std::string* bytes) {
  // An empty parameter is refused here rather than decrypting to nothing.
  if (text.empty() || text.size() % 4 != 0) return false;
  std::string out;
  for (size_t at = 0; at < text.size(); at += 4) {
    const bool last = at + 4 == text.size();
    uint32_t group = 0;
    size_t padding = 0;
    for (size_t i = 0; i < 4; ++i) {
      const char c = text[at + i];
      int value = 0;
      // '=' counts as padding only in the third or fourth place of the last group. Any other
      // character after padding has begun fails in the next branch.
      if (c == '=' && last && i >= 2) {
        ++padding;
      } else if (padding != 0 || (value = Sextet(c)) < 0) {
        return false;
      }
      // A padding place adds zero bits, so the group still holds 24 bits and the loop below keeps
      // 3 - padding bytes. Example: "QQ==" yields one byte.
      group = (group << 6) | static_cast<uint32_t>(value);
    }
    for (size_t i = 0; i < 3 - padding; ++i) {
      out += static_cast<char>((group >> (16 - 8 * i)) & 0xFF);
    }
  }
  *bytes = std::move(out);
  return true;
}

// Base64 of text and its terminating NUL, RC4-encrypted under password.
bool Seal(platform::CryptoProvider& cipher, const std::string& password, const std::string& text,
          std::string* sealed) {
  std::string bytes;
  // The NUL appended here is the terminator that DecryptUrlParam requires after decrypting.
  if (!cipher.Rc4Encrypt(password, text + '\0', &bytes)) return false;
  *sealed = ToBase64(bytes);
  return true;
}

}  // namespace

bool DeriveUrlKeyText(const std::string& shared_key, std::string* key_text) {
  std::unique_ptr<platform::CryptoProvider> cipher = platform::CryptoProvider::Open(nullptr);
  std::string first, second;
  if (!cipher || !Seal(*cipher, shared_key, shared_key, &first)) return false;
  std::reverse(first.begin(), first.end());
  if (!Seal(*cipher, shared_key, first, &second)) return false;
  std::reverse(second.begin(), second.end());
  // Keeps the middle 16 characters. Example: a 44-character text gives start 14. A text of 16 or
  // fewer characters gives start 0 and is kept whole.
  const size_t start = second.size() > kKeyTextLength ? (second.size() - kKeyTextLength) / 2 : 0;
  *key_text = second.substr(start, kKeyTextLength);
  return true;
}

bool DecryptUrlParam(const std::string& shared_key, const std::string& param, std::string* plain) {
  std::string key_text, bytes, text;
  if (!FromBase64(param, &bytes) || !DeriveUrlKeyText(shared_key, &key_text)) return false;
  std::unique_ptr<platform::CryptoProvider> cipher = platform::CryptoProvider::Open(nullptr);
  // RC4 is its own inverse.
  if (!cipher || !cipher->Rc4Encrypt(key_text, bytes, &text)) return false;
  // Accepts only output whose single zero byte is its last one; any other output is treated as a
  // wrong key or a value encrypted some other way.
  if (text.empty() || text.back() != '\0') return false;
  text.pop_back();
  if (text.find('\0') != std::string::npos) return false;
  *plain = std::move(text);
  return true;
}

}  // namespace okapa::sim
