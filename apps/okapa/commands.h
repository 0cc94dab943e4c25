#pragma once
// The okapa commands over TradeApp: `call` runs one method, `watch` prints events as they
// arrive, and the method list of `help`. Each answers the process's exit status.

#include <ostream>
#include <string>
#include <vector>

namespace okapa_cli {

// The options every session command reads: --channel, --user, and the password from
// --password-stdin (the first line of standard input), --password or the environment variable
// OKAPA_PASSWORD, in that order. A value on the command line is visible to every user of the
// machine in the process list: the other two are not.
struct SessionOptions {
  std::string channel;  // "" is the embedded simulator
  std::string user = "A123456789";
  std::string password = "okapa1234";  // the demo user's, when none is given
};

// Reads `--name value` options that the session and the command know (`extra` lists the
// command's own option names, kept in *extra_values in the same order) and the flag
// --password-stdin; the words that are not options go to *words. false with a message in
// *error for an unknown option, one without its value, two sources of the password, or
// --password-stdin without a line to read.
bool ReadOptions(const std::vector<std::string>& argv, const std::vector<std::string>& extra,
                 SessionOptions* options, std::vector<std::string>* extra_values,
                 std::vector<std::string>* words, std::string* error);

// okapa call METHOD ARG...: starts the library on the channel, logs the user in (as far as the
// method needs: none for Init and Init2, a start only for Login and SetLogPath), runs the
// method and prints its result and out values, answer texts decoded into tables. Exit status
// 0 when the method succeeded (result 0, pnRet not 0 when it has one, rc=1 when its answer
// has a header), 1 when it did not or the session could not be opened, 2 for a usage error.
int RunCall(const std::vector<std::string>& argv, std::ostream& out, std::ostream& err);

// okapa watch [--events N] [--seconds S]: logs in, connects to the message servers and
// prints every event as it arrives until SIGINT or SIGTERM, N events or S seconds.
int RunWatch(const std::vector<std::string>& argv, std::ostream& out, std::ostream& err);

// Every method with its parameters, one a line. false when the method table is faulty.
bool PrintMethods(std::ostream& out);

}  // namespace okapa_cli
