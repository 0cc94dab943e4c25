#pragma once
// The XML document every reader of the system parses its texts with, and the free readers
// of attributes and element texts. Texts are in the process code page. A document and its
// nodes belong to the thread that parsed it; nothing here is shared between threads.

#include <string>

#include "platform/xml.h"

// One parsed text. Keeps only the document element; that node keeps the tree alive.
class CXmlDoc {
 public:
  CXmlDoc() = default;
  CXmlDoc(const CXmlDoc&) = delete;
  CXmlDoc& operator=(const CXmlDoc&) = delete;
  virtual ~CXmlDoc() = default;

  // Parses text. Returns 1 and replaces root on success; 0 on a null or empty text,
  // malformed XML or any platform failure, leaving the previous root loaded. Never throws.
  int LoadXML(const char* text);
  // Drops the root: root() is a null node afterwards.
  void Clear();

  // The document element of the last successful load; a null node when nothing is loaded.
  const okapa::platform::XmlNode& root() const { return root_; }

 private:
  okapa::platform::XmlNode root_;
};

// Attribute readers. A null node, a null or empty name, a node that is not an element or an
// absent attribute gives 0 and leaves the output untouched; an empty attribute is present.

// out = the attribute's value; 1 when present.
int GetXmlAttr(const okapa::platform::XmlNode& node, const char* name, std::string& out);
// As GetXmlAttr, but out = def (empty when def is null) when the attribute is absent.
void GetXmlAttrDef(const okapa::platform::XmlNode& node, const char* name, std::string& out,
                   const char* def);
// Copies at most n bytes of the value into buf, fills the rest of the n bytes with NUL and
// writes a NUL at buf[n]: buf must hold n + 1 bytes. 0 when buf is null or n is negative.
int GetXmlAttrBuf(const okapa::platform::XmlNode& node, const char* name, char* buf, int n);
// The value converted as an automation variant converts text to a 32-bit integer (blanks
// around, a sign, a fraction rounded half to even). Throws okapa::PlatformError when the
// attribute is present but not such a number (empty, non-numeric, out of range).
int GetXmlAttrInt(const okapa::platform::XmlNode& node, const char* name, long* out);

// Element-text readers: path is an XPath expression evaluated from node; the text of the
// first node it selects is read. A null node, a null or empty path, nothing selected or an
// invalid expression gives 0 and leaves the output untouched.

// out = the concatenated text of the selected node and its descendants; 1 when found.
int GetXmlText(const okapa::platform::XmlNode& node, const char* path, std::string& out);
// As GetXmlText, copied into buf as GetXmlAttrBuf does.
int GetXmlTextBuf(const okapa::platform::XmlNode& node, const char* path, char* buf, int n);
// The text, trimmed, read as a base-10 integer. 0 (out untouched) when the trimmed text holds
// anything but digits, '+' and '-'. Conversion stops at the first character that does not
// fit ("12-3" gives 12) and an empty text gives 0; both return 1. Values beyond 32 bits are
// clamped, as the 32-bit conversion does.
int GetXmlTextInt(const okapa::platform::XmlNode& node, const char* path, long* out);
