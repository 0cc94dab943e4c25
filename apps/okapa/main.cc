// okapa: a command-line client of the trading API, built on its exported functions only.

#include <cstring>
#include <iostream>

#include "okapa/tour.h"

namespace {

void PrintUsage(std::ostream& out) {
  out << "usage: okapa <command>\n"
         "\n"
         "commands:\n"
         "  tour   a guided trading session against the embedded broker simulator: log in,\n"
         "         list the accounts, place an order in each market (Taiwan stocks, futures\n"
         "         and options, Hong Kong stocks), modify one, see a fill, query orders,\n"
         "         fills, positions and open interest, cancel, log out. Every call is shown\n"
         "         with its return value and its answer decoded into a table. Exit status 0\n"
         "         when every answer is as expected.\n"
         "  help   this text\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "tour") == 0) return okapa_cli::RunTour(std::cout);
  if (argc == 2 && (std::strcmp(argv[1], "help") == 0 || std::strcmp(argv[1], "--help") == 0 ||
                    std::strcmp(argv[1], "-h") == 0)) {
    PrintUsage(std::cout);
    return 0;
  }
  if (argc > 1) std::cerr << "okapa: unknown command: " << argv[1] << "\n\n";
  PrintUsage(argc > 1 ? std::cerr : std::cout);
  return 2;
}
