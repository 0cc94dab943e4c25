#pragma once
// The one exception type of the system: a platform failure that the code raising it cannot
// answer for itself (a value the automation conversion refuses, say). It travels to the
// catch-all of the operation that started the work, which turns it into that operation's
// internal-error result; it never crosses an exported function or a callback.

#include <cstdint>
#include <stdexcept>
#include <string>

namespace okapa {

class PlatformError : public std::runtime_error {
 public:
  // The automation conversion's number for a value of the wrong kind (DISP_E_TYPEMISMATCH).
  static constexpr uint32_t kTypeMismatch = 0x80020005;

  PlatformError(uint32_t code, const std::string& what) : std::runtime_error(what), code_(code) {}

  // The platform's number for the failure, as the log line prints it ("hr=%08X").
  uint32_t code() const { return code_; }

 private:
  uint32_t code_;
};

}  // namespace okapa
