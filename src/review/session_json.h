#pragma once
// The session document and its parts written straight to JSON, in the layout
// of the program's other JSON (Python's json.dumps: ", " and ": " separators,
// non-ASCII characters as \u escapes, numbers as Python's repr). A number that
// is not finite (a plug-in may give nan or inf) is written as null: the page
// reads the document with a strict JSON parser.
//
// Each writer appends to `out`, so that a caller can reuse one buffer and
// wrap the document in an answer object of its own.
#include <string>
#include <vector>

#include "review/session.h"
#include "review/session_edit.h"

namespace tallowmere {

void write_session_json(std::string& out, const ReviewSession& session);
// What write_session_json writes before the first file entry: the summary,
// the categories, the overrides and the opening of the files list.
void write_session_head_json(std::string& out, const ReviewSession& session);
void write_session_file_json(std::string& out, const SessionFile& file);
void write_session_row_json(std::string& out, const SessionRow& row);
void write_category_editor_json(std::string& out, const std::vector<CategoryEditorEntry>& entries);
void write_category_editor_entry_json(std::string& out, const CategoryEditorEntry& entry);
// A number as the writers above write it: repr, or null when not finite.
void write_json_number(std::string& out, double value);

// The whole document in a new string.
std::string session_to_json(const ReviewSession& session);

}  // namespace tallowmere
