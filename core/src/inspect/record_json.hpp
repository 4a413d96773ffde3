#pragma once
// Reading inspection records from JSON and writing them as one compact line. Readers work on the tree of
// parse_json_tree, which keeps members in document order and every repeated key, so a key given twice is
// refused rather than silently taking the last value.
#include <string>
#include <string_view>

#include "encoding/node.hpp"
#include "inspect/record.hpp"
#include "util/result.hpp"

namespace korven::inspect {

// One history line. Whitespace may surround the record; anything else after it refuses the line.
Result<InspectionRecord, std::string> read_inspection_record(std::string_view text);

// The `record` argument of saving an inspection, taken from the tree of the request text. An object is
// read by key, an array by position; a longer array is refused as "invalid length N, expected fewer
// elements in array".
Result<RecordDraft, std::string> read_record_draft(const encoding::Node& value);

// Compact, every key in declaration order, one line (line feeds inside strings are escaped). Refused when a
// text is not valid UTF-8, which would make the line unreadable.
Result<std::string, std::string> record_line(const InspectionRecord& r);

}  // namespace korven::inspect
