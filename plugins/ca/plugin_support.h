#pragma once
// What every plug-in of ours shares: how the library exports GetCAPlugin, reference
// counting and the unused table entries, and handing texts to the caller in the forms
// the contract asks for.

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

#include "zamotrade/ca_plugin.h"

#if defined(_WIN32)
#define OKAPA_CA_EXPORT __declspec(dllexport)
#else
#define OKAPA_CA_EXPORT __attribute__((visibility("default")))
#endif

namespace okapa_ca {

// A plug-in object that deletes itself when its last reference is released. The contract
// allows no virtual destructor, so the object is deleted as the class that made it.
template <class Plugin>
class CountedPlugin : public ICAPlugin {
 public:
  long ZAMOTRADE_CA_CALL QueryInterface(const void*, void** object) override {
    if (object) *object = nullptr;
    return -1;
  }
  unsigned long ZAMOTRADE_CA_CALL AddRef() override { return ++references_; }
  unsigned long ZAMOTRADE_CA_CALL Release() override {
    const unsigned long left = --references_;
    if (left == 0) delete static_cast<Plugin*>(this);
    return left;
  }
  int ZAMOTRADE_CA_CALL Reserved4() override { return 0; }
  int ZAMOTRADE_CA_CALL Reserved5() override { return 0; }
  int ZAMOTRADE_CA_CALL Reserved8() override { return 0; }

 protected:
  ~CountedPlugin() = default;

 private:
  std::atomic<unsigned long> references_{1};
};

// Stores in *signature a copy of text from malloc (the caller frees it); 0 without memory.
inline int HandOutSignature(const std::string& text, char** signature) {
  *signature = static_cast<char*>(std::malloc(text.size() + 1));
  if (*signature == nullptr) return 0;
  std::memcpy(*signature, text.c_str(), text.size() + 1);
  return 1;
}

// Writes text into the caller's buffer (cut to fit, NUL-terminated) and code into *out;
// 0 when the caller gave no room.
inline int WriteSignError(const std::string& text, int code, char* message, int messageSize,
                          int* out) {
  if (message == nullptr || messageSize <= 0 || out == nullptr) return 0;
  std::strncpy(message, text.c_str(), static_cast<size_t>(messageSize) - 1);
  message[messageSize - 1] = '\0';
  *out = code;
  return 1;
}

}  // namespace okapa_ca
