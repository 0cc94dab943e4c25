#pragma once
// Reading the library's answer texts: a header group '<rc=..|cookie=..|err=..|msg=..|
// count=..|ServerTime=..>', then one group per record '<F0=..|F1=..>' whose values carry the
// five escapes '&amp;' '&lt;' '&gt;' '&bar;' '&equ;', then possibly a raw document (the
// answer of a MIX query). Account listings use the same groups with named fields, no header
// and no escaping.

#include <string>
#include <utility>
#include <vector>

namespace okapa_cli {

// One "name=value" piece of a group.
struct Field {
  std::string name;
  std::string value;
};

using Record = std::vector<Field>;

struct DecodedOutput {
  bool has_header = false;
  std::vector<Field> header;    // in the order written: rc, cookie, err, msg, count, ...
  std::vector<Record> records;  // a group "<>" is an empty record
  std::string tail;             // raw text after the last record, unchanged

  // The header value of `name`, or `fallback` when the header has no such key.
  std::string HeaderValue(const std::string& name, const std::string& fallback = "") const;
  // rc of the header as a number; -1 without a header or with an rc that is not a number.
  int rc() const;
  // The value of field `name` of record `index`; empty when either is missing.
  std::string FieldValue(size_t index, const std::string& name) const;
};

// Undoes the five escapes in one left-to-right pass, so "&amp;lt;" gives "&lt;". An '&'
// that starts none of them stays as it is.
std::string Unescape(const std::string& text);

enum class Escaping { kEscaped, kRaw };

// Splits `text` into header, records and tail. A group is a record when it is empty or its
// first piece is "name=" with a name of letters, digits and '_'; the first group that is
// neither the header nor a record starts the tail (an XML document, for example). Returns
// false with a reason in *error when the text does not have that form (text outside a
// group, an unterminated group, a piece without '=').
bool DecodeOutput(const std::string& text, Escaping escaping, DecodedOutput* out,
                  std::string* error);

}  // namespace okapa_cli
