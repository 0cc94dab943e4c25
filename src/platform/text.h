#pragma once
// Texts of the process: its code page, the module's string table and the automation
// conversion of a text to a 32-bit integer.

#include <cstdint>
#include <string>

namespace okapa::platform {

// The code page multibyte texts are in: 65001 (UTF-8) on Linux, the ANSI code page on
// Windows (950, Big5, on the target systems).
unsigned ActiveCodePage();

// The string-table message with this id, in the process's code page; empty when the table
// has no such id. Thread-safe: the table is read-only.
std::string LoadResourceString(unsigned id);

// Converts UTF-8 to the process's code page (identity on Linux). Characters the code page
// cannot hold become the platform's default character.
std::string Utf8ToActive(const std::string& utf8);

// The text-to-VT_I4 conversion of an automation variant: surrounding blanks allowed, a sign,
// decimal digits, an optional fraction rounded half to even; false when the text is not a
// number or the value does not fit in 32 bits.
bool AutomationTextToInt32(const std::string& text, int32_t* value);

}  // namespace okapa::platform
