/*
 * Parses the library's answer texts into a DecodedOutput. DecodeOutput walks the text group by
 * group, SplitGroup cuts each group into name=value fields, and Unescape restores escaped
 * characters when the text is escaped. The first group becomes the header when its first name is
 * rc. Later groups are records until one that does not start with a field name; from there the
 * rest is kept as the tail.
 */
#include "okapa/output_text.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>

namespace okapa_cli {
namespace {

struct Entity {
  const char* text;
  char plain;
};
// Only these five sequences are undone; at each '&' they are tried in this order.
constexpr Entity kEntities[] = {
    {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&bar;", '|'}, {"&equ;", '='},
};

bool IsNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

// True when the group at `open` (its '<') begins with "name=": a group of fields.
bool StartsFieldGroup(const std::string& text, size_t open) {
  size_t i = open + 1;
  while (i < text.size() && IsNameChar(text[i])) ++i;
  // At least one name character must sit between '<' and '=': "<=x>" and "<Info>" fail, while
  // "<F0=1>" passes.
  return i > open + 1 && i < text.size() && text[i] == '=';
}

// Splits the inside of one group into its pieces. In a raw (unescaped) text a '|' may sit
// inside a value; a piece without '=' is then taken as the rest of the previous value.
bool SplitGroup(const std::string& inside, Escaping escaping, std::vector<Field>* fields,
                std::string* error) {
  size_t start = 0;
  while (true) {
    const size_t bar = inside.find('|', start);
    // With no further '|' the length passed to substr is npos, which takes the rest of inside.
    const std::string piece = inside.substr(start, bar == std::string::npos ? bar : bar - start);
    const size_t equals = piece.find('=');
    if (equals == std::string::npos) {
      // In a raw text "<a=1|2>" gives a="1|2". In an escaped text such a piece is an error, as is
      // a first piece without '=' in either mode.
      if (escaping == Escaping::kRaw && !fields->empty()) {
        fields->back().value += "|" + piece;
      } else {
        *error = "a piece without '=': \"" + piece + "\"";
        return false;
      }
    } else {
      // Only the first '=' splits, so "a=b=c" gives name a and value "b=c"; names are never
      // unescaped.
      Field field{piece.substr(0, equals), piece.substr(equals + 1)};
      if (escaping == Escaping::kEscaped) field.value = Unescape(field.value);
      fields->push_back(std::move(field));
    }
    if (bar == std::string::npos) return true;
    start = bar + 1;
  }
}

}  // namespace

std::string DecodedOutput::HeaderValue(const std::string& name, const std::string& fallback) const {
  for (const Field& field : header) {
    if (field.name == name) return field.value;
  }
  return fallback;
}

int DecodedOutput::rc() const {
  const std::string text = HeaderValue("rc");
  // A missing rc and an empty rc both give -1.
  if (text.empty()) return -1;
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text.c_str(), &end, 10);
  // errno is cleared first so that a leftover value is not taken for strtol's range error; *end
  // must be the terminator, so "1x" gives -1.
  if (errno != 0 || *end != '\0') return -1;
  return static_cast<int>(value);
}

std::string DecodedOutput::FieldValue(size_t index, const std::string& name) const {
  if (index >= records.size()) return std::string();
  for (const Field& field : records[index]) {
    if (field.name == name) return field.value;
  }
  return std::string();
}

std::string Unescape(const std::string& text) {
  // A text without '&' comes back at once, without building a copy.
  if (text.find('&') == std::string::npos) return text;
  std::string plain;
  plain.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    bool replaced = false;
    if (text[i] == '&') {
      for (const Entity& entity : kEntities) {
        // compare stops at the end of text, so a cut-off "&am" at the end matches nothing and is
        // copied as it is.
        if (text.compare(i, std::char_traits<char>::length(entity.text), entity.text) == 0) {
          plain += entity.plain;
          i += std::char_traits<char>::length(entity.text);
          replaced = true;
          break;
        }
      }
    }
    // Only one character is consumed when nothing matched, so "&&amp;" gives "&&".
    if (!replaced) plain += text[i++];
  }
  return plain;
}

bool DecodeOutput(const std::string& text, Escaping escaping, DecodedOutput* out,
                  std::string* error) {
  *out = DecodedOutput();
  size_t pos = 0;
  bool first = true;
  while (pos < text.size()) {
    if (text[pos] != '<') {
      *error = "text outside a group at offset " + std::to_string(pos);
      return false;
    }
    // "<>" is an empty record; since it sets first to false, no later group can become the header.
    if (pos + 1 < text.size() && text[pos + 1] == '>') {
      out->records.emplace_back();
      pos += 2;
      first = false;
      continue;
    }
    // "<Info>" or "<?xml" is not a field group: everything from here on, including later field
    // groups, goes to tail untouched.
    if (!StartsFieldGroup(text, pos)) {
      out->tail = text.substr(pos);
      return true;
    }
    // The first '>' after the group's start closes it.
    const size_t close = text.find('>', pos);
    if (close == std::string::npos) {
      *error = "the group at offset " + std::to_string(pos) + " has no '>'";
      return false;
    }
    std::vector<Field> fields;
    // SplitGroup's reason gets the group's offset in front, as in "group at offset 12: a piece
    // without '=': ...".
    if (!SplitGroup(text.substr(pos + 1, close - pos - 1), escaping, &fields, error)) {
      *error = "group at offset " + std::to_string(pos) + ": " + *error;
      return false;
    }
    // fields is not empty here, because StartsFieldGroup found a "name=" piece, so front() is
    // valid. Only the first group can be the header; a later group that starts with rc is a
    // record.
    if (first && fields.front().name == "rc") {
      out->has_header = true;
      out->header = std::move(fields);
    } else {
      out->records.push_back(std::move(fields));
    }
    first = false;
    pos = close + 1;
  }
  return true;
}

}  // namespace okapa_cli
