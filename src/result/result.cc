#include "result/result.h"

#include <initializer_list>

namespace {

using okapa::TypedResultRow;

template <typename T>
std::unique_ptr<CResult> Create() {
  return std::make_unique<T>();
}

// One row per (Cmd, SubCmd) that has a typed result, e.g. {2, 1, &Create<CResultNewOrder>}.
// The market result classes add their rows here as they are written; until then every
// command answers null and the request writes the internal-error output.
constexpr std::initializer_list<TypedResultRow> kTypedResults = {};

}  // namespace

std::unique_ptr<CResult> CreateTypedResult(int cmd, int subCmd) {
  const TypedResultRow* row = okapa::FindTypedResultRow(kTypedResults, cmd, subCmd);
  return row == nullptr ? nullptr : row->create();
}
