#pragma once
// The review session: the one document that the review console edits and the
// page receives as JSON. Held as typed records whose members, in declared
// order, are the document's members in the order the page sees them
// (session_json.h writes them). Building, appending, unloading files, adding
// category names, the name normalisation, reading a ledger as a parse result
// and turning rows back into records.
//
// Every operation is a free function over the document and takes no lock:
// the review state's callers hold its session lock.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/categories.h"
#include "model/models.h"

namespace tallowmere {

class CategoryMemo;

// Longest note, in code points.
constexpr size_t NOTE_MAX_LENGTH = 300;
// The parser id of a file entry read from a ledger file instead of a statement.
inline constexpr std::string_view IMPORTED_PARSER_ID = "imported";
// The 18 field names of CanonicalTransaction, in declared order.
extern const std::array<std::string_view, 18> TRANSACTION_FIELD_NAMES;

// One row: the transaction's 18 fields, then its id "{source_file}::{index}"
// (the entry's source_file, the row's 0-based place in its parse result),
// which never changes once made. `category` is a normalised name, empty for
// none.
struct SessionRow : CanonicalTransaction {
    std::string row_id;

    friend bool operator==(const SessionRow&, const SessionRow&) = default;
};

// The user's choice that every row with a description of the same match form
// gets `category`. `description` is as the chosen row held it; `category` is
// normalised.
struct CategoryOverride {
    std::string description;
    std::string category;

    friend bool operator==(const CategoryOverride&, const CategoryOverride&) = default;
};

// One loaded statement or imported ledger; all but `rows` copied from its
// diagnostics (note the member order differs from FileParseDiagnostics).
struct SessionFile {
    std::string source_file;
    bool matched = false;
    std::optional<std::string> selected_parser_id;
    std::optional<double> selected_score;
    std::optional<double> selected_threshold;
    int64_t row_count = 0;
    std::vector<std::string> warning_messages;
    std::optional<std::string> error_message;
    std::vector<ParserCandidateScore> parser_candidates;
    std::vector<SessionRow> rows;
};

struct SessionSummary {
    int64_t total_files = 0;
    int64_t matched_files = 0;
    int64_t unmatched_files = 0;
    int64_t total_rows_exported = 0;  // the sum of the entries' row_count
    int64_t rows_flagged_for_review = 0;

    friend bool operator==(const SessionSummary&, const SessionSummary&) = default;
};

struct ReviewSession {
    SessionSummary summary;
    std::vector<std::string> categories;  // code-point order, distinct, none empty
    std::vector<CategoryOverride> category_overrides;  // in the order made
    std::vector<SessionFile> files;                    // in the order added
};

// --- Names -----------------------------------------------------------------

// Trimmed, each inner run of white space (Python's str.split(): Unicode
// white space and U+001C..U+001F) made one space; letter case unchanged.
std::string normalize_category_name(std::string_view name);
// Whether the name is already in that form (then normalising copies it).
bool is_normalized_category_name(std::string_view name);
// The normalised name, lower-cased, is "uncategorized".
bool is_uncategorized_name(std::string_view name);
// Lower-cased (Unicode), then trimmed and collapsed: two descriptions are the
// same when these forms are equal.
std::string normalize_description_match(std::string_view description);
// The same form written into `out` (replacing its content): for loops over
// every row, which reuse one buffer.
void normalize_description_match_into(std::string_view description, std::string& out);
// The file identity: the last path component ("/" separated, empty and "."
// components skipped), trimmed, case-folded. Empty: no identity.
std::string source_file_key(std::string_view name);

// --- Documents ---------------------------------------------------------------

ReviewSession empty_review_session();

SessionSummary summarize_review_files(const std::vector<SessionFile>& files);

// A new document from parse results, in order. `rules` null: no
// auto-categorisation and no rule names; an empty list auto-categorises
// (finding nothing). Rows of a result whose selected parser is "imported" are
// never auto-categorised. The results are taken by value so that a caller can
// move their rows in.
ReviewSession build_review_session(std::vector<FileParseResultDetails> results,
                                   const std::vector<CategoryRule>* rules = nullptr);

// `session`'s entries, with every edit, followed by entries built from
// `results` as build_review_session builds them; categories merged, overrides
// kept, summary recomputed. Makes no duplicate test and applies no override.
// Pass std::move(document) to take the old rows over without copying them.
ReviewSession append_review_session(ReviewSession session, std::vector<FileParseResultDetails> results,
                                    const std::vector<CategoryRule>* rules = nullptr);

// One parse result as build_review_session makes its entry: rows given their
// ids, categories normalised, a row without one categorised through `memo`
// (null: left without). The indexes of the rows that took, or would take,
// the rules' category go to `by_rules` when given. The result's rows are
// moved out.
SessionFile build_session_entry(FileParseResultDetails& result, CategoryMemo* memo,
                                std::vector<size_t>* by_rules = nullptr);

// append_review_session for entries already built.
ReviewSession append_review_entries(ReviewSession session, std::vector<SessionFile> entries,
                                    const std::vector<CategoryRule>* rules = nullptr);

// Removes every entry whose source_file equals the trimmed name exactly. False,
// with nothing changed, for an empty name or when no entry has it. Keeps every
// category name and every override.
bool unload_session_file(ReviewSession& session, std::string_view source_file);

// Adds the normalised name to `categories` (re-normalising the list) and
// returns it. Throws Error (BadInput) "Category name cannot be empty." when
// the name normalises to nothing; the document is then unchanged.
std::string add_session_category(ReviewSession& session, std::string_view name);

// Whether some entry's source_file has the name's (non-empty) identity.
bool session_has_source_file(const ReviewSession& session, std::string_view source_file);

// The first row with that id, in document order; null when none has it.
SessionRow* find_session_row(ReviewSession& session, std::string_view row_id);
const SessionRow* find_session_row(const ReviewSession& session, std::string_view row_id);

// --- Ledgers and records -------------------------------------------------------

// A ledger file (.csv or .xlsx) read as one matched parse result of the
// parser "imported", its rows unchanged. Throws the ledger reader's Error;
// nothing is made then.
FileParseResultDetails import_file_as_result(const std::string& path);

// The row's 18 fields: the category normalised ("uncategorized" in any case
// becomes empty), the note trimmed and cut to NOTE_MAX_LENGTH code points.
CanonicalTransaction transaction_from_row(const SessionRow& row);

// Every row of every entry, in document order, through transaction_from_row.
std::vector<CanonicalTransaction> session_transactions(const ReviewSession& session);

// "tallowmere_review_filtered_export.{format}" for the mode "view",
// "tallowmere_review_full_export.{format}" for any other.
std::string export_download_name(std::string_view format, std::string_view export_mode);

}  // namespace tallowmere
