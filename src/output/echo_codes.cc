/*
 * Maps parameter texts to echo-line codes: CodeOf turns a text into a clamped int, and each
 * exported map runs Lookup over its own constant table, returning the token of the matching value
 * or that map's fallback. Condition, StockOrderKind and PreOrderNumber pass non-empty fallbacks;
 * PreOrderFlag compares the text itself; IsSpread tests a token already converted.
 */
#include "output/echo_codes.h"

#include <climits>
#include <cstdlib>

namespace okapa::echo {

namespace {

struct Code {
  int value;
  const char* token;
};

// The token of value in codes, or fallback when codes does not list it.
template <size_t N>
std::string Lookup(const Code (&codes)[N], const std::string& text, const char* fallback = "") {
  // Scans in table order and returns the first match; an empty fallback makes an unknown code
  // indistinguishable from an empty parameter's result when 0 is unlisted.
  const int value = CodeOf(text);
  for (const Code& code : codes) {
    if (code.value == value) return code.token;
  }
  return fallback;
}

constexpr Code kStockTradeTypes[] = {{0, "1"}, {1, "3"}, {2, "2"}, {5, "4"}, {7, "5"}};
constexpr Code kSides[] = {{1, "B"}, {2, "S"}};
constexpr Code kOrderTypes[] = {{0, "0"}, {1, "3"}, {5, "3"}, {2, "4"}, {6, "4"},  {3, "1"},
                                {4, "2"}, {7, "7"}, {8, "8"}, {9, "9"}, {15, "A"}, {16, "A"}};
constexpr Code kStockPriceTypes[] = {{0, "0"}, {1, "3"}, {2, "2"}, {3, "1"}, {4, "4"}, {24, "4"}};
constexpr Code kConditions[] = {{1, "F"}, {2, "I"}};
constexpr Code kStockOrderKinds[] = {{0, "2"}, {1, "1"}};
constexpr Code kFutOptTradeTypes[] = {{0, "FS"}, {1, "OS"}, {2, "OD"}, {3, "FD"}};
constexpr Code kFutOptPriceTypes[] = {{0, "0"}, {4, "1"}, {24, "2"}};
constexpr Code kPreOrderNumbers[] = {{1, "1"}};
// Code 2 gives one blank, a non-empty token, so it differs from the empty text of an unknown code.
constexpr Code kOffsets[] = {{0, "O"}, {1, "C"}, {2, " "}, {4, "T"}, {5, "7"}};

}  // namespace

int CodeOf(const std::string& text) {
  // strtol takes leading blanks, a sign and digits; with no digits it gives 0, so "" and "abc"
  // both read as 0, e.g. StockTradeType("") gives "1".
  const long value = std::strtol(text.c_str(), nullptr, 10);
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

std::string StockTradeType(const std::string& text) { return Lookup(kStockTradeTypes, text); }
std::string Side(const std::string& text) { return Lookup(kSides, text); }
std::string OrderType(const std::string& text) { return Lookup(kOrderTypes, text); }
std::string StockPriceType(const std::string& text) { return Lookup(kStockPriceTypes, text); }
std::string Condition(const std::string& text) { return Lookup(kConditions, text, "R"); }
std::string StockOrderKind(const std::string& text) { return Lookup(kStockOrderKinds, text, "0"); }
std::string FutOptTradeType(const std::string& text) { return Lookup(kFutOptTradeTypes, text); }
std::string FutOptPriceType(const std::string& text) { return Lookup(kFutOptPriceTypes, text); }
std::string PreOrderFlag(const std::string& text) { return text == "YES" ? "1" : "2"; }
std::string PreOrderNumber(const std::string& text) { return Lookup(kPreOrderNumbers, text, "2"); }
std::string Offset(const std::string& text) { return Lookup(kOffsets, text); }

// Expects FutOptTradeType's token, not the raw number: "2" is false, "OD" true.
bool IsSpread(const std::string& futOptTradeType) {
  return futOptTradeType == "FD" || futOptTradeType == "OD";
}

}  // namespace okapa::echo
