#pragma once
// Pieces shared by the request tests: account records, a scripted certificate plug-in and a
// scoped echo converter.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "ca/ca_plugin.h"
#include "quorobj_records.h"
#include "request/echo_hook.h"
#include "request/ts_request.h"

namespace okapa {
namespace testing_request {

template <size_t N>
void Put(char (&field)[N], const char* text) {
  std::snprintf(field, N, "%s", text);
}

// A zero-filled account record with the fields a request copies.
inline AccInfo MakeRecord(const char* uid, const char* id, int type = 1) {
  AccInfo record;
  std::memset(&record, 0, sizeof record);
  Put(record.UID, uid);
  Put(record.ID, id);
  Put(record.LoginUID, uid);
  record.Type = type;
  return record;
}

// A plug-in whose answers the test scripts and whose calls it records.
class FakeCAPlugin final : public ICAPlugin {
 public:
  long ZAMOTRADE_CA_CALL QueryInterface(const void*, void** object) override {
    if (object) *object = nullptr;
    return -1;
  }
  unsigned long ZAMOTRADE_CA_CALL AddRef() override { return static_cast<unsigned long>(++refs); }
  unsigned long ZAMOTRADE_CA_CALL Release() override {
    ++releases;
    return static_cast<unsigned long>(--refs);
  }
  int ZAMOTRADE_CA_CALL Init(const char*) override { return 1; }
  int ZAMOTRADE_CA_CALL Reserved4() override { return 0; }
  int ZAMOTRADE_CA_CALL Reserved5() override { return 0; }
  int ZAMOTRADE_CA_CALL CASign(const char* caId, const char* caKey, const char* text,
                               char** signature) override {
    ++sign_calls;
    last_ca_id = caId;
    last_key = caKey;
    last_text = text;
    if (throw_on_sign) throw std::runtime_error("plug-in failure");
    if (give_signature) {
      // Allocated the way the contract demands: the request frees it with free().
      *signature = static_cast<char*>(std::malloc(signature_text.size() + 1));
      std::memcpy(*signature, signature_text.c_str(), signature_text.size() + 1);
    }
    return sign_answer;
  }
  int ZAMOTRADE_CA_CALL GetSignError(char* message, int size, int* code) override {
    ++error_calls;
    if (!error_answers) return 0;
    std::snprintf(message, static_cast<size_t>(size), "%s", error_message.c_str());
    *code = error_code;
    return 1;
  }
  int ZAMOTRADE_CA_CALL Reserved8() override { return 0; }
  int ZAMOTRADE_CA_CALL InfoData(void*) override { return 1; }

  // Script.
  int sign_answer = 1;
  bool give_signature = true;
  std::string signature_text = "SIG";
  bool throw_on_sign = false;
  int error_answers = 1;
  std::string error_message;
  int error_code = 0;

  // Record.
  int sign_calls = 0;
  int error_calls = 0;
  int refs = 1;
  int releases = 0;
  std::string last_ca_id;
  std::string last_key;
  std::string last_text;
};

// What the scripted echo converter saw and answers; reset by EchoScope.
struct EchoScript {
  int calls = 0;
  int echo_type = 0;
  int cmd = 0;
  int sub_cmd = 0;
  std::vector<const CTSParamSet*> sets;
  const CTSAccountEntry* account = nullptr;
  std::string line;  // what it writes
  int answer = 1;    // what it answers
  bool throws = false;
};

inline EchoScript& Echo() {
  static EchoScript script;
  return script;
}

inline int ScriptedEcho(int echoType, int cmd, int subCmd,
                        const std::vector<const CTSParamSet*>& sets, const CTSAccountEntry* account,
                        std::string& out) {
  EchoScript& script = Echo();
  ++script.calls;
  script.echo_type = echoType;
  script.cmd = cmd;
  script.sub_cmd = subCmd;
  script.sets = sets;
  script.account = account;
  if (script.throws) throw std::runtime_error("converter failure");
  out += script.line;
  return script.answer;
}

// Registers the scripted converter for one test.
class EchoScope {
 public:
  EchoScope() {
    Echo() = EchoScript();
    SetEchoTextFn(&ScriptedEcho);
  }
  ~EchoScope() { SetEchoTextFn(nullptr); }
  EchoScope(const EchoScope&) = delete;
  EchoScope& operator=(const EchoScope&) = delete;
};

}  // namespace testing_request
}  // namespace okapa
