#include "result/result_hk.h"

#include "result/result_fields.h"
#include "support/log.h"

using okapa::AbortResult;
using okapa::CheckResult;
using okapa::kAccountTypeHK;
using okapa::OutputRecordWriter;

namespace {

constexpr int kCmdHK = 5;
constexpr int kSubCmdNewOrder = 1;
constexpr int kSubCmdModifyOrder = 2;
constexpr int kSubCmdQueryMatch = 5;
constexpr int kSubCmdQueryPosition = 7;
constexpr int kSubCmdQueryOrder = 24;
// The market code every HK position record carries in its last field.
constexpr char kPositionMarket[] = "199";

// The order query's last field: whether the order is still open ("0" only for the text 0).
const char* OpenFlag(const char* field) { return okapa::FieldText(field) == "0" ? "0" : "1"; }

void WriteQueryOrderRecord(COutputEnvelope& envelope, CTSRecord& input, int i) {
  OutputRecordWriter out(envelope, i, input);
  out.AccountKey(25, kAccountTypeHK);
  out.IntRange(0, 1);
  out.Text(2);
  out.IntRange(3, 5);
  out.Text(6);
  out.Int(7);
  out.Text(8);
  out.Int(9);
  out.Int(10);
  out.Int(12);
  out.Int(13);
  out.TextRange(15, 18);
  out.Int(19);
  out.Text(20);
  out.Text(21);
  out.Text(23);  // input F22 is not part of the answer
  out.Int(24);
  out.Text(26);
  out.Text(27);
  out.Int(28);
  out.Text(29);
  out.Int(11);
  out.PutText(OpenFlag(input.GetField(14)));
}

void WriteQueryMatchRecord(COutputEnvelope& envelope, CTSRecord& input, int i) {
  OutputRecordWriter out(envelope, i, input);
  out.AccountKey(22, kAccountTypeHK);
  out.Text(0);
  out.Int(1);
  out.Text(2);
  out.IntRange(3, 4);
  out.Text(5);
  out.Int(6);
  out.TextRange(7, 8);
  out.NumberText(9);
  out.NumberText(10);
  out.NumberText(12);  // input F11 and F16 are not part of the answer
  out.Text(13);
  out.Int(14);
  out.Text(15);
  out.IntRange(17, 19);
  out.TextRange(20, 21);
}

void WriteQueryPositionRecord(COutputEnvelope& envelope, CTSRecord& input, int i) {
  OutputRecordWriter out(envelope, i, input);
  out.Text(0);
  out.IntRange(1, 6);
  out.TextRange(7, 8);
  out.PutText(kPositionMarket);
}

}  // namespace

int CResultHKNewOrder::Init(CTSResult* result, COutputEnvelope* envelope) {
  if (!CheckResult(result, "CResultHKNewOrder", kCmdHK, {kSubCmdNewOrder})) return 0;
  CTSRecord& input = okapa::SingleOrderRecord(*result, "CResultHKNewOrder");
  envelope->m_nRC = 1;
  OutputRecordWriter out(*envelope, 0, input);
  out.Flag1(0);
  out.Text(1);
  out.Int(2);
  out.Text(3);
  return 1;
}

int CResultHKModifyOrder::Init(CTSResult* result, COutputEnvelope* envelope) {
  if (!CheckResult(result, "CResultHKModifyOrder", kCmdHK, {kSubCmdModifyOrder})) return 0;
  // Any record the document holds is an answer: its F0 may be empty.
  if (result->GetRecordCount() < 1) AbortResult("CResultHKModifyOrder::Init() RecordCount < 1.");
  CTSRecord* input = nullptr;
  if (!result->GetRecord(0, input) || input == nullptr) {
    AbortResult("CResultHKModifyOrder::Init() GetRecord fail.");
  }
  envelope->m_nRC = 1;
  OutputRecordWriter out(*envelope, 0, *input);
  out.Int(0);
  out.TextRange(1, 3);
  return 1;
}

int CResultHKQueryOrder::Init(CTSResult* result, COutputEnvelope* envelope) {
  if (!CheckResult(result, "CResultHKQueryOrder", kCmdHK, {kSubCmdQueryOrder})) return 0;
  envelope->m_nRC = 1;
  // Records are read one by one with this class's own log line; a reply of which no record
  // could be read is still an answer without records.
  for (int i = 0; i < result->GetRecordCount(); ++i) {
    CTSRecord* input = nullptr;
    if (!result->GetRecord(i, input) || input == nullptr) {
      g_Log(okapa::kLogError).Write("CResultHKQueryOrder::Init() GetRecord fail. [%d]", i);
      continue;
    }
    WriteQueryOrderRecord(*envelope, *input, i);
  }
  return 1;
}

int CResultHKQueryMatch::Init(CTSResult* result, COutputEnvelope* envelope) {
  if (!CheckResult(result, "CResultHKQueryMatch", kCmdHK, {kSubCmdQueryMatch})) return 0;
  envelope->m_nRC = 1;
  const int written = okapa::WriteQueryRecords(
      *result, [envelope](CTSRecord& input, int i) { WriteQueryMatchRecord(*envelope, input, i); });
  okapa::RequireSomeRecordWritten(result->GetRecordCount(), written);
  return 1;
}

int CResultHKQueryPosition::Init(CTSResult* result, COutputEnvelope* envelope) {
  if (!CheckResult(result, "CResultHKQueryPosition", kCmdHK, {kSubCmdQueryPosition})) return 0;
  envelope->m_nRC = 1;
  const int written = okapa::WriteQueryRecords(*result, [envelope](CTSRecord& input, int i) {
    WriteQueryPositionRecord(*envelope, input, i);
  });
  okapa::RequireSomeRecordWritten(result->GetRecordCount(), written);
  return 1;
}
