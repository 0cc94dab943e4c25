#pragma once
// What the typed results of every market share: the conversions that copy a field of a result
// record into an output record, the abort that ends a typed result on a malformed reply, the
// record loop of the query results, and the result step that turns a request's result
// document into the caller's output text.
//
// Nothing here keeps state; every function may run on any thread.

#include <initializer_list>
#include <stdexcept>
#include <string>

#include "output/error_text.h"
#include "output/output_envelope.h"
#include "request/ts_request.h"
#include "result/ts_result.h"

namespace okapa {

// Account type codes of account keys and of the order-count registry.
inline constexpr int kAccountTypeStock = 1;
inline constexpr int kAccountTypeFutOpt = 2;
inline constexpr int kAccountTypeHK = 3;

// --- Conversions of one input field. A field the server did not send is a null text. ---

// text: the value as sent; empty for a missing field.
std::string FieldText(const char* field);
// integer: base 10 the way strtol reads it (leading blanks and a sign accepted, reading stops
// at the first non-digit), clamped to 32 bits; 0 for a missing or empty field.
int FieldInt(const char* field);
// flag-1: "1" when the first character is the digit 1, else "0".
const char* Flag1(const char* field);
// eq-1: "1" when value is exactly 1, else "0".
const char* Eq1(int value);
// char: the field without leading and trailing white space when that leaves one character;
// otherwise the low 8 bits of its integer value (so an empty field gives '\0', which the
// envelope writes as an empty field).
char FieldChar(const char* field);
// number-text: value printed with "%d" (written as text rather than as an integer field).
std::string NumberText(int value);
// account key: MakeAccountKey of the field with the given type code; empty for a missing
// field.
std::string FieldAccountKey(const char* field, int type);

// Appends the fields of one output record, in order (F0, F1, ...), each taken from a field of
// one input record with one conversion. Used on the stack of one Init.
class OutputRecordWriter {
 public:
  // Writes into record `index` of envelope, reading input. Both must outlive the writer.
  OutputRecordWriter(COutputEnvelope& envelope, int index, CTSRecord& input);
  OutputRecordWriter(const OutputRecordWriter&) = delete;
  OutputRecordWriter& operator=(const OutputRecordWriter&) = delete;

  // Input field `from` with the conversion of the same name.
  void Text(int from);
  void Int(int from);
  void Flag1(int from);
  void Eq1(int from);
  void Char(int from);
  void NumberText(int from);
  void AccountKey(int from, int type);
  // Text(from), Text(from + 1), ... Text(to), in that order.
  void TextRange(int from, int to);
  // Int(from) ... Int(to).
  void IntRange(int from, int to);

  // A value that is not a plain copy of one field.
  void PutText(const std::string& text);
  void PutInt(int value);

 private:
  COutputEnvelope& envelope_;
  int index_;
  CTSRecord& input_;
};

// --- Abort of a typed result. ---

// Raised by a typed result whose reply is malformed; the result step turns it (like any other
// exception) into the internal-error output.
class ResultAbort : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Logs line at the error level and raises ResultAbort.
[[noreturn]] void AbortResult(const char* line);

// The checks that open every Init: aborts (nothing logged) when result is null; logs
// "<className>::Init() Result was failed." and answers 0 when its code is not 0; logs
// "<className>::Init() Invalid CmdID." and aborts when its Cmd is not cmd or its SubCmd is
// none of subCmds. 1 when the document may be read.
int CheckResult(const CTSResult* result, const char* className, int cmd,
                std::initializer_list<int> subCmds);

// The single record of an order answer: aborts with "<className>::Init() RecordCount < 1."
// when there is none, "... GetRecord fail." when record 0 cannot be had, and "... ParseOrder
// fail." when its F0 is empty.
CTSRecord& SingleOrderRecord(const CTSResult& result, const char* className);

// Logs "CResultQueryOrder::Init() GetRecord fail. [index]" (the text of every market).
void LogSkippedQueryRecord(int index);

// The record loop of the query results: for i from 0 to the record count - 1, write(record,
// i) fills output record i; a record that cannot be had is logged as
// "CResultQueryOrder::Init() GetRecord fail. [i]" and skipped, so its output record stays
// empty when a later one is written. Answers the number of records written. Document is any
// type with CTSResult's GetRecordCount and GetRecord.
template <typename Document, typename WriteRecord>
int WriteQueryRecords(const Document& result, WriteRecord write) {
  int written = 0;
  const int count = result.GetRecordCount();
  for (int i = 0; i < count; ++i) {
    CTSRecord* record = nullptr;
    if (!result.GetRecord(i, record) || record == nullptr) {
      LogSkippedQueryRecord(i);
      continue;
    }
    write(*record, i);
    ++written;
  }
  return written;
}

// The rule of the match, position and open-interest queries: aborts (nothing logged) when the
// reply had records and none was written.
void RequireSomeRecordWritten(int recordCount, int written);

// --- Result step. ---

// out = the caller's output for request's result document read by a new ResultClass: its
// records with rc 1 when Init answers 1, the document's error when it answers 0, and the
// internal-error output when Init aborts, anything else throws, or there is no document.
// Never throws.
template <typename ResultClass>
void FormatResult(CTSRequest& request, std::string& out) {
  try {
    ResultClass typed;
    COutputEnvelope envelope;
    CTSResult* result = request.GetResult();
    if (typed.Init(result, &envelope) == 0) {
      if (result == nullptr) throw ResultAbort("no result document");
      envelope.SetResultError(*result);
    }
    envelope.Write(out);
  } catch (...) {
    MakeInternalErrorOutput(out);
  }
}

}  // namespace okapa
