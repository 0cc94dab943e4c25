/*
 * Turns the answers to stock commands (Cmd 2) into output records: new order, modify, order query,
 * match query and position query. Each Init first passes CheckResult with the SubCmds it accepts,
 * then writes output fields in call order through OutputRecordWriter. Most calls copy an input
 * field by index, while PutText and PutInt add a computed value. New orders and every queried
 * order are counted in the order-limit registry, and a full-list query first resets the account's
 * count.
 */
#include "result/result_stock.h"

#include <cstdint>
#include <string>

#include "refdata/order_limit_mgr.h"
#include "result/result_fields.h"

using okapa::FieldText;
using okapa::kAccountTypeStock;
using okapa::OutputRecordWriter;

namespace {

constexpr int kCmdStock = 2;
constexpr int kSubCmdQueryAllOrders = 11;

// Wraps like 32-bit signed arithmetic instead of overflowing.
int WrappingDifference(int a, int b) {
  // For example, a = -2147483648 and b = 1 gives 2147483647 instead of signed overflow.
  return static_cast<int>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

// Counts an order against the account when a registry exists.
void RecordOrder(const std::string& aid, const char* key1, const char* key2) {
  // Without a registry, nothing is counted.
  if (COrderLimitMgr* registry = okapa::OrderLimitRegistry()) {
    registry->RecordOrder(aid.c_str(), kAccountTypeStock, FieldText(key1).c_str(),
                          FieldText(key2).c_str());
  }
}

// The query results' opening: rc 1 and the server time of the document.
void StartQueryOutput(const CTSResult& result, COutputEnvelope& envelope) {
  envelope.m_nRC = 1;
  envelope.SetServerTime(result.GetServerTime());
}

void WriteOrderRecord(CTSRecord& in, OutputRecordWriter& out) {
  // The output order differs from the input indices: the account key comes from F21 and comes
  // first.
  out.AccountKey(21, kAccountTypeStock);
  out.Int(0);
  out.Int(1);
  out.Int(4);
  out.Int(3);
  out.Text(2);
  out.Int(5);
  out.Text(6);
  out.Int(7);
  out.Text(8);
  out.Int(10);
  out.Int(11);
  out.Int(13);
  out.Int(14);
  out.Text(16);
  out.Text(20);
  out.Int(9);
  out.PutText("0");
  out.Int(22);
  out.Int(25);
  out.Int(26);
  out.Int(23);
  out.Text(28);
  // The two middle bits of the state mean nothing for an order of kind 1.
  int state = in.GetFieldInt(12);
  // For example, state 7 with F9 = 1 becomes 7 & ~6 = 1; any other F9 keeps all bits.
  if (in.GetFieldInt(9) == 1) state &= ~(2 | 4);
  out.PutInt(state);
  out.Text(30);
  out.Text(18);
  out.Text(15);
  out.Text(27);
  out.Text(19);
  out.TextRange(33, 37);
}

void WriteMatchRecord(OutputRecordWriter& out) {
  out.AccountKey(13, kAccountTypeStock);
  out.Text(0);
  out.Int(1);
  out.Text(2);
  out.Int(3);
  out.Int(4);
  out.Text(5);
  out.Int(6);
  out.Text(7);
  out.TextRange(8, 12);
  out.TextRange(14, 17);
  out.Char(18);
  out.PutText("");
  out.Text(19);
}

void WritePositionRecord(CTSRecord& in, OutputRecordWriter& out) {
  // F0 of 5 is written as "5"; any other value is written as "0".
  out.PutText(in.GetFieldInt(0) == 5 ? "5" : "0");
  out.Text(1);
  // Three columns are differences: F2−F8, F9−F15 and F16−F22, each followed by the fields between
  // them.
  out.PutInt(WrappingDifference(in.GetFieldInt(2), in.GetFieldInt(8)));
  out.IntRange(3, 8);
  out.PutInt(WrappingDifference(in.GetFieldInt(9), in.GetFieldInt(15)));
  out.IntRange(10, 15);
  out.PutInt(WrappingDifference(in.GetFieldInt(16), in.GetFieldInt(22)));
  out.IntRange(17, 28);
  out.PutText("0");
  out.TextRange(31, 37);
}

}  // namespace

int CResultNewOrder::Init(CTSResult* result, COutputEnvelope* envelope) {
  // A result that fails the check, or has a SubCmd other than 1, writes nothing here.
  if (!okapa::CheckResult(result, "CResultNewOrder", kCmdStock, {1})) return 0;
  CTSRecord& record = okapa::SingleOrderRecord(*result, "CResultNewOrder");
  envelope->m_nRC = 1;
  OutputRecordWriter out(*envelope, 0, record);
  out.Flag1(0);
  out.Int(2);
  out.Text(1);
  out.Text(3);
  // The new order is counted under the result's AID, keyed by F1 and F3.
  RecordOrder(result->GetAID(), record.GetField(1), record.GetField(3));
  return 1;
}

int CResultModifyOrder::Init(CTSResult* result, COutputEnvelope* envelope) {
  if (!okapa::CheckResult(result, "CResultModifyOrder", kCmdStock, {2, 62})) return 0;
  CTSRecord& record = okapa::SingleOrderRecord(*result, "CResultModifyOrder");
  envelope->m_nRC = 1;
  OutputRecordWriter out(*envelope, 0, record);
  out.Flag1(0);
  out.TextRange(1, 3);
  out.Int(4);
  out.Eq1(5);
  out.TextRange(6, 7);
  return 1;
}

int CResultQueryOrder::Init(CTSResult* result, COutputEnvelope* envelope) {
  if (!okapa::CheckResult(result, "CResultQueryOrder", kCmdStock, {3, 11, 46})) return 0;
  // The full list replaces what was counted; a single order only adds to it.
  if (result->GetSubCmd() == kSubCmdQueryAllOrders) {
    if (COrderLimitMgr* registry = okapa::OrderLimitRegistry()) {
      registry->ResetOrders(result->GetAID().c_str(), kAccountTypeStock);
    }
  }
  StartQueryOutput(*result, *envelope);
  okapa::WriteQueryRecords(*result, [envelope](CTSRecord& record, int i) {
    OutputRecordWriter out(*envelope, i, record);
    WriteOrderRecord(record, out);
    // The record's own account, not its key: the registry files accounts by ID.
    RecordOrder(FieldText(record.GetField(21)), record.GetField(8), record.GetField(20));
  });
  return 1;
}

int CResultQueryMatch::Init(CTSResult* result, COutputEnvelope* envelope) {
  if (!okapa::CheckResult(result, "CResultQueryMatch", kCmdStock, {4})) return 0;
  StartQueryOutput(*result, *envelope);
  const int written = okapa::WriteQueryRecords(*result, [envelope](CTSRecord& record, int i) {
    OutputRecordWriter out(*envelope, i, record);
    WriteMatchRecord(out);
  });
  okapa::RequireSomeRecordWritten(result->GetRecordCount(), written);
  return 1;
}

int CResultQueryPosition::Init(CTSResult* result, COutputEnvelope* envelope) {
  if (!okapa::CheckResult(result, "CResultQueryPosition", kCmdStock, {6})) return 0;
  StartQueryOutput(*result, *envelope);
  const int written = okapa::WriteQueryRecords(*result, [envelope](CTSRecord& record, int i) {
    OutputRecordWriter out(*envelope, i, record);
    WritePositionRecord(record, out);
  });
  okapa::RequireSomeRecordWritten(result->GetRecordCount(), written);
  return 1;
}
