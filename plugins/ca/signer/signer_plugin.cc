// The certificate plug-in that signs with a PKCS#12 file. Its Init text names the file and its
// password as "PATH|PASSWORD" (the first '|' separates them; a relative PATH is taken from the
// process's current directory). Every refusal is final for the order (-4): a missing file,
// a wrong password or an expired certificate does not mend itself between attempts.

#include <string>

#include "plugin_support.h"
#include "pkcs12_signer.h"
#include "zamotrade/ca_plugin.h"

namespace {

class SignerPlugin final : public okapa_ca::CountedPlugin<SignerPlugin> {
 public:
  int ZAMOTRADE_CA_CALL Init(const char* initParam) override {
    const std::string param = initParam ? initParam : "";
    const size_t bar = param.find('|');
    if (bar == std::string::npos || bar == 0) return 0;
    path_ = param.substr(0, bar);
    password_ = param.substr(bar + 1);
    return 1;
  }

  int ZAMOTRADE_CA_CALL CASign(const char*, const char*, const char* text,
                               char** signature) override {
    if (signature == nullptr) return 0;
    *signature = nullptr;
    std::string made;
    if (path_.empty()) {
      failure_ = {okapa_ca::kStopRetrying, "the signer was not initialised"};
      return 0;
    }
    if (!okapa_ca::SignDetached(path_, password_, text ? text : "", &made, &failure_)) return 0;
    return okapa_ca::HandOutSignature(made, signature);
  }
  int ZAMOTRADE_CA_CALL GetSignError(char* message, int messageSize, int* code) override {
    return okapa_ca::WriteSignError(failure_.text, failure_.code, message, messageSize, code);
  }
  int ZAMOTRADE_CA_CALL InfoData(void* info) override { return info != nullptr; }

 private:
  std::string path_;
  std::string password_;
  okapa_ca::SignFailure failure_;
};

}  // namespace

extern "C" OKAPA_CA_EXPORT int GetCAPlugin(ICAPlugin** out) {
  if (out == nullptr) return 0;
  *out = new SignerPlugin();
  return 1;
}
