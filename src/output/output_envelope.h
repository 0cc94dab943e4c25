#pragma once
// The one text format every operation answers with: a header group
// '<rc=..|cookie=..|err=..|msg=..|count=..|ServerTime=..>' followed by one group per record
// '<F0=..|F1=..>', and the escaping that keeps values from breaking that format.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Escapes the five characters the format is split at, in place: '&' -> "&amp;",
// '<' -> "&lt;", '>' -> "&gt;", '|' -> "&bar;", '=' -> "&equ;". Works on bytes, so a
// double-byte character whose second byte is '|' is escaped too (and restored by a reader).
void OutEscape(std::string& s);

namespace okapa {

// Text of a result getter that may hand out either a string or a possibly null C string.
inline std::string ResultText(const std::string& text) { return text; }
inline std::string ResultText(const char* text) { return text ? std::string(text) : std::string(); }

}  // namespace okapa

// Builder of one output text. Lives on the stack of the function answering one call; not
// shared between threads. Memory exhaustion surfaces as std::bad_alloc, which the callers'
// catch-alls turn into MakeInternalErrorOutput.
class COutputEnvelope {
 public:
  // One record group as it is written between its brackets: "F0=..|F1=..", built as the
  // fields are added, so writing the envelope copies each record once. The fields are
  // written straight into the record's own buffer: dozens per record, thousands of records
  // per answer.
  class Record {
   public:
    // The number of fields added, dropped ones included.
    size_t size() const { return count_; }
    std::string_view text() const { return std::string_view(data_.get(), size_); }
    // Appends the next field: the value up to its first NUL, escaped when asked. A field too
    // long for the format is dropped whole (its separator stays), never cut.
    void Append(std::string_view value, bool escape);
    // Room for size more bytes of text.
    void Reserve(size_t size);

   private:
    std::unique_ptr<char[]> data_;
    size_t size_ = 0;
    size_t capacity_ = 0;
    size_t count_ = 0;
  };

  COutputEnvelope();
  virtual ~COutputEnvelope();
  COutputEnvelope(const COutputEnvelope&) = delete;
  COutputEnvelope& operator=(const COutputEnvelope&) = delete;

  // Store the text escaped.
  void SetErr(const std::string& text);
  void SetMsg(const std::string& text);
  void SetServerTime(const std::string& text);

  // Marks the call failed with a result document's error: err = code, msg = "desc(errCode)".
  void SetResultError(int code, const std::string& desc, const std::string& errCode);
  // The same for any result object offering GetCode(), GetDesc() and GetErrCode().
  template <typename Result>
  void SetResultError(const Result& result) {
    SetResultError(result.GetCode(), okapa::ResultText(result.GetDesc()),
                   okapa::ResultText(result.GetErrCode()));
  }

  // Append one field to record `index`, creating every missing record up to it. Return 1,
  // or 0 (nothing added) for a negative index. Texts are escaped; integers need not be.
  int AddField(int index, std::string_view text);
  int AddFieldInt(int index, int value);
  int AddFieldChar(int index, char value);
  // Makes room for n fields in record `index` (created when absent), for a writer that knows
  // how many it will add. Nothing for a negative index.
  void ReserveFields(int index, size_t n);

  // Replaces out with the whole text, then appends m_strTail unchanged. May be called
  // again and gives the same text.
  void Write(std::string& out);
  // Writes the record groups only (clears m_bHeader for good).
  void WriteRecordsOnly(std::string& out);

  // Set directly by the users.
  int m_bHeader = 1;
  int m_nRC = 1;
  int m_nCookie = 0;
  std::string m_strErr;
  std::string m_strMsg;
  std::string m_strServerTime;
  std::string m_strTail;
  // Record i holds its field texts in the order they were added; a slot may be null (it is
  // counted but not written).
  std::vector<std::unique_ptr<Record>> m_records;

 private:
  // Room enough for the whole text, so that writing it never moves what is written.
  size_t EstimatedSize() const;
  // The record at index, created (with any missing ones before it) when absent.
  Record& RecordAt(int index);
  std::unique_ptr<Record> NewRecord() const;
};
