#pragma once
// The user's review decisions on the session document: one row's category and
// note, a category for every row with the same description (kept as an
// override and applied again after uploads and rule changes), re-categorising
// after the rules changed, the category editor's list, and the row filter.
//
// Free functions over the document; they take no lock, their callers hold the
// review state's session lock.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/categories.h"
#include "review/session.h"

namespace tallowmere {

// Sets the row's category (normalised; empty clears it) and/or note
// (trimmed). A non-empty category joins `categories` first, even when no row
// has the id. Returns whether the row was found. Throws Error (BadInput)
// "Note must be 300 characters or fewer." before changing anything.
bool update_session_row(ReviewSession& session, std::string_view row_id,
                        const std::optional<std::string>& category, const std::optional<std::string>& note);
bool update_session_row_category(ReviewSession& session, std::string_view row_id, const std::string& category);

struct AppliedOverride {
    int64_t applied_count = 0;  // rows set, the chosen one and those already so included
    std::string description;    // the chosen row's description as stored
};

// Gives every row whose description has the chosen row's match form the
// category, and records the override (replacing one of the same match form,
// at the end of the list). Throws, changing nothing, Error (NotFound) "Row not
// found.", Error (BadInput) "Category is required." or "Row description is
// required.", tested in that order.
AppliedOverride apply_session_category_override(ReviewSession& session, std::string_view row_id,
                                                std::string_view category);

// Applies every override again (a later one wins for the same match form);
// returns the number of rows whose category changed.
int64_t apply_session_category_overrides(ReviewSession& session);

// One entry of the category editor's list.
struct CategoryEditorEntry {
    std::string name;
    int64_t priority = 0;
    std::vector<std::string> terms;
    bool is_user_rule = false;
    std::vector<std::string> user_patterns;
    std::vector<std::string> hint_patterns;

    friend bool operator==(const CategoryEditorEntry&, const CategoryEditorEntry&) = default;
};

// One entry per rule name: from the name's last user rule, else its first
// other rule; hints from every non-user rule of the name. Sorted by the
// lower-cased name, stable.
std::vector<CategoryEditorEntry> build_category_editor_payload(const std::vector<CategoryRule>& rules);

// `categories` becomes the rule names plus the rows' categories: the one
// operation that can drop a name.
void refresh_session_categories(ReviewSession& session, const std::vector<CategoryRule>& rules);

// Sets every row's category to what the rules give its description (empty
// when none matches), applies the overrides again and refreshes the category
// list. Returns the number of rows the rules changed (not counting the
// overrides' changes).
int64_t recategorize_session_rows(ReviewSession& session, const std::vector<CategoryRule>& rules);

// The row filter's parameters, with their defaults.
struct SessionRowFilter {
    std::string scope = "all";               // "active": only the entries named source_file
    std::optional<std::string> source_file;  // the active file
    std::optional<std::vector<std::string>> visible_sources;
    std::string query;                       // in the description, post date or note
    std::string row_filter = "all";          // "review": flagged rows only
    std::string start_date;                  // inclusive, compared as text
    std::string end_date;                    // inclusive, compared as text
    std::string category_filter = "all";     // "all", "", "uncategorized" or a name
};

// The document's own rows that pass, in document order. The pointers are valid
// until the document changes.
std::vector<const SessionRow*> filtered_session_rows(const ReviewSession& session, const SessionRowFilter& filter);

}  // namespace tallowmere
