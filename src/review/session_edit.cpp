#include "review/session_edit.h"

#include <algorithm>
#include <functional>
#include <unordered_map>
#include <utility>

#include "base/error.h"
#include "base/pytext.h"
#include "review/category_memo.h"

namespace tallowmere {

namespace {

const std::string NOTE_TOO_LONG = "Note must be " + std::to_string(NOTE_MAX_LENGTH) + " characters or fewer.";

struct StringHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
using MatchFormMap = std::unordered_map<std::string, std::string, StringHash, std::equal_to<>>;

// The row's category as normalised text, without a copy when it is already
// normalised (it nearly always is: the document stores names normalised).
std::string_view normalized_category(const SessionRow& row, std::string& scratch) {
    if (is_normalized_category_name(row.category)) return row.category;
    scratch = normalize_category_name(row.category);
    return scratch;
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
        if (text.size() < needle.size()) return false;
        scratch.assign(text);
        for (char& c : scratch)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    } else {
        scratch = lower(text);
    }
    return scratch.find(needle) != std::string::npos;
}

}  // namespace

bool update_session_row(ReviewSession& session, std::string_view row_id,
                        const std::optional<std::string>& category, const std::optional<std::string>& note) {
    std::optional<std::string> new_category;
    if (category) new_category = normalize_category_name(*category);
    std::optional<std::string> new_note;
    if (note) {
        new_note = strip(*note);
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
    return update_session_row(session, row_id, category, std::nullopt);
}

AppliedOverride apply_session_category_override(ReviewSession& session, std::string_view row_id,
                                                std::string_view category) {
    const SessionRow* chosen = find_session_row(session, row_id);
    if (!chosen) throw Error::not_found("Row not found.");
    std::string name = normalize_category_name(category);
    if (name.empty()) throw Error::bad_input("Category is required.");
    AppliedOverride applied;
    applied.description = chosen->description;
    const std::string key = normalize_description_match(applied.description);
    if (key.empty()) throw Error::bad_input("Row description is required.");

    add_session_category(session, name);
    std::string scratch;
    auto& overrides = session.category_overrides;
    overrides.erase(std::remove_if(overrides.begin(), overrides.end(),
                                   [&](const CategoryOverride& o) {
                                       normalize_description_match_into(o.description, scratch);
                                       return scratch == key;
                                   }),
                    overrides.end());
    overrides.push_back(CategoryOverride{applied.description, name});

    for (auto& file : session.files)
        for (auto& row : file.rows) {
            normalize_description_match_into(row.description, scratch);
            if (scratch != key) continue;
            row.category = name;
            ++applied.applied_count;
        }
    return applied;
}

int64_t apply_session_category_overrides(ReviewSession& session) {
    MatchFormMap by_match_form;
    for (const auto& override_entry : session.category_overrides) {
        std::string key = normalize_description_match(override_entry.description);
        std::string name = normalize_category_name(override_entry.category);
        if (key.empty() || name.empty()) continue;
        add_session_category(session, name);
        by_match_form.insert_or_assign(std::move(key), std::move(name));
    }
    if (by_match_form.empty()) return 0;

    int64_t changed = 0;
    std::string scratch;
    for (auto& file : session.files)
        for (auto& row : file.rows) {
            normalize_description_match_into(row.description, scratch);
            auto found = by_match_form.find(std::string_view(scratch));
            if (found == by_match_form.end() || row.category == found->second) continue;
            row.category = found->second;
            ++changed;
        }
    return changed;
}

std::vector<CategoryEditorEntry> build_category_editor_payload(const std::vector<CategoryRule>& rules) {
    struct Group {
        const CategoryRule* user_rule = nullptr;      // the last one
        const CategoryRule* fallback_rule = nullptr;  // the first other one
        std::vector<std::string> hints;
    };
    std::vector<Group> groups;
    std::unordered_map<std::string_view, size_t> group_of_name;
    for (const auto& rule : rules) {
        auto [it, inserted] = group_of_name.emplace(rule.name, groups.size());
        if (inserted) groups.emplace_back();
        Group& group = groups[it->second];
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
        const CategoryRule& selected = group.user_rule ? *group.user_rule : *group.fallback_rule;
        CategoryEditorEntry entry;
        entry.name = selected.name;
        entry.priority = selected.priority;
        entry.terms = selected.terms;
        entry.is_user_rule = group.user_rule != nullptr;
        if (entry.is_user_rule && selected.terms.empty())
            for (const auto& pattern : selected.patterns) entry.user_patterns.push_back(pattern.source());
        entry.hint_patterns = std::move(group.hints);
        entries.push_back(std::move(entry));
    }

    std::vector<std::pair<std::string, size_t>> keys;
    keys.reserve(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) keys.emplace_back(lower(entries[i].name), i);
    std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<CategoryEditorEntry> sorted;
    sorted.reserve(entries.size());
    for (const auto& key : keys) sorted.push_back(std::move(entries[key.second]));
    return sorted;
}

void refresh_session_categories(ReviewSession& session, const std::vector<CategoryRule>& rules) {
    std::vector<std::string> names = category_names(rules);
    std::string scratch;
    for (const auto& file : session.files)
        for (const auto& row : file.rows) {
            std::string_view name = normalized_category(row, scratch);
            if (name.empty() || (!names.empty() && names.back() == name)) continue;
            names.emplace_back(name);
        }
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    session.categories = std::move(names);
}

int64_t recategorize_session_rows(ReviewSession& session, const std::vector<CategoryRule>& rules) {
    CategoryMemo memo(rules);
    int64_t changed = 0;
    std::string scratch;
    for (auto& file : session.files)
        for (auto& row : file.rows) {
            const std::string& found = memo.categorize(row.description);
            if (normalized_category(row, scratch) == found) continue;
            row.category = found;
            ++changed;
        }
    apply_session_category_overrides(session);
    refresh_session_categories(session, rules);
    return changed;
}

std::vector<const SessionRow*> filtered_session_rows(const ReviewSession& session, const SessionRowFilter& filter) {
    std::vector<const SessionFile*> files;
    const bool active = filter.scope == "active" && filter.source_file && !filter.source_file->empty();
    for (const auto& file : session.files)
        if (!active || file.source_file == *filter.source_file) files.push_back(&file);
    if (filter.visible_sources && !filter.visible_sources->empty()) {
        const auto& visible = *filter.visible_sources;
        std::erase_if(files, [&](const SessionFile* file) {
            return std::none_of(visible.begin(), visible.end(), [&](const std::string& name) {
                return !name.empty() && name == file->source_file;
            });
        });
    }

    const std::string query = strip(lower(filter.query));
    const std::string wanted_category = strip(filter.category_filter);
    const bool only_uncategorized = wanted_category == "uncategorized";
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
