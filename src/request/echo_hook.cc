#include "request/echo_hook.h"

#include <atomic>

namespace okapa {
namespace {

std::atomic<EchoTextFn> g_echoTextFn{nullptr};

}  // namespace

void SetEchoTextFn(EchoTextFn fn) { g_echoTextFn.store(fn); }

std::string MakeEchoSignText(int echoType, int cmd, int subCmd,
                             const std::vector<const CTSParamSet*>& sets,
                             const CTSAccountEntry* account) {
  std::string text;
  EchoTextFn fn = g_echoTextFn.load();
  // The converter's answer is deliberately ignored: a declined conversion leaves whatever
  // it wrote (normally nothing), and the caller decides what an empty text means.
  if (fn) fn(echoType, cmd, subCmd, sets, account, text);
  return text;
}

}  // namespace okapa
