#include "result/secret_mask.h"

#include <cstddef>

namespace okapa {

namespace {

// Bytes that continue an XML name. Bytes of 0x80 and above belong to multibyte characters,
// which are name characters too; treating them so keeps a name from being split inside one.
bool IsNameByte(char c) {
  unsigned char b = static_cast<unsigned char>(c);
  return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '_' ||
         b == '-' || b == '.' || b == ':' || b >= 0x80;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

size_t SkipBlanks(const std::string& text, size_t pos) {
  while (pos < text.size() && IsBlank(text[pos])) ++pos;
  return pos;
}

size_t NameEnd(const std::string& text, size_t pos) {
  while (pos < text.size() && IsNameByte(text[pos])) ++pos;
  return pos;
}

// True when the name starting at pos is the name of a start tag: '<', then perhaps blanks.
bool FollowsTagOpen(const std::string& text, size_t pos) {
  while (pos > 0 && IsBlank(text[pos - 1])) --pos;
  return pos > 0 && text[pos - 1] == '<';
}

// Reads what follows a secret name at pos: when it is '=' and a value, copies the '=' and
// the blanks around it to out, then the mask in place of the value. Returns where reading
// goes on. A value without its closing quote runs to the end of the text.
size_t MaskAttributeValue(const std::string& text, size_t pos, std::string& out) {
  size_t at = SkipBlanks(text, pos);
  if (at >= text.size() || text[at] != '=') return pos;
  at = SkipBlanks(text, at + 1);
  out.append(text, pos, at - pos);
  if (at >= text.size()) return at;
  char quote = text[at];
  if (quote == '\'' || quote == '"') {
    size_t close = text.find(quote, at + 1);
    out.push_back(quote);
    out.append(kMaskedSecret);
    if (close == std::string::npos) return text.size();
    out.push_back(quote);
    return close + 1;
  }
  // An unquoted value is not XML, but a damaged text may hold one: mask up to a blank or '>'.
  size_t end = at;
  while (end < text.size() && !IsBlank(text[end]) && text[end] != '>') ++end;
  if (end > at) out.append(kMaskedSecret);
  return end;
}

// Position of the end tag of name at or after pos, or npos.
size_t FindEndTag(const std::string& text, size_t pos, const std::string& name) {
  const std::string tag = "</" + name;
  for (size_t at = text.find(tag, pos); at != std::string::npos; at = text.find(tag, at + 1)) {
    size_t after = at + tag.size();
    if (after >= text.size() || !IsNameByte(text[after])) return at;
  }
  return std::string::npos;
}

// Masks the content of the secret element name, which starts at pos (just after its start
// tag). Returns the position of its end tag, or the end of the text when there is none.
size_t MaskElementContent(const std::string& text, size_t pos, const std::string& name,
                          std::string& out) {
  size_t close = FindEndTag(text, pos, name);
  if (close == pos) return pos;  // empty: nothing to hide
  out.append(kMaskedSecret);
  return close == std::string::npos ? text.size() : close;
}

bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

bool IsSecretName(const std::string& name) {
  return name == "Password" || name == "InitParam" || EndsWith(name, "Key");
}

std::string MaskSecrets(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  std::string open_element;  // secret element whose start tag is being read
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (IsNameByte(c)) {
      size_t end = NameEnd(text, i);
      std::string name = text.substr(i, end - i);
      out.append(name);
      bool is_tag_name = FollowsTagOpen(text, i);
      i = end;
      if (!IsSecretName(name)) continue;
      if (is_tag_name) {
        open_element = name;
      } else {
        i = MaskAttributeValue(text, i, out);
      }
      continue;
    }
    out.push_back(c);
    ++i;
    if (c == '>' && !open_element.empty()) {
      bool self_closing = i >= 2 && text[i - 2] == '/';
      if (!self_closing) i = MaskElementContent(text, i, open_element, out);
      open_element.clear();
    }
  }
  return out;
}

}  // namespace okapa
