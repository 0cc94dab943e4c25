/*
 * Converts text between UTF-16 and either the process's active ANSI code page or a given code
 * page. Each conversion calls the Windows API twice: once to measure the output and once to fill a
 * buffer of exactly that size. Empty input, or a failed measuring call, gives an empty result.
 * String resources of the current module are converted the same way, and integer text is parsed by
 * the OLE automation type conversion.
 */
#include <windows.h>
#include <oleauto.h>

#include <vector>

#include "platform/text.h"
#include "platform/win32/module_win32.h"

namespace okapa::platform {

unsigned ActiveCodePage() { return GetACP(); }

std::string WideToActive(const wchar_t* wide, int length) {
  if (length <= 0) return std::string();
  // Because the length is given explicitly, no terminator is counted or written, and the string
  // holds exactly n characters.
  int n = WideCharToMultiByte(CP_ACP, 0, wide, length, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return std::string();
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_ACP, 0, wide, length, &out[0], n, nullptr, nullptr);
  return out;
}

std::wstring ActiveToWide(const std::string& text) { return CodePageToWide(CP_ACP, text); }

std::wstring CodePageToWide(unsigned code_page, const std::string& text) {
  if (text.empty()) return std::wstring();
  // The explicit size stops the conversion at text.size(), so embedded NUL bytes are converted
  // rather than ending the text.
  int n = MultiByteToWideChar(code_page, 0, text.data(), static_cast<int>(text.size()),
                              nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(code_page, 0, text.data(), static_cast<int>(text.size()), &out[0], n);
  return out;
}

std::string LoadResourceString(unsigned id) {
  // With a zero length LoadStringW hands out a pointer into the read-only resource itself.
  const wchar_t* text = nullptr;
  int length = LoadStringW(ThisModule(), id, reinterpret_cast<LPWSTR>(&text), 0);
  if (length <= 0 || text == nullptr) return std::string();
  return WideToActive(text, length);
}

std::string Utf8ToActive(const std::string& utf8) {
  std::wstring wide = CodePageToWide(CP_UTF8, utf8);
  return WideToActive(wide.c_str(), static_cast<int>(wide.size()));
}

bool AutomationTextToInt32(const std::string& text, int32_t* value) {
  std::wstring wide = ActiveToWide(text);
  VARIANT in, out;
  VariantInit(&in);
  VariantInit(&out);
  in.vt = VT_BSTR;
  // The BSTR copies the wide text with its exact length. It is freed by VariantClear on every path
  // after this check.
  in.bstrVal = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
  if (in.bstrVal == nullptr) return false;
  HRESULT hr = VariantChangeType(&out, &in, 0, VT_I4);
  VariantClear(&in);
  // On success out is a VT_I4, which owns no resources, so it needs no clearing.
  if (FAILED(hr)) return false;
  *value = out.lVal;
  return true;
}

}  // namespace okapa::platform
