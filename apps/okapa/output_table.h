#pragma once
// A decoded answer drawn for a person: the header on one line, then one table whose rows are
// the fields and whose columns are the records (answers have many fields and few records).

#include <map>
#include <string>

#include "okapa/output_text.h"

namespace okapa_cli {

// What the fields of one kind of answer mean, by field name ("F2" -> "OID").
using FieldLabels = std::map<std::string, std::string>;

// Every line starts with `indent`; the text ends with a newline. Fields that are empty in
// every record are left out of the table and counted below it.
std::string RenderOutput(const DecodedOutput& output, const FieldLabels& labels,
                         const std::string& indent);

}  // namespace okapa_cli
