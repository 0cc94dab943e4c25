#pragma once
// Sends the module's log lines to a fresh folder for the life of one test, so a test can
// assert which lines a failure wrote.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <string>

#include "support/log.h"

namespace okapa {

class LogCapture {
 public:
  LogCapture() {
    // Helpers' builds may run the same test at once: the folder is per run.
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    folder_ = std::filesystem::current_path() /
              ("log_" + name + "_" + std::to_string(std::random_device()()));
    std::filesystem::remove_all(folder_);
    const std::string folder = folder_.string();
    MivLogInit(folder.c_str(), 0, 0xFF, true, true, 0);
    g_Log.storage(folder.c_str(), "MIV", "Result", false, false);
  }
  ~LogCapture() {
    MivLogFini();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // How many lines were written at level with exactly this message.
  int Count(int level, const std::string& message) const {
    std::ifstream in(g_Log.CurrentFile(), std::ios::binary);
    const std::regex line(R"(.* \[\d+\] L(\d\d) (.*))");
    int count = 0;
    for (std::string text; std::getline(in, text);) {
      std::smatch match;
      if (std::regex_match(text, match, line) && std::stoi(match[1]) == level &&
          match[2] == message) {
        ++count;
      }
    }
    return count;
  }

 private:
  std::filesystem::path folder_;
};

}  // namespace okapa
