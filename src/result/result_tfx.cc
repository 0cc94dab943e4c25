#include "result/result_tfx.h"

#include <string>

#include "refdata/order_limit_mgr.h"
#include "result/result_fields.h"

using okapa::FieldText;
using okapa::kAccountTypeFutOpt;
using okapa::OutputRecordWriter;

namespace {

constexpr int kCmdFutOpt = 4;
constexpr int kSubCmdQueryAllOrders = 15;

// Counts an order against the futures/options account when a registry exists.
void RecordOrder(const std::string& aid, const char* key1, const char* key2) {
  if (COrderLimitMgr* registry = okapa::OrderLimitRegistry()) {
    registry->RecordOrder(aid.c_str(), kAccountTypeFutOpt, FieldText(key1).c_str(),
                          FieldText(key2).c_str());
  }
}

// The query results' opening: rc 1 and the server time of the document.
void StartQueryOutput(const CTSResult& result, COutputEnvelope& envelope) {
  envelope.m_nRC = 1;
  envelope.SetServerTime(result.GetServerTime());
}

void WriteOrderRecord(CTSRecord& in, OutputRecordWriter& out) {
  out.AccountKey(1, kAccountTypeFutOpt);
  out.Text(0);
  out.TextRange(2, 3);
  out.Int(4);
  out.Text(5);
  // The member read from input F6 is overwritten by input F9 before it is written, so
  // output F6 and F9 both carry input F9.
  out.Text(9);
  out.Int(7);
  out.TextRange(8, 9);
  out.IntRange(10, 11);
  out.Text(12);
  out.IntRange(13, 20);
  out.NumberText(21);
  out.TextRange(22, 24);
  out.IntRange(25, 28);
  out.TextRange(29, 32);
  out.Char(33);
  out.IntRange(34, 35);
  out.Text(36);
  out.IntRange(37, 38);
  // Whether any of the order is left to be filled: 2 while input F25 is positive.
  out.PutText(in.GetFieldInt(25) > 0 ? "2" : "1");
  out.TextRange(39, 40);
}

void WriteMatchRecord(OutputRecordWriter& out) {
  out.AccountKey(20, kAccountTypeFutOpt);
  out.Text(0);
  out.Int(1);
  out.TextRange(2, 3);
  out.IntRange(4, 5);
  out.Text(6);
  out.IntRange(7, 9);
  out.TextRange(10, 11);
  out.Int(12);
  out.Text(13);
  out.Int(14);
  out.Text(15);
  out.Int(16);
  out.TextRange(17, 19);
  out.TextRange(21, 23);
  out.Char(24);
}

// Open interest keeps every position; only the conversion differs per field.
void WriteOIRecord(OutputRecordWriter& out) {
  out.Int(0);
  out.TextRange(1, 2);
  out.Int(3);
  out.TextRange(4, 5);
  out.IntRange(6, 7);
  out.Text(8);
  out.Int(9);
  out.TextRange(10, 11);
  out.IntRange(12, 13);
  out.Text(14);
  out.Int(15);
  out.TextRange(16, 17);
  out.Int(18);
  out.TextRange(19, 23);
  out.IntRange(24, 30);
  out.Char(31);
  out.TextRange(32, 33);
  out.Int(34);
}

}  // namespace

int CResultTFXOrder::Init(CTSResult* result, COutputEnvelope* envelope) {
  if (!okapa::CheckResult(result, "CResultTFXOrder", kCmdFutOpt, {1, 2, 48})) return 0;
  envelope->SetServerTime(result->GetServerTime());
  CTSRecord& record = okapa::SingleOrderRecord(*result, "CResultTFXOrder");
  envelope->m_nRC = 1;
  OutputRecordWriter out(*envelope, 0, record);
  out.Flag1(0);
  out.TextRange(1, 3);
  out.IntRange(4, 5);
  out.TextRange(6, 7);
  RecordOrder(result->GetAID(), record.GetField(1), record.GetField(3));
  return 1;
}

int CResultTFXQueryOrder::Init(CTSResult* result, COutputEnvelope* envelope) {
  if (!okapa::CheckResult(result, "CResultTFXQueryOrder", kCmdFutOpt, {3, 15})) return 0;
  // The full list replaces what was counted; a single order only adds to it.
  if (result->GetSubCmd() == kSubCmdQueryAllOrders) {
    if (COrderLimitMgr* registry = okapa::OrderLimitRegistry()) {
      registry->ResetOrders(result->GetAID().c_str(), kAccountTypeFutOpt);
    }
  }
  StartQueryOutput(*result, *envelope);
  const int written = okapa::WriteQueryRecords(*result, [envelope](CTSRecord& record, int i) {
    OutputRecordWriter out(*envelope, i, record);
    WriteOrderRecord(record, out);
    // The record's own account, not its key: the registry files accounts by ID.
    RecordOrder(FieldText(record.GetField(1)), record.GetField(3), record.GetField(2));
  });
  okapa::RequireSomeRecordWritten(result->GetRecordCount(), written);
  return 1;
}

int CResultTFXQueryMatch::Init(CTSResult* result, COutputEnvelope* envelope) {
  if (!okapa::CheckResult(result, "CResultTFXQueryMatch", kCmdFutOpt, {4})) return 0;
  StartQueryOutput(*result, *envelope);
  const int written = okapa::WriteQueryRecords(*result, [envelope](CTSRecord& record, int i) {
    OutputRecordWriter out(*envelope, i, record);
    WriteMatchRecord(out);
  });
  okapa::RequireSomeRecordWritten(result->GetRecordCount(), written);
  return 1;
}

int CResultTFXQueryOI::Init(CTSResult* result, COutputEnvelope* envelope) {
  if (!okapa::CheckResult(result, "CResultTFXQueryOI", kCmdFutOpt, {7})) return 0;
  StartQueryOutput(*result, *envelope);
  const int written = okapa::WriteQueryRecords(*result, [envelope](CTSRecord& record, int i) {
    OutputRecordWriter out(*envelope, i, record);
    WriteOIRecord(out);
  });
  okapa::RequireSomeRecordWritten(result->GetRecordCount(), written);
  return 1;
}
