/*
 * Converts price text to and from whole hundredths. Parsing trims blanks, reads an optional sign,
 * builds the whole part digit by digit against the ceiling, keeps two decimals and lets the third
 * decide rounding. Formatting prints the magnitude divided by 100 and its remainder.
 */
#include "sim/price_text.h"

#include <cctype>
#include <cstdio>

namespace okapa::sim {

namespace {

// A trillion, in hundredths: far above any price, far below overflow of what callers
// multiply it with (quantities of a few million).
constexpr int64_t kPriceCeiling = 100000000000000LL;

}  // namespace

bool ParsePrice(const std::string& text, int64_t* hundredths) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  size_t end = text.size();
  while (end > i && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  bool negative = false;
  if (i < end && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  int64_t whole = 0;
  int64_t fraction = 0;  // hundredths
  int digits = 0, decimals = 0;
  bool point = false, round_up = false;
  for (; i < end; ++i) {
    const char c = text[i];
    if (c == '.' && !point) {
      point = true;
      continue;
    }
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    ++digits;
    const int d = c - '0';
    if (!point) {
      whole = whole * 10 + d;
      // Checking at every digit stops whole * 10 from ever overflowing int64, long before the
      // final ceiling check.
      if (whole > kPriceCeiling) return false;
    } else if (decimals < 2) {
      fraction = fraction * 10 + d;
      ++decimals;
    } else if (decimals++ == 2) {
      round_up = d >= 5;
    }
  }
  // A lone sign, a lone point or a blank text has no digits and is refused.
  if (digits == 0) return false;
  // One decimal means tenths: in "600.5" the fraction 5 becomes 50, giving 60050.
  if (decimals == 1) fraction *= 10;
  // Rounding adds to the magnitude before the sign is applied, so "-3.255" gives -326.
  int64_t value = whole * 100 + fraction + (round_up ? 1 : 0);
  if (value > kPriceCeiling) return false;
  *hundredths = negative ? -value : value;
  return true;
}

std::string FormatPrice(int64_t hundredths) {
  const bool negative = hundredths < 0;
  // Negating through unsigned arithmetic is well defined even for the most negative int64.
  const unsigned long long magnitude = negative ? 0ULL - static_cast<unsigned long long>(hundredths)
                                                : static_cast<unsigned long long>(hundredths);
  char text[40];
  std::snprintf(text, sizeof(text), "%s%llu.%02llu", negative ? "-" : "", magnitude / 100,
                magnitude % 100);
  return text;
}

}  // namespace okapa::sim
