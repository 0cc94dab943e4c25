/*
 * Loads XML text into a document that keeps only its root node, and reads attributes and element
 * texts from platform XML nodes into strings, fixed buffers or integers. Readers return 1 on
 * success, and 0 when the name or path is empty or nothing is found, leaving the output untouched.
 * Integer attributes go through the platform's automation conversion and throw on bad text.
 * Integer element texts are trimmed, screened for digits and signs, then clamped to 32 bits.
 */
#include "support/xml_doc.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/text.h"
#include "support/platform_error.h"

using okapa::platform::XmlNode;

int CXmlDoc::LoadXML(const char* text) {
  if (text == nullptr || *text == '\0') return 0;
  try {
    XmlNode root;
    // Parsing into a local node first means a failed parse leaves the previously loaded root in
    // place.
    if (!okapa::platform::ParseXml(text, &root).ok()) return 0;
    root_ = std::move(root);
    return 1;
  } catch (...) {
    // Callers log their own message for a text that would not load.
    return 0;
  }
}

void CXmlDoc::Clear() { root_ = XmlNode(); }

namespace {

bool IsEmpty(const char* text) { return text == nullptr || *text == '\0'; }

// strncpy's contract: n bytes, padded with NUL, and one more NUL after them.
void CopyToBuffer(const std::string& value, char* buf, int n) {
  size_t count = value.size() < static_cast<size_t>(n) ? value.size() : static_cast<size_t>(n);
  std::memcpy(buf, value.data(), count);
  // Writes n - count + 1 zeros, so buf needs n + 1 bytes; for example, value "abc" with n = 5
  // copies 3 bytes, then zeros buf[3] through buf[5].
  std::memset(buf + count, 0, static_cast<size_t>(n) - count + 1);
}

// The range '\t' to '\r' covers tab, newline, vertical tab, form feed and carriage return.
bool IsTrimmedSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string Trim(const std::string& text) {
  size_t begin = 0, end = text.size();
  while (begin < end && IsTrimmedSpace(text[begin])) ++begin;
  while (end > begin && IsTrimmedSpace(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

// The 32-bit C conversion: leading digits after an optional sign, clamped at the limits.
long DecimalToLong(const std::string& text) {
  // strtoll stops at the first character that cannot continue the number, so "12-3" gives 12 and
  // "" gives 0 before clamping.
  long long value = std::strtoll(text.c_str(), nullptr, 10);
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<long>(value);
}

}  // namespace

int GetXmlAttr(const XmlNode& node, const char* name, std::string& out) {
  if (IsEmpty(name)) return 0;
  return node.GetAttribute(name, &out) ? 1 : 0;
}

void GetXmlAttrDef(const XmlNode& node, const char* name, std::string& out, const char* def) {
  if (!GetXmlAttr(node, name, out)) out = def == nullptr ? "" : def;
}

int GetXmlAttrBuf(const XmlNode& node, const char* name, char* buf, int n) {
  std::string value;
  if (buf == nullptr || n < 0 || !GetXmlAttr(node, name, value)) return 0;
  CopyToBuffer(value, buf, n);
  return 1;
}

int GetXmlAttrInt(const XmlNode& node, const char* name, long* out) {
  std::string value;
  if (out == nullptr || !GetXmlAttr(node, name, value)) return 0;
  int32_t number = 0;
  // Text that will not convert is thrown as an error, while a missing attribute only returns 0.
  if (!okapa::platform::AutomationTextToInt32(value, &number)) {
    throw okapa::PlatformError(okapa::PlatformError::kTypeMismatch,
                               std::string("attribute ") + name + " is not a 32-bit number");
  }
  *out = number;
  return 1;
}

int GetXmlText(const XmlNode& node, const char* path, std::string& out) {
  if (IsEmpty(path)) return 0;
  return node.SelectSingle(path).GetText(&out) ? 1 : 0;
}

int GetXmlTextBuf(const XmlNode& node, const char* path, char* buf, int n) {
  std::string text;
  if (buf == nullptr || n < 0 || !GetXmlText(node, path, text)) return 0;
  CopyToBuffer(text, buf, n);
  return 1;
}

int GetXmlTextInt(const XmlNode& node, const char* path, long* out) {
  std::string text;
  if (out == nullptr || !GetXmlText(node, path, text)) return 0;
  text = Trim(text);
  // Any character besides digits and signs rejects the text; "+-5" passes this screen and converts
  // to 0.
  if (text.find_first_not_of("0123456789+-") != std::string::npos) return 0;
  *out = DecimalToLong(text);
  return 1;
}
