/*
 * Maps numeric string ids to texts compiled in from an included table, and parses automation-style
 * numeric text into a 32-bit integer. The table is an array built by expanding each OKAPA_STRING
 * entry of the included file into an Entry, and each lookup searches it from the start. The parser
 * accepts surrounding blanks, an optional sign and a decimal fraction, and rounds the fraction
 * away with halves going to the even neighbour.
 */
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <iterator>

#include "platform/text.h"

namespace okapa::platform {
namespace {

struct Entry {
  unsigned id;
  const char* text;
};

#define OKAPA_STRING(id, text) {id, text},
constexpr Entry kStrings[] = {
#include "platform/string_table.inc"
};
#undef OKAPA_STRING

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

unsigned ActiveCodePage() { return 65001; }

// With duplicate ids the first entry wins; an unknown id gives an empty string.
std::string LoadResourceString(unsigned id) {
  auto it = std::find_if(std::begin(kStrings), std::end(kStrings),
                         [id](const Entry& e) { return e.id == id; });
  return it == std::end(kStrings) ? std::string() : std::string(it->text);
}

std::string Utf8ToActive(const std::string& utf8) { return utf8; }

bool AutomationTextToInt32(const std::string& text, int32_t* value) {
  size_t b = 0, e = text.size();
  while (b < e && IsBlank(text[b])) ++b;
  while (e > b && IsBlank(text[e - 1])) --e;
  size_t i = b;
  bool negative = false;
  if (i < e && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // Whole part and fraction as a long double; 32-bit values and a few decimals are exact.
  long double whole = 0;
  size_t digits = 0;
  for (; i < e && std::isdigit(static_cast<unsigned char>(text[i])); ++i, ++digits)
    whole = whole * 10 + (text[i] - '0');
  long double fraction = 0, scale = 1;
  if (i < e && text[i] == '.') {
    for (++i; i < e && std::isdigit(static_cast<unsigned char>(text[i])); ++i, ++digits) {
      scale /= 10;
      fraction += (text[i] - '0') * scale;
    }
  }
  // digits counts both parts, so ".5" and "5." parse but "+" or "." alone fails; any leftover
  // character, as in "1e3", also fails.
  if (digits == 0 || i != e) return false;
  // Halves round to the even neighbour, as the automation conversion does.
  if (fraction > 0.5L || (fraction == 0.5L && std::fmod(whole, 2.0L) != 0)) whole += 1;
  if (negative) whole = -whole;
  // The range test comes after the sign, so "-2147483648" fits while "2147483648" fails.
  if (whole < INT32_MIN || whole > INT32_MAX) return false;
  *value = static_cast<int32_t>(whole);
  return true;
}

}  // namespace okapa::platform
