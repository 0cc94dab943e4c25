#pragma once
// Reading the library's answer texts: a header value and the "<F0=..|F1=..>" records. Needs
// nothing but the standard library, so that test programs built on the shipped module alone
// read answers the same way as the test suites.

#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace okapa_test {

// A header value of an answer ("rc", "err", "cookie", ...); "" when absent.
inline std::string Header(const std::string& answer, const std::string& key) {
  std::smatch match;
  const std::regex pattern("^<[^>]*?\\b" + key + "=([^|>]*)");
  return std::regex_search(answer, match, pattern) ? match[1].str() : std::string();
}

using Record = std::map<std::string, std::string>;

// The records of a text ("<F0=..|F1=..>" groups), field name to value (values are plain in
// these tests).
inline std::vector<Record> Records(const std::string& text) {
  std::vector<Record> records;
  const std::regex group("<(F[^>]*)>");
  for (std::sregex_iterator it(text.begin(), text.end(), group), end; it != end; ++it) {
    Record record;
    std::stringstream fields((*it)[1].str());
    std::string field;
    while (std::getline(fields, field, '|')) {
      const size_t eq = field.find('=');
      if (eq != std::string::npos) record[field.substr(0, eq)] = field.substr(eq + 1);
    }
    records.push_back(std::move(record));
  }
  return records;
}

// The first record of a text; empty when it has none.
inline Record FirstRecord(const std::string& text) {
  std::vector<Record> records = Records(text);
  return records.empty() ? Record() : std::move(records.front());
}

}  // namespace okapa_test
