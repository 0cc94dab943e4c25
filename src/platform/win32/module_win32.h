#pragma once
// Helpers the Windows backends share: this module's handle and wide-text conversions.

#include <windows.h>

#include <string>

namespace okapa::platform {

// The module (DLL or executable) that holds this code.
HMODULE ThisModule();

std::string WideToActive(const wchar_t* wide, int length);
std::wstring ActiveToWide(const std::string& text);
std::wstring CodePageToWide(unsigned code_page, const std::string& text);

}  // namespace okapa::platform
