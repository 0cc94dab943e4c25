#pragma once
// The platform layer's one error currency: success, or a failure with the platform's own
// number (HRESULT, GetLastError(), CURLcode, OpenSSL error) kept for the log line.

#include <cstdint>
#include <string>

namespace okapa::platform {

class Status {
 public:
  Status() = default;
  static Status Ok() { return Status(); }
  static Status Fail(uint32_t code, std::string what = std::string()) {
    Status s;
    s.ok_ = false;
    s.code_ = code;
    s.what_ = std::move(what);
    return s;
  }

  bool ok() const { return ok_; }
  explicit operator bool() const { return ok_; }
  // The platform's number for the failure; 0 on success.
  uint32_t code() const { return code_; }
  const std::string& what() const { return what_; }

 private:
  bool ok_ = true;
  uint32_t code_ = 0;
  std::string what_;
};

}  // namespace okapa::platform
