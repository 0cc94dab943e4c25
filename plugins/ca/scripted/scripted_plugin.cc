// A certificate plug-in for tests whose Init text chooses how it behaves:
//   "" or "sign"              signs every text ("scripted:" followed by the text's length)
//   "refuse:CODE:TEXT"        refuses every signature with CODE and TEXT
//   "refuse-once:CODE:TEXT"   refuses the first signature of the object, then signs
//   "fail-init"               Init fails
//   "fail-info"               InfoData fails
// Anything else makes Init fail.
//
// Built with OKAPA_SCRIPTED_REFUSE_AFTER_STORING (as okapa_ca_scripted_refusing.dll), its
// GetCAPlugin stores a new object and then answers 0, as a careless plug-in might: the caller
// must still release that object, and do so before the library goes away.

#include <cstdlib>
#include <cstring>
#include <string>

#include "zamotrade/ca_plugin.h"
#include "plugin_support.h"

namespace {

class ScriptedPlugin final : public okapa_ca::CountedPlugin<ScriptedPlugin> {
 public:
  int ZAMOTRADE_CA_CALL Init(const char* initParam) override {
    const std::string param = initParam ? initParam : "";
    if (param.empty() || param == "sign") return 1;
    if (param == "fail-info") return (fail_info_ = true);
    if (param.rfind("refuse:", 0) == 0) return ParseRefusal(param.substr(7), false);
    if (param.rfind("refuse-once:", 0) == 0) return ParseRefusal(param.substr(12), true);
    return 0;  // "fail-init" and anything unknown
  }

  int ZAMOTRADE_CA_CALL CASign(const char* caId, const char* caKey, const char* text,
                               char** signature) override {
    if (signature == nullptr) return 0;
    *signature = nullptr;
    if (refuse_ && (!refuse_once_ || refusals_ == 0)) {
      ++refusals_;
      return 0;
    }
    const std::string made = "scripted:" + std::to_string(std::strlen(text ? text : ""));
    return okapa_ca::HandOutSignature(made, signature);
  }
  int ZAMOTRADE_CA_CALL GetSignError(char* message, int messageSize, int* code) override {
    return okapa_ca::WriteSignError(error_text_, error_code_, message, messageSize, code);
  }
  int ZAMOTRADE_CA_CALL InfoData(void* info) override { return info != nullptr && !fail_info_; }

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
#if defined(OKAPA_SCRIPTED_REFUSE_AFTER_STORING)
  return 0;
#else
  return 1;
#endif
}
