// The first exports against the transport's embedded simulator: start-up and shut-down of
// the global trade object, the guard of the exports that need a started library, and the
// settings that work without one.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>

#include "api/api_test_support.h"
#include "api/zamo_trade_obj.h"
#include "platform/network.h"
#include "platform/system.h"
#include "result/log_capture.h"
#include "zamotrade/zamotrade.h"

namespace {

constexpr char kConfigStart[] = "<?xml version='1.0' encoding='big5'?><Result Code='0' ";

class NullNotify : public IZamoTradeNotify {
 public:
  int OnNotify(long, const std::string&) override { return 0; }
};

class ExportsTest : public okapa_test::ExportTest {
 protected:
  int Init(const char* channel = "") {
    long code = -7;
    std::string message = "untouched";
    const int result = ZamoTradeInit(channel, code, message);
    EXPECT_EQ(code, -7);
    EXPECT_EQ(message, "untouched");
    return result;
  }
};

TEST_F(ExportsTest, StartsOnTheSimulatorOnceUntilShutDown) {
  ASSERT_EQ(Init(), 1);
  EXPECT_EQ(TheTradeObj().IsInited(), 1);
  // The module's log writes into the chosen folder.
  g_Log(okapa::kLogInfo).Write("started");
  EXPECT_EQ(g_Log.CurrentFile().rfind(folder_.string(), 0), 0u) << g_Log.CurrentFile();

  // A second start-up keeps everything it has: it does not even look at a channel the
  // transport would refuse, but it says that the channel asked for is not the one in use.
  CTSObject* first = TheTradeObj().TSObject();
  ASSERT_EQ(Init("tcp://unknown.invalid:1"), 1);
  EXPECT_EQ(TheTradeObj().TSObject(), first);
  EXPECT_NE(LogText().find(" L08 ZamoTradeInit() Already started on channel []; channel "
                           "[tcp://unknown.invalid:1] is ignored."),
            std::string::npos);
  ASSERT_EQ(Init(""), 1);  // the same channel again: nothing to warn about
  EXPECT_EQ(LogText().find("channel [] is ignored"), std::string::npos);

  ZamoTradeFini();
  EXPECT_EQ(TheTradeObj().IsInited(), 0);
  EXPECT_EQ(TheTradeObj().TSObject(), nullptr);
  // Shut-down keeps the chosen folder for the next start-up.
  EXPECT_EQ(TheTradeObj().LogPath(), folder_.string());

  ASSERT_EQ(Init(), 1);
  EXPECT_EQ(TheTradeObj().IsInited(), 1);
  std::string config;
  EXPECT_EQ(ZamoTradeGetConfig("", config), 1);
}

TEST_F(ExportsTest, ShutDownWithoutStartUpIsHarmless) {
  ZamoTradeFini();
  ZamoTradeFini();
  EXPECT_EQ(TheTradeObj().IsInited(), 0);
  EXPECT_EQ(Init(), 1);
}

TEST_F(ExportsTest, ARefusedChannelIsExplainedInTheLibrarysOwnLog) {
  const std::filesystem::path fixture = folder_ / "no_web_host.xml";
  std::ofstream(fixture) << "<?xml version='1.0'?><SimFixture><Service Permit='N'/></SimFixture>";
  const std::string channel = "sim:" + fixture.string();
  EXPECT_EQ(Init(channel.c_str()), 0);
  EXPECT_NE(LogText().find(" L08 ZamoTradeInit() The transport refused channel [" + channel +
                           "]: "),
            std::string::npos)
      << LogText();
  EXPECT_NE(LogText().find("WebHost"), std::string::npos) << "the reason itself is named";
}

TEST_F(ExportsTest, RefusedChannelLeavesTheLibraryStopped) {
  EXPECT_EQ(Init("tcp://unknown.invalid:1"), 0);
  EXPECT_EQ(TheTradeObj().IsInited(), 0);
  EXPECT_EQ(TheTradeObj().TSObject(), nullptr);
  std::string config = "untouched";
  EXPECT_EQ(ZamoTradeGetConfig("", config), 0);
  EXPECT_EQ(config, "untouched");
  // The failed attempt does not block a good one.
  EXPECT_EQ(Init(), 1);
}

TEST_F(ExportsTest, GuardedExportsRefuseBeforeStartUp) {
  okapa::LogCapture log;
  struct Case {
    const char* name;
    int (*call)(std::string&);
  };
  const Case cases[] = {
      {"ZamoTradeGetConfig", [](std::string& out) { return ZamoTradeGetConfig("", out); }},
      {"ZamoTrade_GetSingleStockQuota",
       [](std::string& out) { return ZamoTrade_GetSingleStockQuota("", "A1", "2330", out); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out = "untouched";
    EXPECT_EQ(c.call(out), 0);
    EXPECT_EQ(out, "untouched");
    EXPECT_EQ(log.Count(okapa::kLogError, std::string(c.name) + "() ZamoTradeObj didn't Init."), 1);
  }
}

TEST_F(ExportsTest, ServiceQuestionsAnswerOnceStarted) {
  ASSERT_EQ(Init(), 1);
  std::string config;
  ASSERT_EQ(ZamoTradeGetConfig("", config), 1);
  EXPECT_EQ(config.rfind(kConfigStart, 0), 0u) << config;
  std::string quota = "untouched";
  EXPECT_EQ(ZamoTrade_GetSingleStockQuota("", "A1", "2330", quota), 1);
  EXPECT_NE(quota, "untouched");
}

TEST_F(ExportsTest, EchoTypeNeedsAServiceAndKnownValues) {
  EXPECT_EQ(ZamoTradeSetEchoType(1, 1), 0);  // no trade service object yet
  ASSERT_EQ(Init(), 1);
  const struct {
    int cmd, echo, result;
  } cases[] = {{0, 1, 0}, {4, 0, 0}, {3, 2, 0}, {1, 1, 1}, {2, 0, 1}, {3, 1, 1}};
  for (const auto& c : cases) {
    EXPECT_EQ(ZamoTradeSetEchoType(c.cmd, c.echo), c.result) << c.cmd << "," << c.echo;
  }
  EXPECT_EQ(TheTradeObj().TSObject()->IsOrderAsync(), 1);
  EXPECT_EQ(TheTradeObj().TSObject()->IsQueryAsync(), 0);
}

TEST_F(ExportsTest, EchoTypeAnswersZeroOnceShutDownIsUnderWay) {
  ASSERT_EQ(Init(), 1);
  CTSObject* ts = TheTradeObj().TSObject();
  std::thread fini;
  {
    // A running export keeps the shut-down waiting, with the trade service object alive.
    okapa::ExportScope running;
    fini = std::thread([] { ZamoTradeFini(); });
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!TheTradeObj().IsClosing() && std::chrono::steady_clock::now() < bound) {
      std::this_thread::yield();
    }
    ASSERT_TRUE(TheTradeObj().IsClosing());
    EXPECT_EQ(ZamoTradeSetEchoType(2, 0), 0);
    EXPECT_EQ(ts->IsQueryAsync(), 1);  // unchanged
  }
  fini.join();
}

TEST_F(ExportsTest, NotifySinksRegisterWithoutStartUp) {
  NullNotify sink;
  EXPECT_EQ(ZamoTradeAddNotify(&sink), 1);
  ZamoTradeRemoveNotify(&sink);
  ZamoTradeRemoveNotify(&sink);  // absent now: nothing happens
  ZamoTradeSetExecOrderType(1);
}

TEST_F(ExportsTest, WithoutAChosenFolderTheLogsGoToTheDefaultFolder) {
  const std::string expected = okapa::platform::DefaultLogFolder();
  std::error_code ignored;
  // A user's own log folder is left as it was found.
  const bool existed = std::filesystem::exists(expected, ignored);
  TheTradeObj().StoreLogPath("");
  TheTradeObj().InitLog();
  EXPECT_EQ(TheTradeObj().LogPath(), expected);
  MivLogFini();
  if (!existed) std::filesystem::remove_all(expected, ignored);
}

TEST(LocalAddressTest, SkipsPlaceholdersAndAnswersDottedIPv4) {
  EXPECT_TRUE(okapa::platform::IsPlaceholderAddress("127.0.0.1"));
  EXPECT_TRUE(okapa::platform::IsPlaceholderAddress("0.0.0.0"));
  EXPECT_FALSE(okapa::platform::IsPlaceholderAddress("10.0.0.1"));
  const std::string address = TheTradeObj().FindLocalIP();
  EXPECT_TRUE(std::regex_match(address, std::regex(R"(\d{1,3}(\.\d{1,3}){3})"))) << address;
  EXPECT_NE(address, "0.0.0.0");
}

}  // namespace
