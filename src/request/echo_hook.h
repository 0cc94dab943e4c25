#pragma once
// The seam through which the signing operations of the requests obtain the echo line that
// replaces their text to sign when the caller chose an echo type. The converters that build
// those lines register one function here, process-wide, at start-up. While none is
// registered every conversion produces nothing, which the signing operations treat exactly
// like a converter that declined: Sign falls back to its plain sign text and SignBlock
// offers the empty text.

#include <string>
#include <vector>

class CTSParamSet;
struct CTSAccountEntry;

namespace okapa {

// Appends the echo line of each parameter set to out ("|" between lines) for the command
// cmd/subCmd and the caller's echo type. sets holds the request's parameter set, or the
// parameter sets of one order block; an entry may be null (a request without parameters).
// account is the account entry the line is written for, possibly null. Answers 1 when it
// produced the lines, 0 when it declined. May throw: the signing operation then fails.
using EchoTextFn = int (*)(int echoType, int cmd, int subCmd,
                           const std::vector<const CTSParamSet*>& sets,
                           const CTSAccountEntry* account, std::string& out);

// Registers fn for every later conversion; null unregisters. Thread-safe.
void SetEchoTextFn(EchoTextFn fn);

// The text the registered converter produced, whatever it answered; empty when none is
// registered. Exceptions of the converter propagate.
std::string MakeEchoSignText(int echoType, int cmd, int subCmd,
                             const std::vector<const CTSParamSet*>& sets,
                             const CTSAccountEntry* account);

}  // namespace okapa
