/*
 * Edits the review document in place: single-row category and note changes, description-wide
 * category overrides, reapplying overrides and rules, and read-only helpers that build the
 * category editor's entries and the filtered row list. Overrides match rows by the description's
 * match form (lower-cased, trimmed, white space collapsed). Every edit that changes categories
 * keeps `categories` in step, either through add_session_category or by rebuilding the sorted,
 * distinct list. The row loops reuse one scratch string for per-row normalisation, and input
 * checks throw Error before the document is changed.
 */
#include "review/session_edit.h"

#include <algorithm>
#include <functional>
#include <unordered_map>
#include <utility>

#include "base/error.h"
#include "base/pytext.h"

namespace tallowmere {

namespace {

// Built once with the limit in it, giving "Note must be 300 characters or fewer."
const std::string NOTE_TOO_LONG = "Note must be " + std::to_string(NOTE_MAX_LENGTH) + " characters or fewer.";

// A transparent hash together with std::equal_to<> lets find take a string_view without building a
// std::string key.
struct StringHash {
    using is_transparent = void;
    // Hashing through string_view gives a std::string key and a view of the same bytes the same
    // hash, which heterogeneous lookup depends on.
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
using MatchFormMap = std::unordered_map<std::string, std::string, StringHash, std::equal_to<>>;

// The row's category as normalised text, without a copy when it is already
// normalised (it nearly always is: the document stores names normalised).
std::string_view normalized_category(const SessionRow& row, std::string& scratch) {
    // The returned view points into the row or into `scratch`, and is valid only until `scratch`
    // is next reused.
    if (is_normalized_category_name(row.category)) return row.category;
    scratch = normalize_category_name(row.category);
    return scratch;
}

// Whether the description's match form equals `key` (itself a match form).
// ASCII descriptions are compared as they are read, stopping at the first
// difference, without building the form: most rows differ at once.
bool has_match_form(std::string_view description, std::string_view key, std::string& scratch) {
    size_t k = 0;
    bool pending_space = false;
    for (char c : description) {
        // Any non-ASCII byte falls back to building the full form, because Unicode case and white
        // space cannot be handled one byte at a time.
        if (static_cast<unsigned char>(c) >= 0x80) {
            normalize_description_match_into(description, scratch);
            return scratch == key;
        }
        // The ASCII separators of Python's str.split(): space, tab through carriage return, and
        // U+001C..U+001F.
        if (c == ' ' || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F)) {
            // With k still 0, leading white space sets nothing; a run of white space leaves one
            // pending space, and a trailing run is never emitted.
            pending_space = k > 0;
            continue;
        }
        if (pending_space) {
            if (k == key.size() || key[k] != ' ') return false;
            ++k;
            pending_space = false;
        }
        char lowered = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        if (k == key.size() || key[k] != lowered) return false;
        ++k;
    }
    // "  Coffee   Shop " against "coffee shop" skips the leading spaces, turns the run into one
    // space and leaves the trailing space pending, so k ends at 11 and the forms match; a longer
    // key fails here.
    return k == key.size();
}

// The overrides as one map from match form to normalised category, a later
// override replacing an earlier one; overrides with an empty form or name do
// not count. With `list_names`, each counted name joins `categories`.
MatchFormMap override_map(ReviewSession& session, bool list_names) {
    // Returns the overrides as a map; insert_or_assign lets the later of two overrides with one
    // match form win.
    MatchFormMap by_match_form;
    for (const auto& override_entry : session.category_overrides) {
        std::string key = normalize_description_match(override_entry.description);
        std::string name = normalize_category_name(override_entry.category);
        if (key.empty() || name.empty()) continue;
        // Each call re-sorts the whole list, so the cost grows with the number of overrides times
        // the list length.
        if (list_names) add_session_category(session, name);
        by_match_form.insert_or_assign(std::move(key), std::move(name));
    }
    return by_match_form;
}

bool is_ascii(std::string_view s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

// Whether the lower-cased `text` contains `needle` (itself lower-cased).
// `scratch` is reused across calls.
bool lower_contains(std::string_view text, std::string_view needle, std::string& scratch) {
    if (is_ascii(text)) {
        // Lower-casing ASCII keeps the length, so text shorter than the needle cannot contain it.
        if (text.size() < needle.size()) return false;
        scratch.assign(text);
        for (char& c : scratch)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    } else {
        // Non-ASCII text uses the Unicode lower(), whose result length may differ from the input.
        scratch = lower(text);
    }
    return scratch.find(needle) != std::string::npos;
}

}  // namespace

bool update_session_row(ReviewSession& session, std::string_view row_id,
                        const std::optional<std::string>& category, const std::optional<std::string>& note) {
    std::optional<std::string> new_category;
    // Without a category nothing is changed; a name that normalises to empty clears the row's
    // category.
    if (category) new_category = normalize_category_name(*category);
    std::optional<std::string> new_note;
    if (note) {
        new_note = strip(*note);
        // The limit is checked in code points after trimming, so surrounding white space does not
        // count against it.
        if (code_point_count(*new_note) > NOTE_MAX_LENGTH) throw Error::bad_input(NOTE_TOO_LONG);
    }
    // The name joins the list before the row is looked for: it stays even
    // when no row has the id.
    if (new_category && !new_category->empty()) add_session_category(session, *new_category);
    SessionRow* row = find_session_row(session, row_id);
    if (!row) return false;
    if (new_category) row->category = std::move(*new_category);
    if (new_note) row->note = std::move(*new_note);
    return true;
}

bool update_session_row_category(ReviewSession& session, std::string_view row_id, const std::string& category) {
    // The note is passed as nullopt and so stays as it is.
    return update_session_row(session, row_id, category, std::nullopt);
}

AppliedOverride apply_session_category_override(ReviewSession& session, std::string_view row_id,
                                                std::string_view category) {
    const SessionRow* chosen = find_session_row(session, row_id);
    // The checks run in order (row, then name, then description) and all throw before anything is
    // changed.
    if (!chosen) throw Error::not_found("Row not found.");
    std::string name = normalize_category_name(category);
    if (name.empty()) throw Error::bad_input("Category is required.");
    AppliedOverride applied;
    // The description is copied out before the overrides and rows are edited.
    applied.description = chosen->description;
    const std::string key = normalize_description_match(applied.description);
    // A description made only of white space has an empty form and cannot anchor an override.
    if (key.empty()) throw Error::bad_input("Row description is required.");

    add_session_category(session, name);
    std::string scratch;
    auto& overrides = session.category_overrides;
    // Removes earlier overrides with the same match form, so each form keeps one override and the
    // new one goes last.
    overrides.erase(std::remove_if(overrides.begin(), overrides.end(),
                                   [&](const CategoryOverride& o) {
                                       normalize_description_match_into(o.description, scratch);
                                       return scratch == key;
                                   }),
                    overrides.end());
    overrides.push_back(CategoryOverride{applied.description, name});

    for (auto& file : session.files)
        for (auto& row : file.rows) {
            // Every matching row counts, the chosen one included, even when it already had the
            // name.
            if (!has_match_form(row.description, key, scratch)) continue;
            row.category = name;
            ++applied.applied_count;
        }
    return applied;
}

int64_t apply_session_category_overrides(ReviewSession& session) {
    // Every counted override's name joins the list, even when no row matches it.
    const MatchFormMap by_match_form = override_map(session, /*list_names=*/true);
    if (by_match_form.empty()) return 0;

    int64_t changed = 0;
    std::string scratch;
    for (auto& file : session.files)
        for (auto& row : file.rows) {
            normalize_description_match_into(row.description, scratch);
            auto found = by_match_form.find(std::string_view(scratch));
            // Only rows whose category actually changes are counted.
            if (found == by_match_form.end() || row.category == found->second) continue;
            row.category = found->second;
            ++changed;
        }
    return changed;
}

// Groups the rules by name in first-seen order, picks one rule per group to show, and returns the
// entries sorted by lower-cased name.
std::vector<CategoryEditorEntry> build_category_editor_payload(const std::vector<CategoryRule>& rules) {
    struct Group {
        const CategoryRule* user_rule = nullptr;      // the last one
        const CategoryRule* fallback_rule = nullptr;  // the first other one
        std::vector<std::string> hints;
    };
    std::vector<Group> groups;
    // Keys are views into the rules' names, so `rules` must outlive the map.
    std::unordered_map<std::string_view, size_t> group_of_name;
    for (const auto& rule : rules) {
        auto [it, inserted] = group_of_name.emplace(rule.name, groups.size());
        if (inserted) groups.emplace_back();
        Group& group = groups[it->second];
        // A later user rule replaces an earlier one, and user rules add no hint patterns.
        if (rule.source == "user") {
            group.user_rule = &rule;
            continue;
        }
        if (!group.fallback_rule) group.fallback_rule = &rule;
        for (const auto& pattern : rule.patterns)
            if (std::find(group.hints.begin(), group.hints.end(), pattern.source()) == group.hints.end())
                group.hints.push_back(pattern.source());
    }

    std::vector<CategoryEditorEntry> entries;
    entries.reserve(groups.size());
    for (auto& group : groups) {
        // Each group holds at least one rule, so either the user rule or the fallback is set.
        const CategoryRule& selected = group.user_rule ? *group.user_rule : *group.fallback_rule;
        CategoryEditorEntry entry;
        entry.name = selected.name;
        entry.priority = selected.priority;
        entry.terms = selected.terms;
        entry.is_user_rule = group.user_rule != nullptr;
        // A user rule lists its patterns only when it has no terms.
        if (entry.is_user_rule && selected.terms.empty())
            for (const auto& pattern : selected.patterns) entry.user_patterns.push_back(pattern.source());
        entry.hint_patterns = std::move(group.hints);
        entries.push_back(std::move(entry));
    }

    std::vector<std::pair<std::string, size_t>> keys;
    keys.reserve(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) keys.emplace_back(lower(entries[i].name), i);
    // The stable sort keeps rule order among names equal ignoring case, such as "bills" and
    // "Bills".
    std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<CategoryEditorEntry> sorted;
    sorted.reserve(entries.size());
    for (const auto& key : keys) sorted.push_back(std::move(entries[key.second]));
    return sorted;
}

void refresh_session_categories(ReviewSession& session, const std::vector<CategoryRule>& rules) {
    // The list is rebuilt from rule names plus row categories, so names that only the old list
    // held are dropped.
    std::vector<std::string> names = category_names(rules);
    std::string scratch;
    for (const auto& file : session.files)
        for (const auto& row : file.rows) {
            std::string_view name = normalized_category(row, scratch);
            // Skips a name equal to the one just added, since rows in a run often share a
            // category; the sort below removes other repeats.
            if (name.empty() || (!names.empty() && names.back() == name)) continue;
            names.emplace_back(name);
        }
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    session.categories = std::move(names);
}

// One pass over the rows that has the effect of the three steps in turn:
// the rules' category for each row (counted when it differs), then the
// overrides, then the category list rebuilt. What a row ends with depends on
// its description alone, so it is worked out once per distinct description.
int64_t recategorize_session_rows(ReviewSession& session, const std::vector<CategoryRule>& rules) {
    // The list is rebuilt below, so the overrides' names need not join it.
    const MatchFormMap overrides = override_map(session, /*list_names=*/false);
    struct Outcome {
        std::string by_rules;
        const std::string* by_override = nullptr;  // into `overrides`
    };
    // Keyed by the rows' own descriptions, which the pass does not change.
    std::unordered_map<std::string_view, Outcome> outcomes;
    // Reserved up front to limit rehashing on documents with many distinct descriptions.
    outcomes.reserve(1024);
    std::vector<std::string> names = category_names(rules);
    std::string scratch;
    int64_t changed = 0;
    for (auto& file : session.files)
        for (auto& row : file.rows) {
            // Keyed by exact bytes, so two descriptions with one match form but different spelling
            // are worked out separately, giving the same outcome.
            auto found = outcomes.find(std::string_view(row.description));
            if (found == outcomes.end()) {
                Outcome outcome;
                outcome.by_rules = auto_categorize(row.description, rules);
                if (!overrides.empty()) {
                    normalize_description_match_into(row.description, scratch);
                    auto by_override = overrides.find(std::string_view(scratch));
                    if (by_override != overrides.end()) outcome.by_override = &by_override->second;
                }
                // The name this description's rows bring to the list.
                const std::string& final_name = outcome.by_override ? *outcome.by_override : outcome.by_rules;
                // Override names enter the list here, so it holds the final names and not those
                // the overrides replace.
                std::string listed = normalize_category_name(final_name);
                if (!listed.empty()) names.push_back(std::move(listed));
                found = outcomes.emplace(std::string_view(row.description), std::move(outcome)).first;
            }
            const Outcome& outcome = found->second;
            // The count reflects the rules step alone: a row "Food" whose rules give "Groceries"
            // and whose override gives "Dining" is counted once and ends as "Dining".
            if (normalized_category(row, scratch) != outcome.by_rules) {
                ++changed;
                if (!outcome.by_override) row.category = outcome.by_rules;
            }
            // A row that already equals the rules' result but has an override is still set to the
            // override, uncounted.
            if (outcome.by_override && row.category != *outcome.by_override) row.category = *outcome.by_override;
        }
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    session.categories = std::move(names);
    return changed;
}

std::vector<const SessionRow*> filtered_session_rows(const ReviewSession& session, const SessionRowFilter& filter) {
    std::vector<const SessionFile*> files;
    // Scope "active" narrows to one file only when a non-empty source_file is given; otherwise
    // every file stays.
    const bool active = filter.scope == "active" && filter.source_file && !filter.source_file->empty();
    for (const auto& file : session.files)
        if (!active || file.source_file == *filter.source_file) files.push_back(&file);
    // An empty visible list filters nothing; otherwise a file stays only when its exact name is
    // listed.
    if (filter.visible_sources && !filter.visible_sources->empty()) {
        const auto& visible = *filter.visible_sources;
        std::erase_if(files, [&](const SessionFile* file) {
            return std::none_of(visible.begin(), visible.end(), [&](const std::string& name) {
                return !name.empty() && name == file->source_file;
            });
        });
    }

    // The query is lower-cased, so post_date, which is searched without lower-casing, matches only
    // its lower-case text.
    const std::string query = strip(lower(filter.query));
    const std::string wanted_category = strip(filter.category_filter);
    const bool only_uncategorized = wanted_category == "uncategorized";
    // An empty filter or "all" means no category filter; "uncategorized" keeps only rows with an
    // empty category.
    const bool one_category = !wanted_category.empty() && wanted_category != "all" && !only_uncategorized;
    const bool review_only = filter.row_filter == "review";

    std::vector<const SessionRow*> out;
    std::string scratch;
    for (const SessionFile* file : files)
        for (const auto& row : file->rows) {
            if (!query.empty() && !lower_contains(row.description, query, scratch) &&
                row.post_date.find(query) == std::string::npos && !lower_contains(row.note, query, scratch))
                continue;
            if (review_only && row.review_flag != "yes") continue;
            // Dates are compared as strings, so the bounds and post_date must share a format whose
            // text order is date order.
            if (!filter.start_date.empty() && row.post_date < filter.start_date) continue;
            if (!filter.end_date.empty() && row.post_date > filter.end_date) continue;
            if (only_uncategorized || one_category) {
                std::string_view name = normalized_category(row, scratch);
                if (only_uncategorized ? !name.empty() : name != wanted_category) continue;
            }
            out.push_back(&row);
        }
    return out;
}

}  // namespace tallowmere
