/*
 * Draws a decoded answer as text: the header as name=value pairs on one line, then a grid whose
 * first column names each field and whose other columns hold the records. RowNames fixes the row
 * order, RenderOutput adds one Grid row for each field that some record fills, and Grid::Draw
 * sizes each column to its widest cell.
 */
#include "okapa/output_table.h"

#include <algorithm>
#include <vector>

namespace okapa_cli {
namespace {

// Field names in the order they first appear in any record.
std::vector<std::string> RowNames(const DecodedOutput& output) {
  // A name seen in any record yields one row, even when other records lack that field.
  std::vector<std::string> names;
  for (const Record& record : output.records) {
    for (const Field& field : record) {
      if (std::find(names.begin(), names.end(), field.name) == names.end()) {
        names.push_back(field.name);
      }
    }
  }
  return names;
}

std::string Pad(const std::string& text, size_t width) {
  // Never truncates: a text as wide as width or wider comes back unchanged.
  return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

// A grid of cells written with '|' between columns and a rule under the first row.
class Grid {
 public:
  void AddRow(std::vector<std::string> cells) { rows_.push_back(std::move(cells)); }

  std::string Draw(const std::string& indent) const {
    std::vector<size_t> widths;
    for (const auto& row : rows_) {
      // Rows may differ in length; widths grows to the longest row, and missing cells are drawn as
      // empty.
      widths.resize(std::max(widths.size(), row.size()), 0);
      for (size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], row[c].size());
    }
    std::string text;
    for (size_t r = 0; r < rows_.size(); ++r) {
      text += indent;
      for (size_t c = 0; c < widths.size(); ++c) {
        const std::string cell = c < rows_[r].size() ? rows_[r][c] : std::string();
        text += (c == 0 ? "" : " | ") + Pad(cell, widths[c]);
      }
      // Searches the whole text, but earlier lines end in '\n', so only the current row's trailing
      // padding goes; a row of nothing but spaces shrinks to an empty line.
      text.erase(text.find_last_not_of(' ') + 1);
      text += '\n';
      if (r == 0) {
        text += indent;
        for (size_t c = 0; c < widths.size(); ++c) {
          // The rule mirrors the separators, "-+-" under " | ": widths 3 and 2 give "----+---".
          text += (c == 0 ? "" : "-+-") + std::string(widths[c], '-');
        }
        text += '\n';
      }
    }
    return text;
  }

 private:
  std::vector<std::vector<std::string>> rows_;
};

std::string HeaderLine(const DecodedOutput& output) {
  std::string line;
  for (const Field& field : output.header) {
    // Two spaces separate the pairs, as in "rc=1  cookie=7"; values appear as decoded.
    line += (line.empty() ? "" : "  ") + field.name + "=" + field.value;
  }
  return line;
}

}  // namespace

std::string RenderOutput(const DecodedOutput& output, const FieldLabels& labels,
                         const std::string& indent) {
  std::string text;
  if (output.has_header) text += indent + HeaderLine(output) + "\n";
  if (!output.records.empty()) {
    Grid grid;
    std::vector<std::string> top{"field"};
    for (size_t i = 0; i < output.records.size(); ++i) {
      // Records are numbered from 0, and one from a "<>" group is marked, as in "record 1
      // (empty)".
      top.push_back("record " + std::to_string(i) + (output.records[i].empty() ? " (empty)" : ""));
    }
    grid.AddRow(top);
    int blank_rows = 0;
    for (const std::string& name : RowNames(output)) {
      const auto label = labels.find(name);
      // A labelled field shows both name and label, such as "F2 OID"; other fields show the bare
      // name.
      std::vector<std::string> row{label == labels.end() ? name : name + " " + label->second};
      bool blank = true;
      for (size_t i = 0; i < output.records.size(); ++i) {
        row.push_back(output.FieldValue(i, name));
        // FieldValue gives "" both for a missing field and for an empty value, so either keeps the
        // row blank.
        blank = blank && row.back().empty();
      }
      if (blank) {
        ++blank_rows;  // a field no record fills says nothing; the text above still has it
      } else {
        grid.AddRow(row);
      }
    }
    text += grid.Draw(indent);
    if (blank_rows > 0) {
      text += indent + "(" + std::to_string(blank_rows) + " field(s) empty in every record)\n";
    }
  }
  if (!output.tail.empty()) text += indent + "document: " + output.tail + "\n";
  // An output with no header, records or tail still yields one line, so every result ends with a
  // newline.
  if (text.empty()) text = indent + "(empty)\n";
  return text;
}

}  // namespace okapa_cli
