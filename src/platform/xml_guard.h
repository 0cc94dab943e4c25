#pragma once
// The check every XML backend runs on a text before its parser sees it, so that both builds
// refuse the same documents whatever their DOM would do:
// - any document type declaration: no document the system reads has one, and a DTD is how a
//   text pulls in local files (external entities) or multiplies itself (nested entities);
// - element nesting deeper than kMaxXmlElementDepth, which no document of the system comes
//   near and which costs stack in every walk of the tree;
// - an entity reference other than the five predefined ones and character references, which
//   one parser refuses and another would keep as literal text.
// The check is a scan, not a parser: a text it passes may still be malformed.
// Works on UTF-8 or UTF-16 text (the markup characters never occur inside a multibyte
// sequence of either).

#include <cstddef>
#include <cstdint>

#include "platform/status.h"

namespace okapa::platform {

// The deepest element nesting a document may have; the document element is at depth 1.
constexpr int kMaxXmlElementDepth = 256;

// The numbers of the refusals, the same on every backend.
constexpr uint32_t kXmlDtdRefused = 0x2000;
constexpr uint32_t kXmlTooDeep = 0x2001;
constexpr uint32_t kXmlUnknownEntity = 0x2002;

namespace xml_guard_detail {

template <typename Char>
bool StartsWith(const Char* p, const Char* end, const char* prefix) {
  for (; *prefix != '\0'; ++p, ++prefix) {
    if (p == end || *p != static_cast<Char>(*prefix)) return false;
  }
  return true;
}

// Position just past the first occurrence of terminator at or after p; end when none.
template <typename Char>
const Char* Past(const Char* p, const Char* end, const char* terminator) {
  for (; p != end; ++p) {
    if (StartsWith(p, end, terminator)) {
      for (const char* t = terminator; *t != '\0'; ++t) ++p;
      return p;
    }
  }
  return end;
}

template <typename Char>
bool IsAsciiAlpha(Char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

template <typename Char>
bool IsHexDigit(Char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Whether the reference that starts at p (on '&') is predefined or a character reference.
template <typename Char>
bool IsKnownReference(const Char* p, const Char* end) {
  static const char* const kPredefined[] = {"&amp;", "&lt;", "&gt;", "&quot;", "&apos;"};
  for (const char* name : kPredefined) {
    if (StartsWith(p, end, name)) return true;
  }
  if (!StartsWith(p, end, "&#")) return false;
  p += 2;
  const bool hex = p != end && *p == 'x';
  if (hex) ++p;
  const Char* digits = p;
  while (p != end && (hex ? IsHexDigit(*p) : (*p >= '0' && *p <= '9'))) ++p;
  return p != digits && p != end && *p == ';';
}

}  // namespace xml_guard_detail

template <typename Char>
Status CheckXmlText(const Char* text, std::size_t size) {
  using namespace xml_guard_detail;
  const Char* p = text;
  const Char* const end = text + size;
  int depth = 0;
  while (p != end) {
    if (*p == '&') {
      if (!IsKnownReference(p, end)) return Status::Fail(kXmlUnknownEntity, "entity reference");
      ++p;
      continue;
    }
    if (*p != '<') {
      ++p;
      continue;
    }
    if (StartsWith(p, end, "<!--")) {
      p = Past(p + 4, end, "-->");
    } else if (StartsWith(p, end, "<![CDATA[")) {
      p = Past(p + 9, end, "]]>");
    } else if (StartsWith(p, end, "<?")) {
      p = Past(p + 2, end, "?>");
    } else if (StartsWith(p, end, "<!")) {
      // A document type declaration, or markup that only a DTD may hold.
      return Status::Fail(kXmlDtdRefused, "document type declaration");
    } else if (StartsWith(p, end, "</")) {
      --depth;
      p = Past(p + 2, end, ">");
    } else if (p + 1 != end && (IsAsciiAlpha(p[1]) || p[1] == '_' || p[1] == ':' ||
                                static_cast<uint32_t>(p[1]) >= 0x80)) {
      // A start tag: attribute values may hold '>' and '/', and references to check.
      Char quote = 0;
      for (++p; p != end; ++p) {
        if (quote != 0) {
          if (*p == quote) {
            quote = 0;
          } else if (*p == '&' && !IsKnownReference(p, end)) {
            return Status::Fail(kXmlUnknownEntity, "entity reference");
          }
        } else if (*p == '"' || *p == '\'') {
          quote = *p;
        } else if (*p == '>') {
          break;
        }
      }
      if (p == end) break;  // unterminated: the parser refuses it
      if (p[-1] != '/' && ++depth > kMaxXmlElementDepth) {
        return Status::Fail(kXmlTooDeep, "element nesting too deep");
      }
      ++p;
    } else {
      ++p;  // not markup; the parser decides
    }
  }
  return Status::Ok();
}

}  // namespace okapa::platform
