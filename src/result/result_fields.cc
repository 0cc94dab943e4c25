/*
 * Converts the fields of result records into output fields, and holds the checks every typed
 * result opens with. OutputRecordWriter binds one input record to one output record index and
 * appends converted fields in call order, so the order of calls fixes the output layout.
 * CheckResult, SingleOrderRecord and RequireSomeRecordWritten end a malformed reply by throwing
 * ResultAbort, which the result step turns into the internal-error output.
 */
#include "result/result_fields.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "result/account_key.h"
#include "support/log.h"

namespace okapa {

std::string FieldText(const char* field) { return field != nullptr ? field : ""; }

// Worked example: "  -12x" skips the blanks, notes the sign, reads 12 and stops at 'x', giving
// -12. "-2147483648" reads a magnitude of 2147483648 and returns INT32_MIN exactly.
int FieldInt(const char* field) {
  if (field == nullptr) return 0;
  // What strtol reads in base 10 in the C locale, clamped to 32 bits on every platform (so a
  // field reads the same where long is wider); written out because results convert dozens
  // of fields per record.
  const char* p = field;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  const bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  int64_t magnitude = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    // Past 2^31 the result is clamped whatever follows, so the sum stops growing there.
    if (magnitude <= INT32_MAX) magnitude = magnitude * 10 + (*p - '0');
  }
  // The magnitude never exceeds INT32_MAX * 10 + 9, so negating it in 64 bits cannot overflow
  // before the clamp.
  const int64_t value = negative ? -magnitude : magnitude;
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int>(value);
}

const char* Flag1(const char* field) { return field != nullptr && field[0] == '1' ? "1" : "0"; }

const char* Eq1(int value) { return value == 1 ? "1" : "0"; }

// " B " trims to one character and gives 'B'. "321" has three characters, so it is read as a
// number: 321 & 0xFF gives 65.
char FieldChar(const char* field) {
  const std::string text = FieldText(field);
  auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  size_t first = 0;
  size_t last = text.size();
  while (first < last && blank(text[first])) ++first;
  while (last > first && blank(text[last - 1])) --last;
  if (last - first == 1) return text[first];
  // A code sent as a number ("66" for 'B'); only its low byte is a character.
  return static_cast<char>(static_cast<unsigned int>(FieldInt(field)) & 0xFFu);
}

std::string NumberText(int value) { return std::to_string(value); }

std::string FieldAccountKey(const char* field, int type) {
  return field != nullptr ? MakeAccountKey(field, type) : std::string();
}

OutputRecordWriter::OutputRecordWriter(COutputEnvelope& envelope, int index, CTSRecord& input)
    : envelope_(envelope), index_(index), input_(input) {}

// A missing field still appends an empty field, so the fields after it keep their output
// positions.
void OutputRecordWriter::Text(int from) {
  const char* field = input_.GetField(from);
  envelope_.AddField(index_, field != nullptr ? std::string_view(field) : std::string_view());
}

void OutputRecordWriter::Int(int from) { PutInt(input_.GetFieldInt(from)); }

void OutputRecordWriter::Flag1(int from) {
  envelope_.AddField(index_, okapa::Flag1(input_.GetField(from)));
}

void OutputRecordWriter::Eq1(int from) {
  envelope_.AddField(index_, okapa::Eq1(input_.GetFieldInt(from)));
}

void OutputRecordWriter::Char(int from) {
  envelope_.AddFieldChar(index_, FieldChar(input_.GetField(from)));
}

void OutputRecordWriter::NumberText(int from) {
  PutText(okapa::NumberText(input_.GetFieldInt(from)));
}

void OutputRecordWriter::AccountKey(int from, int type) {
  PutText(FieldAccountKey(input_.GetField(from), type));
}

void OutputRecordWriter::TextRange(int from, int to) {
  for (int i = from; i <= to; ++i) Text(i);
}

void OutputRecordWriter::IntRange(int from, int to) {
  for (int i = from; i <= to; ++i) Int(i);
}

void OutputRecordWriter::PutText(const std::string& text) { envelope_.AddField(index_, text); }

void OutputRecordWriter::PutInt(int value) { envelope_.AddFieldInt(index_, value); }

void AbortResult(const char* line) {
  g_Log(kLogError).Write("%s", line);
  throw ResultAbort(line);
}

// The code is checked before the command, so a failed reply answers 0 even when its Cmd or SubCmd
// is wrong.
int CheckResult(const CTSResult* result, const char* className, int cmd,
                std::initializer_list<int> subCmds) {
  if (result == nullptr) throw ResultAbort("no result document");
  const std::string name(className);
  if (result->GetCode() != 0) {
    g_Log(kLogError).Write("%s::Init() Result was failed.", name.c_str());
    return 0;
  }
  bool accepted = false;
  // An empty subCmds list accepts nothing, so every successful result would abort.
  for (int subCmd : subCmds) accepted = accepted || subCmd == result->GetSubCmd();
  if (result->GetCmd() != cmd || !accepted) {
    AbortResult((name + "::Init() Invalid CmdID.").c_str());
  }
  return 1;
}

// Every failure here throws, so callers can use the returned reference without checking it.
CTSRecord& SingleOrderRecord(const CTSResult& result, const char* className) {
  const std::string name(className);
  if (result.GetRecordCount() < 1) AbortResult((name + "::Init() RecordCount < 1.").c_str());
  CTSRecord* record = nullptr;
  if (!result.GetRecord(0, record) || record == nullptr) {
    AbortResult((name + "::Init() GetRecord fail.").c_str());
  }
  const char* f0 = record->GetField(0);
  if (f0 == nullptr || f0[0] == '\0') AbortResult((name + "::Init() ParseOrder fail.").c_str());
  return *record;
}

// The class name in this line is the same for every market, so a log line does not show which
// query skipped the record.
void LogSkippedQueryRecord(int index) {
  g_Log(kLogError).Write("CResultQueryOrder::Init() GetRecord fail. [%d]", index);
}

// A reply with no records passes; only a reply whose records all failed to be read aborts.
void RequireSomeRecordWritten(int recordCount, int written) {
  if (recordCount > 0 && written == 0) throw ResultAbort("no record of the reply was written");
}

}  // namespace okapa
