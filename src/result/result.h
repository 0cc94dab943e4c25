#pragma once
// The typed results: one class per command that reads a result document and writes the
// caller's output, and the factory that picks the class for a command.

#include <memory>

#include "output/output_envelope.h"
#include "result/account_key.h"
#include "result/ts_result.h"

// Base of every typed result. A typed result is created for one answer, used once by the
// thread writing the output, and deleted.
class CResult {
 public:
  CResult() = default;
  CResult(const CResult&) = delete;
  CResult& operator=(const CResult&) = delete;
  virtual ~CResult() = default;

  // Reads result and fills envelope. 1 when the result was a success and has been written;
  // 0 when the caller writes the result's error instead (envelope->SetResultError(*result)).
  // May throw (std::bad_alloc, okapa::PlatformError): the caller's catch-all turns that into
  // the internal-error output.
  virtual int Init(CTSResult* result, COutputEnvelope* envelope) = 0;
};

namespace okapa {

// One command that has a typed result: the pair it answers and how to make the object.
struct TypedResultRow {
  int cmd;
  int sub_cmd;
  std::unique_ptr<CResult> (*create)();
};

// The row of rows for (cmd, subCmd), the first when several match; null when none does.
template <typename Rows>
const TypedResultRow* FindTypedResultRow(const Rows& rows, int cmd, int subCmd) {
  for (const TypedResultRow& row : rows) {
    if (row.cmd == cmd && row.sub_cmd == subCmd) return &row;
  }
  return nullptr;
}

}  // namespace okapa

// A new typed result for the command, or null when the command has none (the login group,
// Cmd 1, is read by its entry points directly). Throws only std::bad_alloc.
std::unique_ptr<CResult> CreateTypedResult(int cmd, int subCmd);
