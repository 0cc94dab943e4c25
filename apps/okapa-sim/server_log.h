#pragma once
// The server's log: one line per event on standard error, whole lines even when several
// threads write at once. Never given a password or a session key.

#include <string>

namespace okapa::simserver {

void LogLine(const std::string& text);

}  // namespace okapa::simserver
