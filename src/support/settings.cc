#include "support/settings.h"

#include <utility>

namespace okapa {
namespace {

// Must equal the key of the broker's server that decrypts the getBID.aspx parameter.
constexpr char kDefaultUrlCipherKey[] = "5E1B7C3A-92D4-4F60-A8c1-3B7E0D95F2A6";

}  // namespace

Settings& Settings::Instance() {
  static Settings settings;
  return settings;
}

Settings::Settings() : url_cipher_key_(kDefaultUrlCipherKey) {}

std::string Settings::UrlCipherKey() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return url_cipher_key_;
}

void Settings::SetUrlCipherKey(std::string key) {
  std::lock_guard<std::mutex> lock(mutex_);
  url_cipher_key_ = std::move(key);
}

void Settings::ResetUrlCipherKey() { SetUrlCipherKey(kDefaultUrlCipherKey); }

}  // namespace okapa
