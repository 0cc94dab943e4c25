#pragma once
// Process-wide settings that have built-in defaults and may be changed by configuration or
// by tests. Thread-safe: every accessor takes the object's lock and returns a copy.

#include <mutex>
#include <string>

namespace okapa {

template <typename T>
class NoDestructor;

class Settings {
 public:
  // The one instance of the process.
  static Settings& Instance();

  Settings(const Settings&) = delete;
  Settings& operator=(const Settings&) = delete;

  // The fixed key text of the URL parameter cipher, shared with the broker's server: a
  // GUID-form text of 36 characters. A secret: never write it to the log.
  std::string UrlCipherKey() const;
  void SetUrlCipherKey(std::string key);
  // Puts the built-in key back.
  void ResetUrlCipherKey();

  // The application identifier the module gives the transport component at start-up: a
  // GUID-form text of 36 characters without braces.
  std::string AppId() const;
  void SetAppId(std::string id);

  // A PEM file of CAs the HTTP client trusts besides the system's (a test server's CA, a
  // broker's private CA); empty for the system's alone. Servers are always verified.
  std::string HttpCaFile() const;
  void SetHttpCaFile(std::string file);

  // Whether certificate errors are also shown in a modal box where the platform has one (on
  // by default); they are always logged. Unattended programs and tests switch it off.
  bool ErrorBoxes() const;
  void SetErrorBoxes(bool on);

 private:
  friend class NoDestructor<Settings>;
  Settings();

  mutable std::mutex mutex_;
  std::string url_cipher_key_;
  std::string app_id_;
  std::string http_ca_file_;
  bool error_boxes_ = true;
};

}  // namespace okapa
