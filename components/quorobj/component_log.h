#pragma once
// The component's own log (MIV_QuorObj_<date>.log in the folder given to QuorInit). Lines
// are written only while the logging component runs.

#include "mivlog.h"

namespace okapa::quorobj {

constexpr int kLogError = 8;
constexpr int kLogInfo = 64;

CMivLog& Log();
// Points the log at folder.
void SetLogFolder(const char* folder);

}  // namespace okapa::quorobj
