// The kill and restart of a server under a trading customer (net/restart_scenario.h), as a
// program built on the shipped module alone, so that the Windows build can be tried against a
// Linux okapa-sim. The driver that started it does the killing and the restarting:
//   it writes "kill the server" when a call is in flight: the driver kills the server;
//   it writes "restart the server" once it has seen the loss: the driver starts the server
//   again on the same port and state and writes "restarted" on its standard input.
// Exit status 0 only when every report and fill arrived exactly once and agrees with the
// restarted server's book; otherwise what failed is on standard error.
//
// Usage: restart_client CHANNEL   (tcp://127.0.0.1:PORT, with a long timeout_ms)

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>

#include "net/restart_scenario.h"
#include "zamotrade/zamotrade.h"

namespace {

using okapa_net_test::PushTally;

int Fail(const std::string& what) {
  std::fprintf(stderr, "restart_client: %s\n", what.c_str());
  return 1;
}

void Say(const char* line) {
  std::printf("%s\n", line);
  std::fflush(stdout);
}

// The library started on channel, the user logged in and its message servers connected.
bool StartTrading(const std::string& channel, PushTally& tally, std::string* failure) {
  std::error_code no_temp;
  const std::filesystem::path temp = std::filesystem::temp_directory_path(no_temp);
  std::string text;
  if (!no_temp) ZamoTradeSetLogPath((temp / "okapa-restart-client").string().c_str(), text);
  long code = 0;
  if (ZamoTradeInit(channel.c_str(), code, text) != 1) {
    *failure = "the library does not start: " + text;
    return false;
  }
  if (ZamoTradeAddNotify(&tally) != 1) {
    *failure = "the sink was not taken";
    return false;
  }
  if (ZamoTradeLogin(okapa_net_test::kUser, okapa_net_test::kPassword, code, text) != 1) {
    *failure = "login refused: " + std::to_string(code) + " " + text;
    return false;
  }
  if (ZamoTradeConnect(okapa_net_test::kUser) != 1 ||
      !tally.WaitUntil([](const PushTally& t) { return t.Connections() == 1; })) {
    *failure = "the message server did not connect";
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return Fail("usage: restart_client CHANNEL");
  PushTally tally;
  std::string failure;
  if (StartTrading(argv[1], tally, &failure)) {
    failure = okapa_net_test::KillAndRestart(
        tally, [] { Say("kill the server"); },
        [] {
          Say("restart the server");
          std::string line;
          return std::getline(std::cin, line) && line.rfind("restarted", 0) == 0;
        });
  }
  // The sink is this function's: no delivery may reach it once main returns.
  ZamoTradeRemoveNotify(&tally);
  ZamoTradeFini();
  if (!failure.empty()) return Fail(failure);
  Say("every report and fill arrived once");
  return 0;
}
