// A customer's first program against an installed library: logs the demo user in to the
// embedded simulator and lists its accounts. Usage: consumer LOG_FOLDER
#include <cstdio>
#include <string>

#include "zamotrade/zamotrade.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: consumer LOG_FOLDER\n");
    return 2;
  }
  std::string error;
  if (!ZamoTradeSetLogPath(argv[1], error)) {
    std::fprintf(stderr, "SetLogPath: %s\n", error.c_str());
    return 1;
  }
  long code = 0;
  std::string message;
  if (!ZamoTradeInit("", code, message)) {
    std::fprintf(stderr, "Init failed\n");
    return 1;
  }
  int status = 0;
  if (!ZamoTradeLogin("A123456789", "okapa1234", code, message)) {
    std::fprintf(stderr, "Login refused: %ld %s\n", code, message.c_str());
    status = 1;
  } else {
    std::string accounts;
    ZamoTradeGetAccountList(accounts, "A123456789");
    std::printf("accounts: %ld %s\n", ZamoTradeGetAccountCount("A123456789"), accounts.c_str());
    if (ZamoTradeGetAccountCount("A123456789") != 3) status = 1;
    ZamoTradeLogout("A123456789");
  }
  ZamoTradeFini();
  return status;
}
