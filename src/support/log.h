#pragma once
// The module's one logger. Lines are written as
//   g_Log(8).Write("CTSObject::Call() tsCall failed. hr=%08X", hr);
// Level 8 marks failures, 64 information. The logger drops lines until start-up has
// initialised the logging component, so logging is always safe.

#include "mivlog.h"

namespace okapa {

constexpr int kLogError = 8;
constexpr int kLogInfo = 64;

}  // namespace okapa

// Never destroyed (see log.cc).
extern CMivLog& g_Log;
