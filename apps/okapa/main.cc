// okapa: a command-line client of the trading API.

#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "okapa/commands.h"
#include "okapa/tour.h"

namespace {

// Goes to standard output for help or a missing command, and to standard error after an unknown
// one.
void PrintUsage(std::ostream& out) {
  out << "usage: okapa <command>\n"
         "\n"
         "commands:\n"
         "  tour [--channel C]\n"
         "         a guided trading session against the broker simulator on channel C\n"
         "         (default: the embedded one; tcp://HOST:PORT reaches an okapa-sim): log in,\n"
         "         list the accounts, place an order in each market (Taiwan stocks, futures\n"
         "         and options, Hong Kong stocks), modify one, see a fill, query orders,\n"
         "         fills, positions and open interest, cancel, log out. Every call is shown\n"
         "         with its return value and its answer decoded into a table. Exit status 0\n"
         "         when every answer is as expected.\n"
         "  call [--channel C] [--user U] [--password P | --password-stdin] METHOD ARG...\n"
         "         starts the library on channel C (default: the embedded simulator), logs\n"
         "         user U in (default: the simulator's demo user) and runs one TradeApp\n"
         "         method with the given inputs: its result, its out values and its answer\n"
         "         decoded into a table; passwords are shown as ***. Queries answer\n"
         "         synchronously. Exit status 0 when the method succeeded, 1 when it did not\n"
         "         (a result other than 0, pnRet 0, or an answer whose header has rc other\n"
         "         than 1 or whose order record was not accepted), 2 for wrong arguments,\n"
         "         numbers beyond -2147483648 to 2147483647 included.\n"
         "  watch [--channel C] [--user U] [--password P | --password-stdin] [--events N]\n"
         "        [--seconds S]\n"
         "         logs in, connects to the message servers and prints every event as it\n"
         "         arrives, until interrupted (Ctrl-C), N events or S seconds (at most a\n"
         "         year).\n"
         "\n"
         "The password: --password-stdin reads it from the first line of standard input;\n"
         "--password P gives it on the command line, where every user of the machine can\n"
         "read it; otherwise it comes from the environment variable OKAPA_PASSWORD, or is\n"
         "the demo user's.\n"
         "  help   this text and the methods of `call` with their parameters\n";
}

}  // namespace

int main(int argc, char** argv) {
  // With no arguments command is empty, which matches no command and falls through to the usage
  // text with exit status 2.
  const std::string command = argc > 1 ? argv[1] : "";
  // rest drops the program name and the command word; with argc 1 it starts at argv + 1, which
  // equals argv + argc, so it is empty. "okapa call Foo 1" gives rest {"Foo", "1"}.
  const std::vector<std::string> rest(argv + (argc > 1 ? 2 : 1), argv + argc);
  if (command == "tour") return okapa_cli::RunTourCommand(rest, std::cout, std::cerr);
  if (command == "call") return okapa_cli::RunCall(rest, std::cout, std::cerr);
  if (command == "watch") return okapa_cli::RunWatch(rest, std::cout, std::cerr);
  // Help prints the usage, a blank line and the method table; the exit status is 1 only when
  // PrintMethods reports the table faulty.
  if (command == "help" || command == "--help" || command == "-h") {
    PrintUsage(std::cout);
    std::cout << "\n";
    return okapa_cli::PrintMethods(std::cout) ? 0 : 1;
  }
  // An unknown command gets an error line and the usage on standard error, while an empty one gets
  // the usage on standard output; both exit with 2, the usage-error status.
  if (!command.empty()) std::cerr << "okapa: unknown command: " << command << "\n\n";
  PrintUsage(command.empty() ? std::cout : std::cerr);
  return 2;
}
