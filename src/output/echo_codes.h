#pragma once
// The code maps of the echo lines: each turns a parameter text, read as a number the way
// atoi reads it, into the letter or digit the legacy line uses for it. A code a map does not
// know gives the empty text unless the map names a default. Pure functions; thread-safe.

#include <string>

namespace okapa::echo {

// The parameter text read as atoi reads it: blanks, a sign, leading digits; 0 when there
// are none. Values beyond the range of int are clamped to it.
int CodeOf(const std::string& text);

// Stock trade type: 0 "1", 1 "3", 2 "2", 5 "4", 7 "5".
std::string StockTradeType(const std::string& text);
// Side of any market: 1 "B", 2 "S".
std::string Side(const std::string& text);
// Order type: 0 "0", 1 and 5 "3", 2 and 6 "4", 3 "1", 4 "2", 7 "7", 8 "8", 9 "9", 15 and 16 "A".
std::string OrderType(const std::string& text);
// Stock price type: 0 "0", 1 "3", 2 "2", 3 "1", 4 and 24 "4".
std::string StockPriceType(const std::string& text);
// Time condition of any market: 1 "F", 2 "I", anything else "R".
std::string Condition(const std::string& text);
// Stock order kind (ordinary, pre-order): 0 "2", 1 "1", anything else "0".
std::string StockOrderKind(const std::string& text);
// Futures/options trade type: 0 "FS", 1 "OS", 2 "OD", 3 "FD".
std::string FutOptTradeType(const std::string& text);
// Futures/options price type: 0 "0", 4 "1", 24 "2".
std::string FutOptPriceType(const std::string& text);
// Futures/options pre-order flag as the new-order request carries it: exactly "YES" gives
// "1", anything else "2".
std::string PreOrderFlag(const std::string& text);
// Futures/options pre-order flag as a number: 1 gives "1", anything else "2".
std::string PreOrderNumber(const std::string& text);
// Open/close: 0 "O", 1 "C", 2 " " (one blank), 4 "T", 5 "7".
std::string Offset(const std::string& text);

// True for the futures/options trade types of two-legged orders ("FD", "OD").
bool IsSpread(const std::string& futOptTradeType);

}  // namespace okapa::echo
