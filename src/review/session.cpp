/*
 * Turns parse results into the review document and keeps it consistent as files are added or
 * removed. Each result becomes a file entry whose rows get fixed ids and normalised categories; an
 * empty category is filled from a memo over the rules, except for rows from an imported ledger.
 * Building, appending and unloading all end the same way: the category list is gathered from rule
 * names, the existing list and row categories, then sorted and deduplicated, and the summary is
 * recounted from the entries. The reverse path turns rows back into canonical transactions for
 * export.
 */
#include "review/session.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "adapters/ledger.h"
#include "base/error.h"
#include "base/paths.h"
#include "base/pytext.h"
#include "review/category_memo.h"

namespace tallowmere {

// The size 18 also appears in the header's extern declaration, so adding a field name means
// changing both.
const std::array<std::string_view, 18> TRANSACTION_FIELD_NAMES = {
    "statement_start", "statement_end", "account_number", "account_last4", "post_date",     "description",
    "amount",          "balance",       "direction",      "source_file",   "parser_id",     "parser_version",
    "row_confidence",  "review_flag",   "review_reason",  "account_type",  "category",      "note",
};

namespace {

// Sorts and removes repeats: the category list's code-point order is the
// byte order of UTF-8.
void sort_unique(std::vector<std::string>& names) {
    // std::unique only drops adjacent repeats, so the sort must come first:
    // {"Food","Bills","Food"} sorts to {"Bills","Food","Food"} and ends as {"Bills","Food"}.
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
}

// Appends each name normalised, leaving out empty ones.
void append_normalized_names(std::vector<std::string>& out, const std::vector<std::string>& names) {
    for (const auto& name : names) {
        std::string normalized = normalize_category_name(name);
        if (!normalized.empty()) out.push_back(std::move(normalized));
    }
}

// The summary of `files`, computed afresh; with `names`, the category of
// every row that has one is appended to it (normalised), in the same pass
// over the rows.
SessionSummary summarize(const std::vector<SessionFile>& files, std::vector<std::string>* names) {
    SessionSummary summary;
    summary.total_files = static_cast<int64_t>(files.size());
    for (const auto& file : files) {
        if (file.matched) ++summary.matched_files;
        // Adds the entry's recorded row_count rather than counting its `rows` vector.
        summary.total_rows_exported += file.row_count;
        for (const auto& row : file.rows) {
            if (row.review_flag == "yes") ++summary.rows_flagged_for_review;
            // Rows of one file mostly repeat a few names: skip the same name twice in a row.
            if (!names || row.category.empty() || (!names->empty() && names->back() == row.category)) continue;
            // Already-normalised names are pushed as they are, so most rows avoid building a new
            // string.
            names->push_back(is_normalized_category_name(row.category) ? row.category
                                                                        : normalize_category_name(row.category));
            // A category made only of white space normalises to empty and is dropped again.
            if (names->back().empty()) names->pop_back();
        }
    }
    // Derived rather than counted: five files with three matched give two unmatched.
    summary.unmatched_files = summary.total_files - summary.matched_files;
    return summary;
}

// The entries of `results`, their rows categorised.
std::vector<SessionFile> build_entries(std::vector<FileParseResultDetails>& results,
                                       const std::vector<CategoryRule>* rules) {
    // One memo serves every result, so a description categorised in one file is remembered for the
    // next. Null rules means no memo, and empty categories stay empty; an empty rule list still
    // builds one.
    std::optional<CategoryMemo> memo;
    if (rules) memo.emplace(*rules);
    std::vector<SessionFile> files;
    files.reserve(results.size());
    // Results are taken by reference because build_session_entry moves their rows and diagnostics
    // out, leaving them emptied.
    for (auto& result : results) files.push_back(build_session_entry(result, memo ? &*memo : nullptr));
    return files;
}

}  // namespace

ReviewSession empty_review_session() { return ReviewSession{}; }

SessionFile build_session_entry(FileParseResultDetails& result, CategoryMemo* memo, std::vector<size_t>* by_rules) {
    FileParseDiagnostics& diagnostics = result.diagnostics;
    // Read before selected_parser_id is moved into the entry below; after the move the comparison
    // would no longer see the id.
    const bool imported = diagnostics.selected_parser_id == IMPORTED_PARSER_ID;
    SessionFile entry;
    entry.source_file = diagnostics.source_file;
    entry.matched = diagnostics.matched;
    entry.selected_parser_id = std::move(diagnostics.selected_parser_id);
    entry.selected_score = diagnostics.selected_score;
    entry.selected_threshold = diagnostics.selected_threshold;
    entry.row_count = diagnostics.row_count;
    entry.warning_messages = std::move(diagnostics.warning_messages);
    entry.error_message = std::move(diagnostics.error_message);
    entry.parser_candidates = std::move(diagnostics.parser_candidates);
    entry.rows.reserve(result.rows.size());
    // A file "jan.pdf" gives its fourth row the id "jan.pdf::3".
    const std::string id_prefix = entry.source_file + "::";
    for (size_t i = 0; i < result.rows.size(); ++i) {
        SessionRow& row = entry.rows.emplace_back();
        // Only the transaction part of the row is assigned; row_id is set separately just after.
        static_cast<CanonicalTransaction&>(row) = std::move(result.rows[i]);
        row.row_id = id_prefix + std::to_string(i);
        std::string category = normalize_category_name(row.category);
        // An explicit "Uncategorized" in any case is cleared and, unlike a truly empty category,
        // is not handed to the rules.
        const bool explicitly_uncategorized = is_uncategorized_name(category);
        if (explicitly_uncategorized) category.clear();
        if (category.empty() && !explicitly_uncategorized && !imported) {
            // The index is recorded even without a memo, so a caller can learn which rows the
            // rules would fill.
            if (by_rules) by_rules->push_back(i);
            if (memo) category = memo->categorize(row.description);
        }
        row.category = std::move(category);
    }
    return entry;
}

ReviewSession append_review_entries(ReviewSession session, std::vector<SessionFile> entries,
                                    const std::vector<CategoryRule>* rules) {
    std::vector<std::string> names;
    // Rule names join the list only for a non-null, non-empty rule list.
    if (rules && !rules->empty()) names = category_names(*rules);
    // Existing names are normalised again, so a list holding hand-made names is brought into form.
    append_normalized_names(names, session.categories);
    // Called only to collect the new entries' row categories into `names`; the summary it returns
    // covers only the new entries and is discarded.
    summarize(entries, &names);
    sort_unique(names);
    session.categories = std::move(names);
    session.files.reserve(session.files.size() + entries.size());
    for (auto& file : entries) session.files.push_back(std::move(file));
    // Recounted over old and new entries together once they are in one list.
    session.summary = summarize_review_files(session.files);
    return session;
}

SessionSummary summarize_review_files(const std::vector<SessionFile>& files) { return summarize(files, nullptr); }

ReviewSession build_review_session(std::vector<FileParseResultDetails> results,
                                   const std::vector<CategoryRule>* rules) {
    ReviewSession session;
    std::vector<std::string> names;
    if (rules && !rules->empty()) names = category_names(*rules);
    session.files = build_entries(results, rules);
    // One pass both counts the summary and collects each row's category name.
    session.summary = summarize(session.files, &names);
    sort_unique(names);
    session.categories = std::move(names);
    return session;
}

ReviewSession append_review_session(ReviewSession session, std::vector<FileParseResultDetails> results,
                                    const std::vector<CategoryRule>* rules) {
    // The entries are built from `results` before the session is handed on, so the memo runs
    // before any merging.
    return append_review_entries(std::move(session), build_entries(results, rules), rules);
}

bool unload_session_file(ReviewSession& session, std::string_view source_file) {
    // Matching here is exact on the trimmed name, unlike session_has_source_file, which compares
    // case-folded last path components.
    const std::string name = strip(source_file);
    if (name.empty()) return false;
    // remove_if keeps the surviving entries in their original order.
    auto removed = std::remove_if(session.files.begin(), session.files.end(),
                                  [&](const SessionFile& file) { return file.source_file == name; });
    if (removed == session.files.end()) return false;
    session.files.erase(removed, session.files.end());
    std::vector<std::string> names;
    // The existing list is carried over, so names from the removed rows stay; only rows still
    // present can add names.
    append_normalized_names(names, session.categories);
    session.summary = summarize(session.files, &names);
    sort_unique(names);
    session.categories = std::move(names);
    return true;
}

std::string add_session_category(ReviewSession& session, std::string_view name) {
    std::string normalized = normalize_category_name(name);
    // Thrown before the list is touched, so a failed call leaves the document as it was.
    if (normalized.empty()) throw Error::bad_input("Category name cannot be empty.");
    std::vector<std::string> names;
    names.reserve(session.categories.size() + 1);
    append_normalized_names(names, session.categories);
    // A name already in the list is added a second time here and removed by sort_unique.
    names.push_back(normalized);
    sort_unique(names);
    session.categories = std::move(names);
    return normalized;
}

bool session_has_source_file(const ReviewSession& session, std::string_view source_file) {
    // "Stmts/JAN.pdf" and "jan.pdf" give the same key, so either finds the other's entry.
    const std::string key = source_file_key(source_file);
    if (key.empty()) return false;
    return std::any_of(session.files.begin(), session.files.end(),
                       [&](const SessionFile& file) { return source_file_key(file.source_file) == key; });
}

const SessionRow* find_session_row(const ReviewSession& session, std::string_view row_id) {
    // A linear scan over every row of every entry, so its cost grows with the document's size.
    for (const auto& file : session.files)
        for (const auto& row : file.rows)
            if (row.row_id == row_id) return &row;
    return nullptr;
}

SessionRow* find_session_row(ReviewSession& session, std::string_view row_id) {
    // The non-const overload reuses the const search; removing const again is valid because the
    // caller passed a non-const session.
    return const_cast<SessionRow*>(find_session_row(static_cast<const ReviewSession&>(session), row_id));
}

FileParseResultDetails import_file_as_result(const std::string& path) {
    FileParseResultDetails result;
    result.rows = read_transactions(path);
    FileParseDiagnostics& diagnostics = result.diagnostics;
    // Only the last path component is kept as the entry's name, matching how statement entries are
    // named.
    diagnostics.source_file = path_name(path);
    diagnostics.matched = true;
    diagnostics.selected_parser_id = std::string(IMPORTED_PARSER_ID);
    // A score of 1 against a threshold of 0 marks the import as a clear match.
    diagnostics.selected_score = 1.0;
    diagnostics.selected_threshold = 0.0;
    diagnostics.row_count = static_cast<int64_t>(result.rows.size());
    diagnostics.parser_candidates = {ParserCandidateScore{std::string(IMPORTED_PARSER_ID), 1.0, 0.0, true}};
    return result;
}

CanonicalTransaction transaction_from_row(const SessionRow& row) {
    // Copies the transaction part only; row_id is not carried over.
    CanonicalTransaction transaction = row;
    if (!is_normalized_category_name(transaction.category))
        transaction.category = normalize_category_name(transaction.category);
    if (is_uncategorized_name(transaction.category)) transaction.category.clear();
    // Trimmed first, then cut: a note of 305 code points after trimming keeps its first 300.
    transaction.note = first_code_points(strip(transaction.note), NOTE_MAX_LENGTH);
    return transaction;
}

std::vector<CanonicalTransaction> session_transactions(const ReviewSession& session) {
    std::vector<CanonicalTransaction> out;
    for (const auto& file : session.files)
        for (const auto& row : file.rows) out.push_back(transaction_from_row(row));
    return out;
}

std::string export_download_name(std::string_view format, std::string_view export_mode) {
    // Only the exact mode "view" selects the filtered name; "csv" with "view" gives
    // "tallowmere_review_filtered_export.csv".
    std::string name = export_mode == "view" ? "tallowmere_review_filtered_export." : "tallowmere_review_full_export.";
    name += format;
    return name;
}

}  // namespace tallowmere
