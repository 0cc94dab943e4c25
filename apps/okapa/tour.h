#pragma once
// The guided tour: a whole trading session against the embedded broker simulator, every
// call printed with its return value and its answer decoded into a table.

#include <ostream>

namespace okapa_cli {

// Runs the tour, writing to out. Answers the process's exit status: 0 when every call
// answered as the simulator documents it, 1 otherwise.
int RunTour(std::ostream& out);

}  // namespace okapa_cli
