#include "output/output_envelope.h"

#include <cstdio>
#include <utility>

#include "output/output_buffer.h"
#include "platform/text.h"

namespace okapa {
namespace {

// Every formatted piece is built in an area of this size; a piece that does not fit with
// its terminating NUL is dropped whole rather than cut, so a reader never sees half a value.
constexpr size_t kPieceArea = 2048;

template <typename... Args>
void AppendPiece(OutputBuffer& buffer, const char* format, Args... args) {
  char area[kPieceArea];
  int n = std::snprintf(area, sizeof area, format, args...);
  if (n < 0 || static_cast<size_t>(n) >= sizeof area) return;
  buffer.Append(area, static_cast<size_t>(n));
}

const char* EntityFor(char c) {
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

}  // namespace

}  // namespace okapa

void OutEscape(std::string& s) {
  if (s.find_first_of("&<>|=") == std::string::npos) return;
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

COutputEnvelope::Record& COutputEnvelope::RecordAt(int index) {
  size_t slot = static_cast<size_t>(index);
  while (m_records.size() <= slot) m_records.push_back(std::make_unique<Record>());
  if (!m_records[slot]) m_records[slot] = std::make_unique<Record>();
  return *m_records[slot];
}

int COutputEnvelope::AddField(int index, const std::string& text) {
  if (index < 0) return 0;
  std::string field = text;
  OutEscape(field);
  RecordAt(index).push_back(std::move(field));
  return 1;
}

int COutputEnvelope::AddFieldInt(int index, int value) {
  if (index < 0) return 0;
  RecordAt(index).push_back(std::to_string(value));
  return 1;
}

int COutputEnvelope::AddFieldChar(int index, char value) {
  return AddField(index, std::string(1, value));
}

void COutputEnvelope::Write(std::string& out) {
  okapa::OutputBuffer buffer;
  if (m_bHeader == 1) {
    okapa::AppendPiece(buffer, "<rc=%d", m_nRC);
    if (m_nCookie != 0) okapa::AppendPiece(buffer, "|cookie=%d", m_nCookie);
    if (!m_strErr.empty() || !m_strMsg.empty())
      okapa::AppendPiece(buffer, "|err=%s|msg=%s", m_strErr.c_str(), m_strMsg.c_str());
    if (!m_records.empty())
      okapa::AppendPiece(buffer, "|count=%d", static_cast<int>(m_records.size()));
    if (!m_strServerTime.empty())
      okapa::AppendPiece(buffer, "|ServerTime=%s", m_strServerTime.c_str());
    buffer.Append('>');
  }
  for (const auto& record : m_records) {
    if (!record) continue;
    buffer.Append('<');
    for (size_t j = 0; j < record->size(); ++j) {
      if (j > 0) buffer.Append('|');
      okapa::AppendPiece(buffer, "F%d=%s", static_cast<int>(j), (*record)[j].c_str());
    }
    buffer.Append('>');
  }
  out.assign(buffer.data(), buffer.size());
  if (!m_strTail.empty()) out += m_strTail;
}

void COutputEnvelope::WriteRecordsOnly(std::string& out) {
  m_bHeader = 0;
  Write(out);
}
