#pragma once
// Prices as the simulated broker keeps them: whole hundredths, so that comparing and adding
// prices is exact. Texts travel with a decimal point ("600.50").

#include <cstdint>
#include <string>

namespace okapa::sim {

// Reads a decimal number ("600", "600.5", "-3.25", " 12.50") into hundredths, rounding any
// further decimals half away from zero. False (and *hundredths untouched) for an empty
// text, anything but one optional sign, digits and one optional point, or a value beyond
// a trillion.
bool ParsePrice(const std::string& text, int64_t* hundredths);
// hundredths as "%d.%02d": 60050 gives "600.50", -325 gives "-3.25".
std::string FormatPrice(int64_t hundredths);

}  // namespace okapa::sim
