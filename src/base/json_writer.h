#pragma once
// JSON text in the layout of Python's json.dumps(value, indent=..., ensure_ascii=True).
#include <string>
#include <string_view>

#include "base/value.h"

namespace tallowmere {

// indent < 0: one line with ", " and ": " separators (json.dumps default);
// indent >= 0: members on their own lines, no final line feed.
// Doubles as Python's repr; NaN, Infinity, -Infinity as bare words.
std::string to_json(const Value& value, int indent = -1);

// A JSON string literal with every non-ASCII character as \uXXXX (lower case).
std::string json_quote(const std::string& text);
// The same literal, appended to `out`.
void append_json_quoted(std::string& out, std::string_view text);
// How many bytes at the start of `text` go into that literal as they stand
// (printable ASCII other than '"' and '\\').
size_t json_plain_prefix(std::string_view text);

}  // namespace tallowmere
