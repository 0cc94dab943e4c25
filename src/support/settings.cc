/*
 * Keeps the process's one set of settings in a lazily built instance that is never destroyed. Each
 * getter and setter takes the same mutex, and getters return copies, so a reader keeps a stable
 * text while another thread changes the value.
 */
#include "support/settings.h"

#include <utility>

#include "support/no_destructor.h"
#include "support/url_cipher_key.h"

namespace okapa {
namespace {

// Identifies this library to the transport component; any fixed GUID serves.
constexpr char kDefaultAppId[] = "C7A4E1D2-6B3F-4E58-9A0C-2F81D5B6E473";

}  // namespace

// Built on the first call; a function-local static is initialised once even when threads race to
// it.
Settings& Settings::Instance() {
  // Never destroyed: threads that outlive an exit without shut-down still read settings.
  static NoDestructor<Settings> settings;
  return *settings;
}

// Private, so only NoDestructor, as a friend, can build the instance.
Settings::Settings() : url_cipher_key_(kDefaultUrlCipherKey), app_id_(kDefaultAppId) {}

std::string Settings::UrlCipherKey() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return url_cipher_key_;
}

void Settings::SetUrlCipherKey(std::string key) {
  std::lock_guard<std::mutex> lock(mutex_);
  url_cipher_key_ = std::move(key);
}

// Takes the lock through SetUrlCipherKey. Calling this while holding mutex_ would deadlock, since
// std::mutex is not recursive.
void Settings::ResetUrlCipherKey() { SetUrlCipherKey(kDefaultUrlCipherKey); }

std::string Settings::AppId() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return app_id_;
}

void Settings::SetAppId(std::string id) {
  std::lock_guard<std::mutex> lock(mutex_);
  app_id_ = std::move(id);
}

std::string Settings::HttpCaFile() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return http_ca_file_;
}

void Settings::SetHttpCaFile(std::string file) {
  std::lock_guard<std::mutex> lock(mutex_);
  http_ca_file_ = std::move(file);
}

bool Settings::ErrorBoxes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return error_boxes_;
}

void Settings::SetErrorBoxes(bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  error_boxes_ = on;
}

}  // namespace okapa
