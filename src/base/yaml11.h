#pragma once
// YAML reading with YAML 1.1 scalar types, as PyYAML's yaml.safe_load gives
// them: yes/no/on/off are booleans, 012 is octal, 1:30 is sexagesimal, 1e3 is
// text while 1.0e+3 is a float, a date is a date. yaml-cpp does the syntax;
// plain scalars are resolved here.
#include <string>
#include <string_view>

#include "base/value.h"

namespace tallowmere {

// The single document of `text` as a Value: maps keep their order (a repeated
// key keeps its first place and its last value; keys become text by the text
// conversion), "<<" merge keys are applied, quoted and block scalars stay text,
// dates and timestamps become Value::other with Python's str() form and type
// name "date" / "datetime". An empty stream gives null. Throws Error naming
// `source_name` with line and column for bad syntax, more than one document,
// unknown tags, recursive aliases, aliases that expand the document beyond
// 16 MiB (nodes and scalar bytes counted) and values PyYAML refuses (2024-02-30).
Value load_yaml(const std::string& text, const std::string& source_name = "");

// How a plain (unquoted, untagged) scalar resolves; exposed for tests.
Value resolve_plain_scalar(const std::string& scalar);

// Writing. `text` (UTF-8) as a scalar that a YAML 1.1 reader (PyYAML's
// safe_load, load_yaml) reads back as the same text, in a block collection or
// as a map value: plain where that is safe (no indicator at the start, no
// ": " or " #", no surrounding blanks, nothing that resolves to another type
// such as yes, null, 1.10, 0x1F or ~), else single-quoted, else (line breaks,
// control characters) double-quoted with escapes. Characters outside ASCII
// are written as they are. Throws Error for text that is not valid UTF-8.
std::string yaml_scalar(std::string_view text);

}  // namespace tallowmere
