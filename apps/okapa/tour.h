#pragma once
// The guided tour: a whole trading session against a broker simulator - the embedded one, or
// an okapa-sim server reached through a network channel - every call printed with its return
// value and its answer decoded into a table.

#include <ostream>
#include <string>
#include <vector>

namespace okapa_cli {

// Runs the tour on channel ("" is the embedded simulator), writing to out. Answers the
// process's exit status: 0 when every call answered as the simulator documents it, 1
// otherwise.
int RunTour(std::ostream& out, const std::string& channel);

// `okapa tour [--channel C]`: runs the tour, or answers 2 with the usage on err for other
// arguments.
int RunTourCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace okapa_cli
