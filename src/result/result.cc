/*
 * Maps each (Cmd, SubCmd) pair that has a typed result to a factory for its class. The table is
 * scanned in order by okapa::FindTypedResultRow, and each call makes a fresh object for one
 * answer.
 */
#include "result/result.h"

#include <initializer_list>

#include "result/mix_query.h"
#include "result/result_hk.h"
#include "result/result_multi.h"
#include "result/result_stock.h"
#include "result/result_tfx.h"

namespace {

using okapa::TypedResultRow;

// Each row points at one instantiation of this template, so several SubCmds can share a class: (2,
// 2) and (2, 62) both make a CResultModifyOrder.
template <typename T>
std::unique_ptr<CResult> Create() {
  return std::make_unique<T>();
}

// One row per (Cmd, SubCmd) that has a typed result; any other command answers null and the
// request writes the internal-error output.
constexpr std::initializer_list<TypedResultRow> kTypedResults = {
    {2, 1, &Create<CResultNewOrder>},
    {2, 2, &Create<CResultModifyOrder>},
    {2, 62, &Create<CResultModifyOrder>},
    {2, 3, &Create<CResultQueryOrder>},
    {2, 11, &Create<CResultQueryOrder>},
    {2, 46, &Create<CResultQueryOrder>},
    {2, 4, &Create<CResultQueryMatch>},
    {2, 6, &Create<CResultQueryPosition>},
    {4, 1, &Create<CResultTFXOrder>},
    {4, 2, &Create<CResultTFXOrder>},
    {4, 48, &Create<CResultTFXOrder>},
    {4, 3, &Create<CResultTFXQueryOrder>},
    {4, 15, &Create<CResultTFXQueryOrder>},
    {4, 4, &Create<CResultTFXQueryMatch>},
    {4, 7, &Create<CResultTFXQueryOI>},
    {5, 1, &Create<CResultHKNewOrder>},
    {5, 2, &Create<CResultHKModifyOrder>},
    {5, 5, &Create<CResultHKQueryMatch>},
    {5, 7, &Create<CResultHKQueryPosition>},
    {5, 24, &Create<CResultHKQueryOrder>},
    {6, 1, &Create<CResultXMultiOrder>},
    {6, 2, &Create<CResultXMultiOrder>},
    {6, 3, &Create<CResultXMultiOrder>},
    {6, 4, &Create<CResultXMultiOrder>},
    {6, 5, &Create<CResultMIXQueryData>},
};

}  // namespace

// A linear scan of the table. For example, (4, 48) makes a CResultTFXOrder, while (1, 3), a login
// answer, has no row and gives null.
std::unique_ptr<CResult> CreateTypedResult(int cmd, int subCmd) {
  const TypedResultRow* row = okapa::FindTypedResultRow(kTypedResults, cmd, subCmd);
  return row == nullptr ? nullptr : row->create();
}
