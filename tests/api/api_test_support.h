#pragma once
// What the export tests share: the built-in customers, reading an answer's header and
// records, a sink that a test waits on, and a fixture that gives each test a shut-down
// library and a log folder of its own.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "api/answer_fields.h"
#include "api/zamo_trade_obj.h"
#include "support/log.h"
#include "support/settings.h"
#include "zamotrade/zamotrade.h"

namespace okapa_test {

// Users of the simulator's built-in fixture.
constexpr char kUserA[] = "A123456789";
constexpr char kUserB[] = "B223456789";
constexpr char kPassword[] = "okapa1234";

// Every event in delivery order, for a test to wait on (each wait bounded).
class EventLog : public IZamoTradeNotify {
 public:
  using Texts = std::vector<std::string>;

  int OnNotify(long nEventID, const std::string& sData) override {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.emplace_back(nEventID, sData);
    cv_.notify_all();
    return 0;
  }
  // The texts of event id once `until` holds for them; false after the bound.
  bool WaitUntil(long id, const std::function<bool(const Texts&)>& until, Texts* texts) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, kWaitBound, [&] {
      texts->clear();
      for (const auto& event : events_) {
        if (event.first == id) texts->push_back(event.second);
      }
      return until(*texts);
    });
  }
  // The texts of event id once there are at least n (fewer after the bound).
  Texts WaitFor(long id, size_t n) {
    Texts texts;
    WaitUntil(id, [n](const Texts& all) { return all.size() >= n; }, &texts);
    return texts;
  }
  // The last text of event id whose cookie is cookie; "" when none came within the bound.
  std::string WaitForCookie(long id, const std::string& cookie) {
    std::string found;
    Texts texts;
    WaitUntil(
        id,
        [&](const Texts& all) {
          for (const std::string& text : all) {
            if (Header(text, "cookie") == cookie) found = text;
          }
          return !found.empty();
        },
        &texts);
    return found;
  }

 private:
  static constexpr std::chrono::seconds kWaitBound{20};
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::pair<long, std::string>> events_;
};

// Every test starts and ends with the library shut down, logging into a folder of its own
// (made at the start, removed at the end), with error boxes off so that no test waits for
// a person.
class ExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZamoTradeFini();
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    folder_ = std::filesystem::current_path() /
              (std::string(test->test_suite_name()) + "_" + test->name() + "_" +
               std::to_string(std::random_device()()));
    std::filesystem::create_directories(folder_);
    TheTradeObj().StoreLogPath(folder_.string());
    okapa::Settings::Instance().SetErrorBoxes(false);
  }
  void TearDown() override {
    ZamoTradeFini();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  // Starts the library on channel ("" is the built-in simulator).
  static void Start(const std::string& channel = "") {
    long code = 0;
    std::string message;
    ASSERT_EQ(1, ZamoTradeInit(channel.c_str(), code, message)) << code << " " << message;
  }
  static void LogIn(const char* uid) {
    long code = 0;
    std::string message;
    ASSERT_EQ(1, ZamoTradeLogin(uid, kPassword, code, message)) << code << " " << message;
  }
  // The text of the current log file.
  static std::string LogText() {
    std::ifstream in(g_Log.CurrentFile(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::filesystem::path folder_;
};

// An export test on the built-in simulator, started, with events_ listening to every event.
class ListeningTest : public ExportTest {
 protected:
  void SetUp() override {
    ExportTest::SetUp();
    Start();
    ASSERT_EQ(1, ZamoTradeAddNotify(&events_));
  }
  void TearDown() override {
    ZamoTradeRemoveNotify(&events_);
    ExportTest::TearDown();
  }

  EventLog events_;
};

}  // namespace okapa_test
