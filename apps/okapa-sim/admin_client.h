#pragma once
// okapa-sim ctl: the program as a client of a running server's admin line. It sends one
// command and prints the answer line.

#include <string>
#include <vector>

namespace okapa::simserver {

// Where a server with --state DIR leaves its admin token and the address it listens on.
constexpr char kAdminTokenFile[] = "admin-token";
constexpr char kAdminAddressFile[] = "admin-address";

// Writes the token (mode 0600) and the address into dir; false with *error set.
bool WriteAdminFiles(const std::string& dir, const std::string& token, const std::string& address,
                     std::string* error);

// Runs "ctl" with args (after the word ctl): 0 when the server answered ok, 1 when it
// answered error or could not be reached, 2 on a bad command line.
int RunCtl(const std::vector<std::string>& args);

}  // namespace okapa::simserver
