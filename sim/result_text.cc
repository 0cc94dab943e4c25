/*
 * Builds the Result documents the simulated trading service answers with, escaping each text it
 * places in them, and converts server times between seconds and local "YYYYMMDD HHMMSS" text.
 * AppendEscapedXml does the escaping in one pass, and EscapeXml, ErrorResult and DataResult build
 * on it, though DataResult copies its data argument unescaped. The two time functions share one
 * mutex around the C library's zone calls.
 */
#include "sim/result_text.h"

#include <cstdio>
#include <ctime>
#include <mutex>

namespace okapa::sim {

namespace {

// std::localtime and std::mktime share the C library's zone state, which is not safe to
// use from two threads at once.
std::mutex& ClockMutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

void AppendEscapedXml(std::string& out, std::string_view text) {
  size_t plain = 0;  // start of the run not yet copied
  // Other characters are not copied one by one: each escaped character first flushes the run
  // before it, so "a<b" appends "a", then "&lt;", and "b" after the loop.
  for (size_t i = 0; i < text.size(); ++i) {
    const char* entity = nullptr;
    switch (text[i]) {
      case '&':
        entity = "&amp;";
        break;
      case '<':
        entity = "&lt;";
        break;
      case '>':
        entity = "&gt;";
        break;
      case '\'':
        entity = "&apos;";
        break;
      case '"':
        entity = "&quot;";
        break;
      default:
        continue;
    }
    out.append(text.data() + plain, i - plain);
    out += entity;
    plain = i + 1;
  }
  // Copies the tail after the last escaped character, or all of text when nothing needed escaping.
  out.append(text.data() + plain, text.size() - plain);
}

std::string EscapeXml(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  AppendEscapedXml(out, text);
  return out;
}

std::string Quoted(const std::string& value) {
  // A 100-byte value becomes its first 64 bytes, or fewer when byte 64 continues a multibyte
  // character, followed by "...] (100 bytes)".
  if (value.size() <= kMaxQuotedBytes) return "[" + value + "]";
  size_t cut = kMaxQuotedBytes;
  // Never half a character: back off over UTF-8 continuation bytes.
  while (cut > 0 && (static_cast<unsigned char>(value[cut]) & 0xC0) == 0x80) --cut;
  return "[" + value.substr(0, cut) + "...] (" + std::to_string(value.size()) + " bytes)";
}

std::string ErrorResult(int code, const std::string& err_code, const std::string& desc) {
  return "<Result Code='" + std::to_string(code) + "'><Error><ErrCode>" + EscapeXml(err_code) +
         "</ErrCode><Desc>" + EscapeXml(desc) + "</Desc></Error></Result>";
}

std::string DataResult(const std::string& server_time, const std::string& data) {
  std::string out;
  // The fixed markup takes 64 bytes, and the rest of the 96 leaves some room for an escaped
  // server_time.
  out.reserve(data.size() + server_time.size() + 96);
  out += "<Result Code='0'><Data><ServerTime>";
  AppendEscapedXml(out, server_time);
  out += "</ServerTime>";
  out += data;
  out += "</Data></Result>";
  return out;
}

std::string FormatServerTime(int64_t seconds) {
  std::time_t t = static_cast<std::time_t>(seconds);
  // The lock stays held while the std::tm from localtime is read, because that result lives in
  // storage the next call overwrites.
  std::lock_guard<std::mutex> lock(ClockMutex());
  const std::tm* tm = std::localtime(&t);
  if (tm == nullptr) return std::string();
  char text[32];
  // tm_year counts from 1900 and tm_mon from 0, hence the offsets.
  std::snprintf(text, sizeof(text), "%04d%02d%02d %02d%02d%02d", tm->tm_year + 1900, tm->tm_mon + 1,
                tm->tm_mday, tm->tm_hour, tm->tm_min, tm->tm_sec);
  return text;
}

bool ParseServerTimeText(const std::string& text, int64_t* seconds) {
  int year, month, day, hour, minute, second;
  char tail;
  // The trailing %c turns any character left after the six fields into a seventh conversion, so
  // only a return of exactly 6 is accepted.
  if (text.size() != 15 || std::sscanf(text.c_str(), "%4d%2d%2d %2d%2d%2d%c", &year, &month, &day,
                                       &hour, &minute, &second, &tail) != 6) {
    return false;
  }
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // A value of -1 lets mktime decide whether daylight saving applied, so a text from
  // FormatServerTime maps back to the same local hour.
  tm.tm_isdst = -1;
  std::lock_guard<std::mutex> lock(ClockMutex());
  std::time_t t = std::mktime(&tm);
  // mktime returns -1 on failure, and zero or earlier results are refused as well.
  if (t <= 0) return false;
  *seconds = static_cast<int64_t>(t);
  return true;
}

}  // namespace okapa::sim
