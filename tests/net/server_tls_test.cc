// The library over tls:// against a real okapa-sim --tls: calls and pushes go through, a
// connection the server closes comes back in a new session; and every way the two ends fail
// to agree (a certificate from a CA the client does not trust or for another host, TLS on one
// side only) fails Init with its reason within the connect time-out, never a hang.

#include <chrono>
#include <string>
#include <vector>

#include "net/server_process_test.h"

namespace okapa_net_test {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int kConnectMs = 2000;

class ServerTlsTest : public ServerProcessTest {
 protected:
  // Runs `okapa-sim make-cert` into a folder of the state folder named folder; its path.
  std::string MakeCert(const std::string& folder, const std::vector<std::string>& hosts = {}) {
    std::vector<std::string> args{"make-cert", state_ + "/" + folder};
    args.insert(args.end(), hosts.begin(), hosts.end());
    SimProgram make(OKAPA_SIM_PROGRAM, args);
    EXPECT_EQ(0, make.ExitCode().value_or(-1)) << folder;
    return state_ + "/" + folder;
  }
  std::string StartTlsServer(const std::string& certs) {
    return StartServer("0", {"--tls", certs + "/cert.pem", certs + "/key.pem"});
  }
};

TEST_F(ServerTlsTest, CallsAndPushesGoThroughTlsAndAClosedConnectionComesBackInANewSession) {
  const std::string certs = MakeCert("certs");
  const std::string port = StartTlsServer(certs);
  ASSERT_FALSE(port.empty());
  StartLibrary(port, "ca=" + certs + "/ca.pem&connect_ms=" + std::to_string(kConnectMs), "tls");
  ASSERT_TRUE(Placed(PlaceOrder(0))) << tally_.Counts();
  ASSERT_TRUE(tally_.WaitUntil([](const PushTally& t) { return t.reports.size() == 1; }))
      << tally_.Counts();

  EXPECT_EQ(0u, Ctl({"close-connections"}).find("ok"));
  ASSERT_TRUE(tally_.WaitUntil([](const PushTally& t) {
    return t.Losses() == 1 && t.Connections() == 2;
  })) << ::testing::PrintToString(tally_.Statuses());
  ASSERT_TRUE(Placed(PlaceOrder(1))) << tally_.Counts();
  ASSERT_TRUE(tally_.WaitUntil([](const PushTally& t) { return t.reports.size() == 2; }))
      << tally_.Counts();
}

TEST_F(ServerTlsTest, EndsThatDoNotAgreeFailInitWithTheReasonWithinTheConnectTimeOut) {
  const std::string good = MakeCert("good");
  const std::string stranger = MakeCert("stranger");
  const std::string other_host = MakeCert("other-host", {"other-host.invalid"});
  const std::string name_only = MakeCert("name-only", {"localhost"});
  struct Case {
    const char* what;
    std::string certs;  // the server's --tls; empty: a server in the clear
    std::string scheme, host, ca;
    const char* reason;
  };
  const Case cases[] = {
      {"a CA that did not sign the server's certificate", good, "tls", "127.0.0.1",
       stranger + "/ca.pem", "certificate was refused: unable to get local issuer certificate"},
      {"a certificate for another host name", other_host, "tls", "localhost",
       other_host + "/ca.pem", "certificate was refused: hostname mismatch"},
      {"a certificate without the address", name_only, "tls", "127.0.0.1",
       name_only + "/ca.pem", "certificate was refused: IP address mismatch"},
      {"tcp:// to a --tls server", good, "tcp", "127.0.0.1", "",
       "the server refused the hello: this server speaks TLS only"},
      {"tls:// to a server in the clear", "", "tls", "127.0.0.1", good + "/ca.pem",
       "the server's answer is not TLS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string port = c.certs.empty() ? StartServer("0") : StartTlsServer(c.certs);
    ASSERT_FALSE(port.empty());
    std::string channel = c.scheme + "://" + c.host + ":" + port +
                          "?connect_ms=" + std::to_string(kConnectMs);
    if (!c.ca.empty()) channel += "&ca=" + c.ca;
    long code = 0;
    std::string message;
    const auto start = Clock::now();
    EXPECT_EQ(0, ZamoTradeInit(channel.c_str(), code, message));
    EXPECT_LT(Clock::now() - start, milliseconds(kConnectMs));
    const std::string log = LogText();
    const size_t refused = log.find("The transport refused channel [" + channel + "]: ");
    ASSERT_NE(refused, std::string::npos) << log;
    const std::string line = log.substr(refused, log.find('\n', refused) - refused);
    EXPECT_NE(line.find(c.reason), std::string::npos) << line;
    ZamoTradeFini();
    server_.reset();
  }
}

}  // namespace
}  // namespace okapa_net_test
