/*
 * Label tables for the answers of trade methods: each maps a record's field names (F0, F1, ...) to
 * the words a table shows beside them. call.cc picks one table per method name, and several
 * methods share a table. Field numbers missing from a table get no label from it.
 */
#include "okapa/answer_labels.h"

namespace okapa_cli::labels {

// Empty on purpose: the account list's fields come with names of their own.
const FieldLabels kAccountList{};  // its fields carry their own names

// The stock answer has quantity in F1 and OID in F2; kHkNewOrder below has the two swapped.
const FieldLabels kStockNewOrder{
    {"F0", "accepted"}, {"F1", "quantity"}, {"F2", "OID"}, {"F3", "order no"}};

const FieldLabels kHkNewOrder{
    {"F0", "accepted"}, {"F1", "OID"}, {"F2", "quantity"}, {"F3", "order no"}};

// Shared by Stock_ModifyOrder, FutOpt_NewOrder and FutOpt_ModifyOrder.
const FieldLabels kOrderChange{{"F0", "accepted"}, {"F1", "OID"},           {"F2", "symbol"},
                               {"F3", "order no"}, {"F4", "open quantity"}, {"F5", "state"},
                               {"F6", "price"},    {"F7", "changed at"}};

// Shared by the stock and futures/options cancels; F6 and F7 hold either the time and state or an
// error, so their labels name both.
const FieldLabels kCancel{{"F0", "done"},         {"F1", "quantity cancelled"}, {"F2", "OID"},
                          {"F3", "order no"},     {"F4", "open quantity"},      {"F5", "ok"},
                          {"F6", "time / error"}, {"F7", "state / error text"}};

// The numbering has gaps (F17, F19, F20, F24, F27 and more): those fields show no label.
const FieldLabels kStockOrders{
    {"F0", "account"},    {"F1", "trade date"},  {"F2", "nTT"},         {"F3", "side"},
    {"F4", "nOT"},        {"F5", "symbol"},      {"F6", "quantity"},    {"F7", "price"},
    {"F8", "price type"}, {"F9", "OID"},         {"F10", "open"},       {"F11", "matched"},
    {"F12", "cancelled"}, {"F13", "order type"}, {"F14", "changed at"}, {"F15", "order no"},
    {"F16", "finished"},  {"F18", "fills"},      {"F21", "changes"},    {"F22", "avg fill"},
    {"F23", "flags"},     {"F25", "condition"},  {"F26", "ordered at"}, {"F28", "state"}};

// Side appears twice, at F2 and at F18.
const FieldLabels kStockMatches{{"F0", "account"}, {"F1", "OID"},       {"F2", "side"},
                                {"F3", "symbol"},  {"F4", "quantity"},  {"F5", "nTT"},
                                {"F6", "price"},   {"F7", "nOT"},       {"F8", "order no"},
                                {"F9", "time"},    {"F10", "match no"}, {"F11", "trade date"},
                                {"F18", "side"}};

// F2 and F3 are both labeled net; there is no F0 label, and the account comes last at F31.
const FieldLabels kStockPositions{
    {"F1", "symbol"},     {"F2", "net"},         {"F3", "net"},        {"F8", "sold"},
    {"F9", "net value"},  {"F15", "sold value"}, {"F16", "net fills"}, {"F22", "sell fills"},
    {"F30", "avg price"}, {"F31", "account"}};

// Each leg is followed by its price (F5/F6, F8/F9), so two fields show as price; matched also
// appears twice, at F15 and F25.
const FieldLabels kFutOptOrders{
    {"F0", "account"},     {"F1", "trade date"},   {"F2", "order no"},    {"F3", "OID"},
    {"F4", "nTT"},         {"F5", "leg 1"},        {"F6", "price"},       {"F7", "side"},
    {"F8", "leg 2"},       {"F9", "price"},        {"F10", "leg 2 side"}, {"F11", "price type"},
    {"F12", "ordered at"}, {"F13", "quantity"},    {"F14", "open"},       {"F15", "matched"},
    {"F16", "cancelled"},  {"F17", "offset"},      {"F18", "condition"},  {"F19", "pre-order"},
    {"F20", "finished"},   {"F21", "flags"},       {"F22", "state"},      {"F23", "changed at"},
    {"F24", "avg fill"},   {"F25", "matched"},     {"F26", "fills"},      {"F27", "changes"},
    {"F33", "side"},       {"F39", "any fill (2)"}};

// Side is labeled at both F5 and F24.
const FieldLabels kFutOptMatches{{"F0", "account"},   {"F1", "OID"},    {"F2", "trade date"},
                                 {"F3", "order no"},  {"F4", "symbol"}, {"F5", "side"},
                                 {"F6", "quantity"},  {"F7", "price"},  {"F8", "nTT"},
                                 {"F9", "offset"},    {"F10", "leg"},   {"F11", "time"},
                                 {"F12", "match no"}, {"F24", "side"}};

// Open-interest rows begin with the trade date rather than the account; side appears at F3 and
// F31, and F4 and F8 are unlabeled.
const FieldLabels kOpenInterest{{"F0", "trade date"}, {"F1", "account"},   {"F2", "symbol"},
                                {"F3", "side"},       {"F5", "avg price"}, {"F6", "quantity"},
                                {"F7", "bought"},     {"F9", "sold"},      {"F31", "side"}};

// The Hong Kong order table orders its fields differently from kStockOrders, e.g. symbol at F3 and
// side at F5.
const FieldLabels kHkOrders{
    {"F0", "account"},    {"F1", "trade date"}, {"F2", "nTT"},         {"F3", "symbol"},
    {"F4", "nOT"},        {"F5", "side"},       {"F6", "quantity"},    {"F7", "price"},
    {"F8", "price type"}, {"F9", "OID"},        {"F10", "finished"},   {"F11", "open"},
    {"F12", "flags"},     {"F13", "cancelled"}, {"F14", "ordered at"}, {"F15", "changed at"},
    {"F16", "state"},     {"F18", "fills"},     {"F19", "order no"},   {"F20", "avg fill"},
    {"F27", "matched"},   {"F28", "working"}};

// Side appears at F2 and F13; value at F12 has no stock counterpart.
const FieldLabels kHkMatches{{"F0", "account"}, {"F1", "OID"},         {"F2", "side"},
                             {"F3", "symbol"},  {"F4", "quantity"},    {"F5", "nTT"},
                             {"F6", "price"},   {"F7", "nOT"},         {"F8", "order no"},
                             {"F9", "time"},    {"F10", "trade date"}, {"F11", "match no"},
                             {"F12", "value"},  {"F13", "side"}};

// F1 and F4 are both labeled net.
const FieldLabels kHkPositions{{"F0", "symbol"},    {"F1", "net"},    {"F2", "bought"},
                               {"F3", "sold"},      {"F4", "net"},    {"F5", "fills"},
                               {"F7", "avg price"}, {"F8", "account"}};

}  // namespace okapa_cli::labels
