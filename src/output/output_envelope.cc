#include "output/output_envelope.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <initializer_list>
#include <string_view>
#include <utility>

#include "platform/text.h"

namespace okapa {
namespace {

// A formatted piece must fit an area of this size with a terminating NUL; a piece that does
// not is dropped whole rather than cut, so a reader never sees half a value.
constexpr size_t kPieceArea = 2048;

// Appends the parts as one piece, or nothing when the piece does not fit the area.
void AppendPiece(std::string& out, std::initializer_list<std::string_view> parts) {
  size_t size = 0;
  for (std::string_view part : parts) size += part.size();
  if (size >= kPieceArea) return;
  // One resize and plain copies: the room is reserved, so nothing moves.
  const size_t at = out.size();
  out.resize(at + size);
  char* to = &out[at];
  for (std::string_view part : parts) {
    if (part.empty()) continue;
    std::memcpy(to, part.data(), part.size());
    to += part.size();
  }
}

// The decimal text of value in buffer.
std::string_view Decimal(int value, char (&buffer)[16]) {
  const std::to_chars_result end = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string_view(buffer, static_cast<size_t>(end.ptr - buffer));
}

// A value as a C string reads: up to its first NUL.
std::string_view CText(std::string_view text) {
  const void* nul = std::memchr(text.data(), '\0', text.size());
  return nul == nullptr ? text
                        : text.substr(0, static_cast<size_t>(static_cast<const char*>(nul) -
                                                             text.data()));
}

constexpr const char* EntityFor(char c) {
  switch (c) {
    case '&':
      return "&amp;";
    case '<':
      return "&lt;";
    case '>':
      return "&gt;";
    case '|':
      return "&bar;";
    case '=':
      return "&equ;";
    default:
      return nullptr;
  }
}

constexpr size_t TextLength(const char* text) {
  size_t length = 0;
  while (text[length] != '\0') ++length;
  return length;
}

// What escaping adds to each byte: the entity's length less one for the five escaped
// characters, and a mark (never added) for the NUL that ends a value.
struct EntityGrowth {
  unsigned char bytes[256] = {};
  constexpr EntityGrowth() {
    for (int c = 1; c < 256; ++c) {
      if (const char* entity = EntityFor(static_cast<char>(c))) {
        bytes[c] = static_cast<unsigned char>(TextLength(entity) - 1);
      }
    }
    bytes[0] = 1;
  }
};
constexpr EntityGrowth kGrowth;

}  // namespace

}  // namespace okapa

void OutEscape(std::string& s) {
  // Most values hold none of the five characters: one plain pass finds that out.
  bool any = false;
  for (char c : s) {
    if (okapa::EntityFor(c) != nullptr) {
      any = true;
      break;
    }
  }
  if (!any) return;
  // Byte by byte, also inside double-byte characters: a Big5 second byte 0x7C becomes
  // "&bar;" too, so a reader that splits the text at '|' never cuts such a character, and
  // undoing the entities gives the byte back. One pass escapes '&' as if it went first.
  std::string escaped;
  escaped.reserve(s.size() + 16);
  for (char c : s) {
    if (const char* entity = okapa::EntityFor(c)) {
      escaped += entity;
    } else {
      escaped += c;
    }
  }
  s = std::move(escaped);
}

COutputEnvelope::COutputEnvelope() = default;

COutputEnvelope::~COutputEnvelope() = default;

void COutputEnvelope::SetErr(const std::string& text) {
  m_strErr = text;
  OutEscape(m_strErr);
}

void COutputEnvelope::SetMsg(const std::string& text) {
  m_strMsg = text;
  OutEscape(m_strMsg);
}

void COutputEnvelope::SetServerTime(const std::string& text) {
  m_strServerTime = text;
  OutEscape(m_strServerTime);
}

void COutputEnvelope::SetResultError(int code, const std::string& desc,
                                     const std::string& errCode) {
  m_nRC = 0;
  SetErr(std::to_string(code));
  SetMsg(desc + "(" + errCode + ")");
}

void COutputEnvelope::Record::Append(std::string_view value, bool escape) {
  // One pass finds where a NUL ends the value (it is read as a C string) and how much the
  // escapes add.
  size_t length = 0;
  size_t added = 0;
  for (; length < value.size(); ++length) {
    const unsigned char c = static_cast<unsigned char>(value[length]);
    if (okapa::kGrowth.bytes[c] == 0) continue;  // most bytes: nothing to do
    if (c == '\0') break;
    if (escape) added += okapa::kGrowth.bytes[c];
  }
  value = value.substr(0, length);
  const size_t field = count_++;
  char number[16];
  const std::string_view digits = okapa::Decimal(static_cast<int>(field), number);
  // The separator, then "F", the number, "=" and the value, which must fit the area with a
  // terminating NUL or go whole (the separator stays).
  const size_t piece = 1 + digits.size() + 1 + length + added;
  const bool fits = piece < okapa::kPieceArea;
  Reserve((field > 0 ? 1 : 0) + (fits ? piece : 0));
  char* to = data_.get() + size_;
  if (field > 0) *to++ = '|';
  if (fits) {
    *to++ = 'F';
    to = std::copy(digits.begin(), digits.end(), to);
    *to++ = '=';
    if (added == 0) {
      to = std::copy(value.begin(), value.end(), to);
    } else {
      for (char c : value) {
        const char* entity = okapa::EntityFor(c);
        if (entity == nullptr) {
          *to++ = c;
        } else {
          for (; *entity != '\0'; ++entity) *to++ = *entity;
        }
      }
    }
  }
  size_ = static_cast<size_t>(to - data_.get());
}

void COutputEnvelope::Record::Reserve(size_t size) {
  if (data_ != nullptr && capacity_ - size_ >= size) return;
  // Doubling keeps a record's growth linear however its fields come. The new room is left
  // unfilled: every byte below size_ is written before it is read.
  const size_t capacity = std::max(size_ + size, 2 * capacity_);
  std::unique_ptr<char[]> data(new char[capacity]);
  if (size_ > 0) std::memcpy(data.get(), data_.get(), size_);
  data_ = std::move(data);
  capacity_ = capacity;
}

COutputEnvelope::Record& COutputEnvelope::RecordAt(int index) {
  size_t slot = static_cast<size_t>(index);
  while (m_records.size() <= slot) m_records.push_back(NewRecord());
  if (!m_records[slot]) m_records[slot] = NewRecord();
  return *m_records[slot];
}

std::unique_ptr<COutputEnvelope::Record> COutputEnvelope::NewRecord() const {
  // Records of one answer are alike: room for as much as the last one took saves growing
  // the text step by step.
  constexpr size_t kFirstRoom = 64;
  auto record = std::make_unique<Record>();
  const Record* last = m_records.empty() ? nullptr : m_records.back().get();
  record->Reserve(last != nullptr ? last->text().size() : kFirstRoom);
  return record;
}

int COutputEnvelope::AddField(int index, std::string_view text) {
  if (index < 0) return 0;
  RecordAt(index).Append(text, true);
  return 1;
}

int COutputEnvelope::AddFieldInt(int index, int value) {
  if (index < 0) return 0;
  char number[16];
  RecordAt(index).Append(okapa::Decimal(value, number), false);
  return 1;
}

void COutputEnvelope::ReserveFields(int index, size_t n) {
  constexpr size_t kTypicalField = 12;  // "|F12=" and a short value
  if (index >= 0) RecordAt(index).Reserve(n * kTypicalField);
}

int COutputEnvelope::AddFieldChar(int index, char value) {
  return AddField(index, std::string_view(&value, 1));
}

size_t COutputEnvelope::EstimatedSize() const {
  size_t size = 64 + m_strErr.size() + m_strMsg.size() + m_strServerTime.size() + m_strTail.size();
  for (const auto& record : m_records) {
    if (record) size += 2 + record->text().size();
  }
  return size;
}

void COutputEnvelope::Write(std::string& out) {
  // The text is built once, in room reserved for all of it, and then handed over.
  std::string text;
  text.reserve(EstimatedSize());
  char number[16];
  if (m_bHeader == 1) {
    okapa::AppendPiece(text, {"<rc=", okapa::Decimal(m_nRC, number)});
    if (m_nCookie != 0) okapa::AppendPiece(text, {"|cookie=", okapa::Decimal(m_nCookie, number)});
    if (!m_strErr.empty() || !m_strMsg.empty()) {
      okapa::AppendPiece(text, {"|err=", okapa::CText(m_strErr), "|msg=", okapa::CText(m_strMsg)});
    }
    if (!m_records.empty()) {
      okapa::AppendPiece(text,
                         {"|count=", okapa::Decimal(static_cast<int>(m_records.size()), number)});
    }
    if (!m_strServerTime.empty()) {
      okapa::AppendPiece(text, {"|ServerTime=", okapa::CText(m_strServerTime)});
    }
    text += '>';
  }
  for (const auto& record : m_records) {
    if (!record) continue;
    text += '<';
    text += record->text();
    text += '>';
  }
  text += m_strTail;
  out = std::move(text);
}

void COutputEnvelope::WriteRecordsOnly(std::string& out) {
  m_bHeader = 0;
  Write(out);
}
