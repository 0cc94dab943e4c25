#include "support/settings.h"

#include <utility>

namespace okapa {
namespace {

// Must equal the key of the broker's server that decrypts the getBID.aspx parameter.
constexpr char kDefaultUrlCipherKey[] = "5E1B7C3A-92D4-4F60-A8c1-3B7E0D95F2A6";

// Identifies this library to the transport component; any fixed GUID serves.
constexpr char kDefaultAppId[] = "C7A4E1D2-6B3F-4E58-9A0C-2F81D5B6E473";

}  // namespace

Settings& Settings::Instance() {
  static Settings settings;
  return settings;
}

Settings::Settings() : url_cipher_key_(kDefaultUrlCipherKey), app_id_(kDefaultAppId) {}

std::string Settings::UrlCipherKey() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return url_cipher_key_;
}

void Settings::SetUrlCipherKey(std::string key) {
  std::lock_guard<std::mutex> lock(mutex_);
  url_cipher_key_ = std::move(key);
}

void Settings::ResetUrlCipherKey() { SetUrlCipherKey(kDefaultUrlCipherKey); }

std::string Settings::AppId() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return app_id_;
}

void Settings::SetAppId(std::string id) {
  std::lock_guard<std::mutex> lock(mutex_);
  app_id_ = std::move(id);
}

}  // namespace okapa
