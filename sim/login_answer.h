#pragma once
// The Info fragment of the broker's answer to a login: an Info element holding a Data element
// with the login's settings and the customer's trade section (accounts with their message
// servers, certificates), or with the refusal's error.

#include <string>

#include "sim/fixture.h"

namespace okapa::sim {

// What a granted login hands out besides the fixture's data.
struct LoginGrant {
  std::string session_key;  // the key the web services accept from now on
  std::string auth_key;
  std::string server_time;  // "YYYYMMDD HHMMSS"
};

// "<Info><Data Code='0'>settings<Trade UID DispUID AuthKey>accounts certificates</Trade>
// </Data></Info>".
std::string GrantedLoginInfo(const User& user, const LoginGrant& grant);
// "<Info><Data Code='code'><Error><ErrCode>..</ErrCode><Desc>..</Desc></Error></Data></Info>".
std::string RefusedLoginInfo(int code, const std::string& err_code, const std::string& desc);

}  // namespace okapa::sim
