#pragma once
// What the fields of each kind of answer hold, as the library hands them out for the
// simulator's records: the names a table shows beside F0, F1, ...

#include "okapa/output_table.h"

namespace okapa_cli::labels {

extern const FieldLabels kAccountList;
extern const FieldLabels kStockNewOrder;
extern const FieldLabels kHkNewOrder;
extern const FieldLabels kOrderChange;  // stock modify, futures/options new order and modify
extern const FieldLabels kCancel;       // the order-block answer of the cancels
extern const FieldLabels kStockOrders;
extern const FieldLabels kStockMatches;
extern const FieldLabels kStockPositions;
extern const FieldLabels kFutOptOrders;
extern const FieldLabels kFutOptMatches;
extern const FieldLabels kOpenInterest;
extern const FieldLabels kHkOrders;
extern const FieldLabels kHkMatches;
extern const FieldLabels kHkPositions;

}  // namespace okapa_cli::labels
