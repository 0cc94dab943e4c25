#pragma once
// Login answers for the login-result tests: builders of small answers, the whole answer in
// tests/data/result_login, a permit check answering from a table, and one login run.

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "result/permit_check.h"
#include "result/result_login.h"
#include "result/ts_result.h"

namespace okapa::testing {

inline std::string ReadLoginFixture(const std::string& name) {
  std::ifstream in(std::string(OKAPA_TEST_DATA) + "/result_login/" + name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

constexpr char kGoodTime[] = "<ServerTime>20101231 083000</ServerTime>";

// A result document whose Info holds <Data data_attrs>inner</Data>.
inline std::string LoginAnswer(const std::string& inner,
                               const std::string& data_attrs = "Code='0'") {
  return "<Result Code='0'><Data><Info><Data " + data_attrs + ">" + inner +
         "</Data></Info></Data></Result>";
}

// A Trade element holding children.
inline std::string Trade(const std::string& children,
                         const std::string& attrs = "UID='U1' DispUID='User One'") {
  return "<Trade " + attrs + ">" + children + "</Trade>";
}

inline std::string Account(const std::string& attrs, const std::string& children = "") {
  return "<Account " + attrs + ">" + children + "</Account>";
}

// The answer: a good server time and a Trade element holding children.
inline std::string TradeAnswer(const std::string& children) {
  return LoginAnswer(std::string(kGoodTime) + Trade(children));
}

// Refuses the accounts listed as "<type>-<AID>" and records every question.
class TablePermit : public IPermitCheck {
 public:
  int IsEnabled() override { return enabled; }
  int IsPermitted(const char* aid, int type) override {
    std::string key = std::to_string(type) + "-" + aid;
    asked.push_back(key);
    return refused.count(key) ? 0 : 1;
  }

  int enabled = 0;
  std::set<std::string> refused;
  std::vector<std::string> asked;
};

// One login answer read the way the login operation reads it.
struct LoginRun {
  // Parses text as the answer to (cmd, subCmd) and reads it into login.
  int Run(const std::string& text, int cmd = 1, int subCmd = 3) {
    result.Init(cmd, subCmd, text.c_str());
    return login.Init(&result, &permit, TsObject());
  }
  // The trade service object is only stored by the parse, never used: any address will do.
  CTSObject* TsObject() { return reinterpret_cast<CTSObject*>(&ts_object_stand_in); }

  CTSResult result;
  TablePermit permit;
  int ts_object_stand_in = 0;
  CResultLogin login;
};

}  // namespace okapa::testing
