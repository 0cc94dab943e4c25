/*
 * Implements the ctl side of the admin line and the server's files that feed it. RunCtl parses the
 * arguments, takes the token and address from the state directory when --state is given, builds
 * one "ADMIN TOKEN COMMAND" line and sends it with Ask, then turns the answer into an exit code.
 * WriteAdminFiles is the server's half: it leaves the two files that FirstLine later reads back.
 * Ask uses an io_context of its own for one bounded exchange.
 */
#include "admin_client.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <asio/buffers_iterator.hpp>
#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read_until.hpp>
#include <asio/streambuf.hpp>
#include <asio/write.hpp>
#include <chrono>
#include <cstdio>
#include <fstream>

#include "gateway.h"
#include "server_options.h"

namespace okapa::simserver {

namespace {

// The exit codes promised at the end of kCtlUsage.
constexpr int kExitOk = 0;
constexpr int kExitError = 1;
constexpr int kExitUsage = 2;
// How long ctl waits to connect and for its answer.
constexpr std::chrono::seconds kAnswerBound{10};

constexpr char kCtlUsage[] =
    "usage: okapa-sim ctl [--state DIR | --token HEX] [--connect HOST:PORT] COMMAND...\n"
    "Sends COMMAND to a running okapa-sim's admin line and prints the answer. The token and\n"
    "the address come from DIR (the server's --state) unless given.\n"
    "Commands: delay-answers N MS, drop-answers N, garble-answer, close-connections,\n"
    "close-connection ID, pause, resume, refuse-logins on|off, stall-pushes MS, status,\n"
    "advance SECONDS (moves a fixed clock: ok time=YYYYMMDD HHMMSS filled=N moves=M).\n"
    "Exit 0 on an ok answer, 1 on an error answer or none, 2 on a bad command line.\n";

bool WriteFile(const std::string& path, const std::string& text, std::string* error) {
  // The mode 0600 applies only when open creates the file. O_TRUNC drops a longer leftover, so
  // FirstLine reads only this text.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    *error = "cannot write " + path;
    return false;
  }
  // A file left by an earlier run keeps its mode: it is narrowed before the token goes in.
  bool written = ::fchmod(fd, 0600) == 0;
  const std::string line = text + "\n";
  written = written && ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  // close runs even after a failed fchmod or write, because it comes first in the &&; a failed
  // close also fails the whole write.
  written = ::close(fd) == 0 && written;
  if (!written) *error = "cannot write " + path;
  return written;
}

std::string FirstLine(const std::string& path) {
  // A missing or empty file gives an empty string, which RunCtl reports. getline drops the line
  // feed that WriteFile appended.
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

struct CtlOptions {
  std::string state_dir, token, connect, command;
};

bool ParseCtl(const std::vector<std::string>& args, CtlOptions* options, std::string* error) {
  size_t i = 0;
  // Options come first, and each one takes a value. The first word not starting with "--" begins
  // the command: ["--state", "/s", "delay-answers", "3", "50"] gives state_dir "/s" and command
  // "delay-answers 3 50".
  for (; i < args.size() && args[i].rfind("--", 0) == 0; ++i) {
    const std::string& arg = args[i];
    if (i + 1 >= args.size()) {
      *error = arg + " takes a value";
      return false;
    }
    if (arg == "--state") {
      options->state_dir = args[++i];
    } else if (arg == "--token") {
      options->token = args[++i];
    } else if (arg == "--connect") {
      options->connect = args[++i];
    } else {
      *error = "unknown option " + arg;
      return false;
    }
  }
  for (; i < args.size(); ++i) options->command += (options->command.empty() ? "" : " ") + args[i];
  // Equal emptiness means both or neither were given; exactly one of --state and --token is
  // required.
  if (options->state_dir.empty() == options->token.empty()) {
    *error = "give --state or --token";
  } else if (options->state_dir.empty() && options->connect.empty()) {
    *error = "--token needs --connect";
  } else if (options->command.empty()) {
    *error = "no command";
  }
  // Success means no message was set, since RunCtl passes an empty error.
  return error->empty();
}

// The server's answer line to line, or an "error ..." of this side's.
std::string Ask(const HostPort& address, const std::string& line) {
  asio::io_context io;
  asio::ip::tcp::endpoint endpoint;
  std::string error;
  if (!ResolveEndpoint(io, address, &endpoint, &error)) return "error " + error;
  asio::ip::tcp::socket socket(io);
  asio::streambuf answer;
  // This stays the answer when run_for's bound expires before the handlers finish; each handler
  // overwrites it on failure or success. The one bound covers connect, send and read together.
  std::string outcome = "error no answer within " + std::to_string(kAnswerBound.count()) + " s";
  socket.async_connect(endpoint, [&](const std::error_code& connected) {
    if (connected) {
      outcome = "error cannot connect: " + connected.message();
      return;
    }
    asio::async_write(socket, asio::buffer(line), [&](const std::error_code& wrote, size_t) {
      if (wrote) {
        outcome = "error cannot send: " + wrote.message();
        return;
      }
      asio::async_read_until(socket, answer, '\n', [&](const std::error_code& read, size_t size) {
        if (read) {
          outcome = "error the server hung up without an answer";
          return;
        }
        // The size that async_read_until reports includes the delimiter, so "ok pause\n" (9 bytes)
        // yields "ok pause". Any bytes past the first line are ignored.
        std::string text(asio::buffers_begin(answer.data()),
                         asio::buffers_begin(answer.data()) + static_cast<long>(size) - 1);
        outcome = text;
      });
    });
  });
  io.run_for(kAnswerBound);
  return outcome;
}

}  // namespace

bool WriteAdminFiles(const std::string& dir, const std::string& token, const std::string& address,
                     std::string* error) {
  // The address file is written only once the token file is written; error names the file that
  // failed.
  return WriteFile(dir + "/" + kAdminTokenFile, token, error) &&
         WriteFile(dir + "/" + kAdminAddressFile, address, error);
}

int RunCtl(const std::vector<std::string>& args) {
  // --help counts only as the sole argument; anywhere else ParseCtl rejects it as needing a value
  // or as unknown.
  if (args.size() == 1 && args[0] == "--help") {
    std::fputs(kCtlUsage, stdout);
    return kExitOk;
  }
  CtlOptions options;
  std::string error;
  if (!ParseCtl(args, &options, &error)) {
    std::fprintf(stderr, "okapa-sim ctl: %s\n%s", error.c_str(), kCtlUsage);
    return kExitUsage;
  }
  if (!options.state_dir.empty()) {
    // ParseCtl rejected --token alongside --state, so the token always comes from the file here,
    // while a given --connect overrides the address file.
    options.token = FirstLine(options.state_dir + "/" + kAdminTokenFile);
    if (options.connect.empty()) {
      options.connect = FirstLine(options.state_dir + "/" + kAdminAddressFile);
    }
    if (options.token.empty() || options.connect.empty()) {
      std::fprintf(stderr, "okapa-sim ctl: no admin token and address in %s\n",
                   options.state_dir.c_str());
      return kExitError;
    }
  }
  HostPort address;
  if (!ParseHostPort(options.connect, &address)) {
    std::fprintf(stderr, "okapa-sim ctl: --connect takes HOST:PORT, not \"%s\"\n%s",
                 options.connect.c_str(), kCtlUsage);
    return kExitUsage;
  }
  const std::string answer = Ask(address, "ADMIN " + options.token + " " + options.command + "\n");
  std::printf("%s\n", answer.c_str());
  // Only "ok" or a line starting with "ok " exits 0; "okay" or any "error ..." exits 1.
  return answer == "ok" || answer.rfind("ok ", 0) == 0 ? kExitOk : kExitError;
}

}  // namespace okapa::simserver
