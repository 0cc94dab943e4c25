// The real okapa-sim program: its options, its first line, and its stop on SIGTERM.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "server_options.h"
#include "sim/fixture.h"
#include "sim_program.h"
#include "test_client.h"

namespace okapa::simserver::testing {
namespace {

// okapa-sim started with args, its standard output on a pipe; killed if a test leaves it.
class Program : public SimProgram {
 public:
  explicit Program(const std::vector<std::string>& args) : SimProgram(OKAPA_SIM_PROGRAM, args) {}
};

// Port 0 on both addresses asks for any free port, and the regex below requires a nonzero port, so
// the first line must name the ports actually bound. The client and the web connection then use
// those ports.
TEST(OkapaSimProgram, SaysWhereItListensServesAndStopsOnSigterm) {
  Program program({"--listen", "127.0.0.1:0", "--web", "127.0.0.1:0"});
  std::optional<std::string> line = program.Line();
  ASSERT_TRUE(line);
  std::smatch match;
  // Group 1 of the match is the protocol address and group 2 the web address; [1-9][0-9]* rules
  // out port 0 and a leading zero.
  ASSERT_TRUE(std::regex_match(
      *line, match,
      std::regex(R"(listening on (127\.0\.0\.1:[1-9][0-9]*) web (127\.0\.0\.1:[1-9][0-9]*))")))
      << *line;
  TestClient client(match[1].str());
  ASSERT_TRUE(client.connected());
  ASSERT_TRUE(client.Hello());
  ASSERT_TRUE(client.Login(kUserA));
  // A service init answers with five values, and value 3 must equal the web address from the first
  // line, so what clients are told agrees with what the program printed.
  std::optional<protocol::Completion> init = client.Call(protocol::CallOp::kServiceInit, {});
  ASSERT_TRUE(init && init->values.size() == 5);
  EXPECT_EQ(match[2].str(), init->values[3]);
  TestClient web(match[2].str());  // the web services take connections where the line says
  EXPECT_TRUE(web.connected());

  // SIGTERM must reach the logged-in client as a close with the shutdown code, and the process
  // must then exit with 0.
  program.Signal(SIGTERM);
  std::optional<protocol::Close> close = client.WaitClosed();
  ASSERT_TRUE(close);
  EXPECT_EQ(protocol::CloseCode::kShutdown, close->code);
  EXPECT_EQ(0, program.ExitCode());
}

TEST(OkapaSimProgram, HelpExitsZeroABadCommandLineTwoAndAStateFolderItCannotUseOne) {
  struct Case {
    std::vector<std::string> args;
    int code;
  };
  // Help exits 0. A command line that cannot be parsed exits 2: an unknown option, an option
  // without its value, a missing port, port 99999 past 65535, --tls with one file where it takes
  // two, or a fixture file that does not exist. A state folder that cannot be used exits 1.
  const Case cases[] = {
      {{"--help"}, 0},
      {{"--bogus"}, 2},
      {{"--listen"}, 2},
      {{"--listen", "127.0.0.1"}, 2},
      {{"--web", "127.0.0.1:99999"}, 2},
      {{"--tls", "cert.pem"}, 2},
      {{"--state", "/nonexistent/folder"}, 1},
      {{"--fixture", "/nonexistent/fixture.xml"}, 2},
  };
  for (const Case& c : cases) {
    Program program(c.args);
    EXPECT_EQ(c.code, program.ExitCode()) << c.args[0];
    if (c.code == 0) {
      std::optional<std::string> line = program.Line();
      ASSERT_TRUE(line);
      // A find result of 0 means the line begins with the usage text; the other cases are judged
      // by exit code alone.
      EXPECT_EQ(0u, line->find("usage: okapa-sim")) << *line;
    }
  }
}

// The token and address go to the state folder before the first line; ctl finds them there.
TEST(OkapaSimProgram, CtlReachesTheAdminLineWithTheTokenOfTheStateFolder) {
  char dir_template[] = "/tmp/okapa-sim-ctl-XXXXXX";
  // mkdtemp replaces the XXXXXX in dir_template itself, so once it succeeds the array holds the
  // created folder's path.
  ASSERT_NE(nullptr, mkdtemp(dir_template));
  const std::string dir = dir_template;
  Program server({"--state", dir, "--listen", "127.0.0.1:0", "--web", "127.0.0.1:0"});
  ASSERT_TRUE(server.Line());
  struct stat token_file {};
  ASSERT_EQ(0, stat((dir + "/admin-token").c_str(), &token_file));
  // Masking with 0777 keeps only the permission bits: the token file must be readable and writable
  // by its owner and by nobody else.
  EXPECT_EQ(0600u, token_file.st_mode & 0777);

  Program status({"ctl", "--state", dir, "status"});
  std::optional<std::string> answer = status.Line();
  ASSERT_TRUE(answer);
  // Only the start of the status line is fixed; what follows its first field is not checked.
  EXPECT_EQ(0u, answer->find("ok delay-answers=0/0 ")) << *answer;
  EXPECT_EQ(0, status.ExitCode());
  Program unknown({"ctl", "--state", dir, "frobnicate"});
  // value_or("") turns a missing line into an empty text, so the check fails instead of throwing.
  EXPECT_EQ("error unknown command frobnicate", unknown.Line().value_or(""));
  EXPECT_EQ(1, unknown.ExitCode());
  // ctl without --state is a usage error and exits 2.
  Program usage({"ctl", "status"});
  EXPECT_EQ(2, usage.ExitCode());
  // The built-in fixture runs on the machine's clock, which only time moves.
  Program advance({"ctl", "--state", dir, "advance", "60"});
  // The refusal comes back as a line starting with error, with exit code 1, like an unknown
  // command.
  EXPECT_EQ(0u, advance.Line().value_or("").find("error simAdvance moves a fixed clock only"));
  EXPECT_EQ(1, advance.ExitCode());

  server.Signal(SIGTERM);
  EXPECT_EQ(0, server.ExitCode());
  std::filesystem::remove_all(dir);
}

// ctl advance moves a fixture's fixed clock; the process started again on the same state
// folder (and fixture) goes on from where the clock was, not from the fixture's time.
TEST(OkapaSimProgram, CtlAdvanceMovesTheClockAndARestartOnTheStateKeepsIt) {
  char dir_template[] = "/tmp/okapa-sim-clock-XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(dir_template));
  const std::string dir = dir_template;
  // The built-in fixture text is edited in memory. ServerTime is inserted right before the first
  // Permit='Y', so it lands in that same element and gives the fixture a fixed clock.
  std::string fixture = sim::BuiltinFixtureText();
  const size_t service = fixture.find("Permit='Y'");
  ASSERT_NE(std::string::npos, service);
  fixture.insert(service, "ServerTime='20240102 093000' ");
  // The temporary stream is flushed before any program starts, so the program reads the whole
  // fixture.
  std::ofstream(dir + "/fixture.xml") << fixture << std::flush;
  const std::vector<std::string> args = {"--fixture", dir + "/fixture.xml", "--state",
                                         dir,         "--listen",           "127.0.0.1:0",
                                         "--web",     "127.0.0.1:0"};
  // Worked numbers: the fixture starts at 09:30:00, and the first run's 60-second advance gives
  // 09:31:00. The second run on the same folder starts from 09:31:00 rather than the fixture's
  // 09:30:00, so its advance gives 09:32:00.
  for (const char* expected :
       {"ok time=20240102 093100 filled=0 moves=0", "ok time=20240102 093200 filled=0 moves=0"}) {
    Program server(args);
    ASSERT_TRUE(server.Line());
    Program advance({"ctl", "--state", dir, "advance", "60"});
    EXPECT_EQ(expected, advance.Line().value_or(""));
    EXPECT_EQ(0, advance.ExitCode());
    // Each server is stopped before the next one opens the same state folder.
    server.Signal(SIGTERM);
    EXPECT_EQ(0, server.ExitCode());
  }
  std::filesystem::remove_all(dir);
}

// make-cert writes what --tls serves; the admin line stays in the clear beside TLS clients.
TEST(OkapaSimProgram, MakeCertWritesWhatTlsServesAndCtlStillReachesTheAdminLine) {
  char dir_template[] = "/tmp/okapa-sim-tls-XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(dir_template));
  const std::string dir = dir_template;
  const std::string certs = dir + "/certs";
  Program make({"make-cert", certs});
  // The first line names ca.pem under the folder given; the loop below checks that all three files
  // exist.
  EXPECT_EQ(0u, make.Line().value_or("").find("wrote " + certs + "/ca.pem"));
  ASSERT_EQ(0, make.ExitCode());
  for (const char* name : {"/ca.pem", "/cert.pem", "/key.pem"}) {
    EXPECT_TRUE(std::filesystem::exists(certs + name)) << name;
  }
  // make-cert without a folder is a usage error (2). --tls with a key file that does not exist, or
  // with the key given as the certificate, parses but fails to start (1).
  EXPECT_EQ(2, Program({"make-cert"}).ExitCode());
  EXPECT_EQ(1, Program({"--tls", certs + "/cert.pem", certs + "/none.pem"}).ExitCode());
  EXPECT_EQ(1, Program({"--tls", certs + "/key.pem", certs + "/key.pem"}).ExitCode());

  Program server({"--tls", certs + "/cert.pem", certs + "/key.pem", "--state", dir, "--listen",
                  "127.0.0.1:0", "--web", "127.0.0.1:0"});
  ASSERT_TRUE(server.Line());
  Program status({"ctl", "--state", dir, "status"});
  EXPECT_EQ(0u, status.Line().value_or("").find("ok delay-answers=0/0 "));
  EXPECT_EQ(0, status.ExitCode());

  server.Signal(SIGTERM);
  EXPECT_EQ(0, server.ExitCode());
  std::filesystem::remove_all(dir);
}

TEST(OkapaSimOptions, HostPortTexts) {
  struct Case {
    const char* text;
    bool ok;
    const char* host;
    unsigned short port;
  };
  const Case cases[] = {
      {"127.0.0.1:0", true, "127.0.0.1", 0}, {"0.0.0.0:9000", true, "0.0.0.0", 9000},
      {"[::1]:65535", true, "::1", 65535},   {"localhost:1", true, "localhost", 1},
      {"127.0.0.1", false, "", 0},           {":9000", false, "", 0},
      {"127.0.0.1:65536", false, "", 0},     {"127.0.0.1:-1", false, "", 0},
      {"127.0.0.1:", false, "", 0},          {"::1:9000", false, "", 0},
      {"[::1]9000", false, "", 0},
  };
  for (const Case& c : cases) {
    HostPort parsed;
    // An IPv6 host needs brackets and comes back without them. A port must be present and lie in 0
    // to 65535, and the host must not be empty.
    EXPECT_EQ(c.ok, ParseHostPort(c.text, &parsed)) << c.text;
    if (!c.ok) continue;
    EXPECT_EQ(c.host, parsed.host) << c.text;
    EXPECT_EQ(c.port, parsed.port) << c.text;
  }
}

}  // namespace
}  // namespace okapa::simserver::testing
