#include "support/text_util.h"

#include <climits>
#include <cstdlib>

namespace {

void ReplaceAll(std::string& s, char c, const char* entity) {
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    if (ch == c) {
      out += entity;
    } else {
      out += ch;
    }
  }
  s.swap(out);
}

bool IsAsciiAlnum(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

void AppendPercent(unsigned char c, std::string* out) {
  static const char kHex[] = "0123456789ABCDEF";
  *out += '%';
  *out += kHex[c >> 4];
  *out += kHex[c & 0x0F];
}

void AppendUrlByte(unsigned char c, std::string* out) {
  if (c == ' ') {
    *out += '+';
  } else if (IsAsciiAlnum(c)) {
    *out += static_cast<char>(c);
  } else {
    AppendPercent(c, out);
  }
}

// atoi without its undefined behaviour on overflow: the value is clamped to int.
int AsciiToInt(const std::string& piece) {
  long long value = std::strtoll(piece.c_str(), nullptr, 10);
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

}  // namespace

void XmlEscape(std::string& s) {
  if (s.find_first_of("&<>\"'") == std::string::npos) return;
  // The ampersand goes first so that the entities written afterwards stay as they are.
  ReplaceAll(s, '&', "&amp;");
  ReplaceAll(s, '>', "&gt;");
  ReplaceAll(s, '<', "&lt;");
  ReplaceAll(s, '"', "&quot;");
  ReplaceAll(s, '\'', "&apos;");
}

std::string UrlEscape(const char* s) {
  std::string out;
  if (s == nullptr) return out;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(s); *p != '\0'; ++p) {
    if (*p < 0x80) {
      AppendUrlByte(*p, &out);
      continue;
    }
    // A double-byte character is escaped whole: its trail byte may fall in the ASCII letter
    // range and must not be taken for a letter. A lead byte that stands last ends the walk.
    AppendPercent(*p, &out);
    if (p[1] != '\0') AppendPercent(*++p, &out);
  }
  return out;
}

void SplitString(const std::string& text, std::vector<std::string>& out, char sep, int keepEmpty) {
  out.clear();
  size_t start = 0;
  for (size_t pos = text.find(sep); pos != std::string::npos; pos = text.find(sep, start)) {
    if (keepEmpty != 0 || pos > start) out.push_back(text.substr(start, pos - start));
    start = pos + 1;
  }
  if (start < text.size()) out.push_back(text.substr(start));
}

void SplitIntList(const std::string& text, std::vector<unsigned>& out, char sep) {
  std::vector<std::string> pieces;
  SplitString(text, pieces, sep, 0);
  out.clear();
  for (const std::string& piece : pieces) out.push_back(static_cast<unsigned>(AsciiToInt(piece)));
}
