#pragma once
// What the tests of the library against a real okapa-sim process share: the server started on
// a state folder of the test's own (and again on the same port), its admin line through
// `okapa-sim ctl`, the library started on it with the customer connected, and a tally of what
// the library pushed. Linux only.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "api/api_test_support.h"
#include "net/restart_scenario.h"
#include "sim_program.h"
#include "zamotrade/zamotrade.h"

namespace okapa_net_test {

using okapa::simserver::testing::SimProgram;
using okapa_test::Header;

inline constexpr char kFixture[] = OKAPA_TEST_DATA "/net/no_permit_fixture.xml";

// A fresh state folder and no server until the test starts one.
class ServerProcessTest : public okapa_test::ExportTest {
 protected:
  void SetUp() override {
    ExportTest::SetUp();
    char name[] = "/tmp/okapa_server_XXXXXX";
    ASSERT_TRUE(mkdtemp(name));
    state_ = name;
  }
  void TearDown() override {
    ZamoTradeRemoveNotify(&tally_);
    ExportTest::TearDown();
    server_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(state_, ignored);
  }

  // Starts okapa-sim on the state folder and port ("0": any), with more options when given,
  // and answers the port it took. Its log goes to log_file, or where the test's does when that
  // is empty.
  std::string StartServer(const std::string& port, const std::vector<std::string>& more = {},
                          const std::string& log_file = std::string()) {
    std::vector<std::string> args{"--fixture", kFixture, "--listen", "127.0.0.1:" + port,
                                  "--state", state_};
    args.insert(args.end(), more.begin(), more.end());
    server_ = std::make_unique<SimProgram>(OKAPA_SIM_PROGRAM, args, log_file);
    // Its first line says where it listens.
    std::optional<std::string> line = server_->Line();
    std::smatch match;
    static const std::regex kFirstLine("listening on 127\\.0\\.0\\.1:(\\d+) web .*");
    if (!line || !std::regex_match(*line, match, kFirstLine)) {
      ADD_FAILURE() << "okapa-sim did not start: " << line.value_or("(no line)");
      return std::string();
    }
    return match[1].str();
  }

  // Runs `okapa-sim ctl --state FOLDER command...` against the server; its answer line.
  std::string Ctl(const std::vector<std::string>& command) {
    std::vector<std::string> args{"ctl", "--state", state_};
    args.insert(args.end(), command.begin(), command.end());
    SimProgram ctl(OKAPA_SIM_PROGRAM, args);
    std::optional<std::string> line = ctl.Line();
    EXPECT_EQ(0, ctl.ExitCode().value_or(-1)) << line.value_or("(no answer)");
    return line.value_or("");
  }

  // Starts the library on the server with the channel's settings, logs the user in and
  // connects its message servers.
  void StartLibrary(const std::string& port, const std::string& settings,
                    const std::string& scheme = "tcp") {
    Start(scheme + "://127.0.0.1:" + port + "?" + settings);
    ASSERT_EQ(1, ZamoTradeAddNotify(&tally_));
    long code = 0;
    std::string message;
    ASSERT_EQ(1, ZamoTradeLogin(kUser, okapa_test::kPassword, code, message)) << message;
    ASSERT_EQ(1, ZamoTradeConnect(kUser));
    ASSERT_TRUE(tally_.WaitUntil([](const PushTally& t) { return t.Connections() == 1; }))
        << ::testing::PrintToString(tally_.Statuses());
  }

  std::string state_;
  std::unique_ptr<SimProgram> server_;
  PushTally tally_;
};

}  // namespace okapa_net_test
