// A certificate plug-in for tests whose Init text chooses how it behaves:
//   "" or "sign"              signs every text ("scripted:" followed by the text's length)
//   "refuse:CODE:TEXT"        refuses every signature with CODE and TEXT
//   "refuse-once:CODE:TEXT"   refuses the first signature of the object, then signs
//   "fail-init"               Init fails
//   "fail-info"               InfoData fails
// Anything else makes Init fail.

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

#include "zamotrade/ca_plugin.h"
#include "ca_export.h"

namespace {

class ScriptedPlugin final : public ICAPlugin {
 public:
  long QueryInterface(const void*, void** object) override {
    if (object) *object = nullptr;
    return -1;
  }
  unsigned long AddRef() override { return ++references_; }
  unsigned long Release() override {
    const unsigned long left = --references_;
    if (left == 0) delete this;
    return left;
  }

  int Init(const char* initParam) override {
    const std::string param = initParam ? initParam : "";
    if (param.empty() || param == "sign") return 1;
    if (param == "fail-info") return (fail_info_ = true);
    if (param.rfind("refuse:", 0) == 0) return ParseRefusal(param.substr(7), false);
    if (param.rfind("refuse-once:", 0) == 0) return ParseRefusal(param.substr(12), true);
    return 0;  // "fail-init" and anything unknown
  }
  int Reserved4() override { return 0; }
  int Reserved5() override { return 0; }

  int CASign(const char* caId, const char* caKey, const char* text, char** signature) override {
    if (signature == nullptr) return 0;
    *signature = nullptr;
    if (refuse_ && (!refuse_once_ || refusals_ == 0)) {
      ++refusals_;
      return 0;
    }
    const std::string made = "scripted:" + std::to_string(std::strlen(text ? text : ""));
    *signature = static_cast<char*>(std::malloc(made.size() + 1));
    if (*signature == nullptr) return 0;
    std::memcpy(*signature, made.c_str(), made.size() + 1);
    return 1;
  }
  int GetSignError(char* message, int messageSize, int* code) override {
    if (message == nullptr || messageSize <= 0 || code == nullptr) return 0;
    std::strncpy(message, error_text_.c_str(), static_cast<size_t>(messageSize) - 1);
    message[messageSize - 1] = '\0';
    *code = error_code_;
    return 1;
  }
  int Reserved8() override { return 0; }
  int InfoData(void* info) override { return info != nullptr && !fail_info_; }

 private:
  // "CODE:TEXT"
  int ParseRefusal(const std::string& refusal, bool once) {
    const size_t colon = refusal.find(':');
    error_code_ = std::atoi(refusal.substr(0, colon).c_str());
    error_text_ = colon == std::string::npos ? std::string() : refusal.substr(colon + 1);
    refuse_ = true;
    refuse_once_ = once;
    return 1;
  }

  std::atomic<unsigned long> references_{1};
  bool fail_info_ = false;
  bool refuse_ = false;
  bool refuse_once_ = false;
  int refusals_ = 0;
  int error_code_ = 0;
  std::string error_text_;
};

}  // namespace

extern "C" OKAPA_CA_EXPORT int GetCAPlugin(ICAPlugin** out) {
  if (out == nullptr) return 0;
  *out = new ScriptedPlugin();
  return 1;
}
