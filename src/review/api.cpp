/*
 * HTTP handlers for the review session held in ReviewState. Each handler checks its input before
 * taking state.session_lock, then changes the session or the user rule files under the lock. It
 * tells session_json which parts changed, so the kept document JSON is rebuilt, and answers with
 * that document, sometimes followed by extra members. answer_kinds turns errors from the
 * document's operations into HttpError, and a failed rule-file save answers 500. After a rule file
 * changes, the rules are reloaded before any row is categorised again, so rows use the new rule
 * list.
 */
#include "review/api.h"

#include <algorithm>
#include <mutex>

#include "adapters/ledger.h"
#include "base/error.h"
#include "base/file_io.h"
#include "base/pytext.h"
#include "core/categories.h"
#include "review/json_out.h"
#include "review/review_state.h"
#include "review/session.h"
#include "review/session_edit.h"
#include "review/session_json.h"

namespace tallowmere {

namespace {

using Lock = std::lock_guard<std::mutex>;

// The document, from the state's kept JSON. Under session_lock.
HttpAnswer document_answer(ReviewState& state) {
    HttpAnswer answer;
    answer.content_type = "application/json";
    answer.pieces = state.session_json.json(state.session);
    return answer;
}

// {"session": the document, then the members `rest` writes}. Under
// session_lock.
template <typename Rest>
HttpAnswer answer_with_session(ReviewState& state, Rest rest) {
    JsonOut tail;
    tail.begin_object();
    rest(tail);
    tail.end_object();
    std::string members = tail.take();
    members[0] = ',';  // the members follow the document
    HttpAnswer answer;
    answer.content_type = "application/json";
    answer.pieces.add(std::string("{\"session\":"));
    answer.pieces.add(state.session_json.json(state.session));
    answer.pieces.add(std::move(members));
    return answer;
}

void write_editor(JsonOut& json, const std::vector<CategoryRule>& rules) {
    std::vector<CategoryEditorEntry> entries = build_category_editor_payload(rules);
    // The editor list is written raw by write_category_editor_json under the key "categories".
    json.key("categories").written_by([&](std::string& out) { write_category_editor_json(out, entries); });
}

// Runs an operation of the document and answers its failures of the kinds
// the route's table names: NotFound with 404, BadInput with 400.
template <typename Operation>
auto answer_kinds(Operation operation) {
    try {
        return operation();
    } catch (const Error& e) {
        if (e.kind() == ErrorKind::NotFound) throw HttpError(404, e.what());
        if (e.kind() == ErrorKind::BadInput) throw HttpError(400, e.what());
        // Errors of any other kind, and exceptions that are not Error, pass through unchanged.
        throw;
    }
}

// Example: [" a ", "", "  "] gives ["a"].
std::vector<std::string> trimmed_non_empty(const std::vector<std::string>& texts) {
    std::vector<std::string> out;
    for (const std::string& text : texts) {
        std::string t = strip(text);
        if (!t.empty()) out.push_back(std::move(t));
    }
    return out;
}

std::string required_category_name(const std::string& name) {
    std::string normalized = normalize_category_name(name);
    // The name is normalized first, so a name that normalizes to empty is also rejected with 400.
    if (normalized.empty()) throw HttpError(400, "Category name is required.");
    return normalized;
}

// The rule list again from the rule directories, after a rule file changed.
// A rule file that cannot be read fails the request as an unexpected failure.
void reload_rules(ReviewState& state) {
    state.category_rules = load_category_rules(state.category_registry_dir, state.user_registry_dir);
    // The generation counter moves with every reload, so anything keyed on it can tell that the
    // rule list changed.
    ++state.category_rules_generation;
}

// Re-categorise after an editor change and answer with the document, the
// editor list and the count.
HttpAnswer recategorized_answer(ReviewState& state) {
    reload_rules(state);
    const int64_t updated = recategorize_session_rows(state.session, state.category_rules);
    // Any row may have a new category, so the whole document JSON is rebuilt.
    state.session_json.changed_everything();
    return answer_with_session(state, [&](JsonOut& json) {
        write_editor(json, state.category_rules);
        json.key("updated_count").integer(updated);
    });
}

}  // namespace

// Example: 0 becomes 1, 250 becomes 100, 40 stays 40.
int64_t clamp_priority(int64_t priority) { return std::clamp<int64_t>(priority, 1, 100); }

// Drops control bytes and DEL and escapes quotes and backslashes so the name stays inside the
// quoted filename, e.g. a"b becomes a\"b; bytes from 0x80 up pass unchanged.
std::string attachment_disposition(const std::string& file_name) {
    std::string quoted;
    for (char c : file_name) {
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) continue;
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return "attachment; filename=\"" + quoted + "\"";
}

HttpAnswer get_session(ReviewState& state) {
    Lock lock(state.session_lock);
    return document_answer(state);
}

HttpAnswer clear_session(ReviewState& state) {
    Lock lock(state.session_lock);
    // Replacing the session invalidates every part of the kept JSON.
    state.session = empty_review_session();
    state.session_json.changed_everything();
    return document_answer(state);
}

HttpAnswer get_category_editor(ReviewState& state) {
    // Locked because other handlers replace the rule list through reload_rules.
    Lock lock(state.session_lock);
    JsonOut json;
    json.begin_object();
    write_editor(json, state.category_rules);
    json.end_object();
    return HttpAnswer::json(json.take());
}

HttpAnswer api_export(ReviewState& state, const RouteCall& call) {
    const std::string format = call.query_value("format", "csv");
    const std::string mode = call.query_value("export_mode", "full");
    // Format and mode are checked before anything else, so unsupported values never reach the
    // lock.
    if (format != "csv" && format != "xlsx") throw HttpError(400, "Unsupported export format.");
    if (mode != "full" && mode != "view") throw HttpError(400, "Unsupported export mode.");
    SessionRowFilter filter;
    filter.scope = call.query_value("scope", "all");
    filter.query = call.query_value("query", "");
    filter.row_filter = call.query_value("row_filter", "all");
    filter.start_date = call.query_value("start_date", "");
    filter.end_date = call.query_value("end_date", "");
    filter.category_filter = call.query_value("category_filter", "all");
    filter.visible_sources = call.query_values("visible_source");
    // The download name depends only on format and mode, so exports of one kind share one file
    // path in upload_dir.
    const std::string name = export_download_name(format, mode);

    HttpAnswer answer;
    {
        // Under the lock from selection to read-back: two exports never
        // write the same file at once.
        Lock lock(state.session_lock);
        std::vector<CanonicalTransaction> records;
        for (const SessionRow* row : filtered_session_rows(state.session, filter)) {
            records.push_back(transaction_from_row(*row));
        }
        const std::string path = state.upload_dir + "/" + name;
        // The rows are written to that file and read back whole as the body; the file stays in
        // upload_dir afterwards.
        write_transactions(RowRange(records), path, format);
        answer.body = read_whole_file(path);
    }
    answer.content_type =
        format == "csv" ? "text/csv; charset=utf-8" : "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";
    answer.headers.emplace_back("Content-Disposition", attachment_disposition(name));
    return answer;
}

HttpAnswer api_unload_file(ReviewState& state, const std::string& source_file) {
    // Trimmed before the check, so a name made only of blanks counts as missing.
    const std::string name = strip(source_file);
    if (name.empty()) throw HttpError(400, "source_file is required.");
    Lock lock(state.session_lock);
    if (!unload_session_file(state.session, name)) throw HttpError(404, "File not found in current session.");
    state.session_json.changed_everything();
    return document_answer(state);
}

HttpAnswer api_add_category(ReviewState& state, const std::string& name) {
    Lock lock(state.session_lock);
    answer_kinds([&] { return add_session_category(state.session, name); });
    // Only the category list changes, so only the lists are marked for rebuilding.
    state.session_json.changed_lists();
    return document_answer(state);
}

HttpAnswer api_update_row(ReviewState& state, const std::string& row_id, const std::optional<std::string>& category,
                          const std::optional<std::string>& note) {
    const std::string id = strip(row_id);
    if (id.empty()) throw HttpError(400, "Row identifier is required.");
    if (!category && !note) throw HttpError(400, "Provide category and/or note to update.");
    Lock lock(state.session_lock);
    // Looked up before the update so the row's file entry can be marked changed afterwards.
    const std::optional<size_t> file = file_index_of_row(state.session, id);
    bool found = answer_kinds([&] { return update_session_row(state.session, id, category, note); });
    // Only the row's entry and the category list can have changed.
    if (file) state.session_json.changed_file(*file);
    else state.session_json.changed_lists();
    // The not-found answer comes from update_session_row's result, after the JSON has been marked.
    if (!found) throw HttpError(404, "Row not found.");
    return document_answer(state);
}

HttpAnswer api_apply_category_rule(ReviewState& state, const std::string& row_id, const std::string& category) {
    const std::string id = strip(row_id);
    if (id.empty()) throw HttpError(400, "Row identifier is required.");
    Lock lock(state.session_lock);
    AppliedOverride applied =
        answer_kinds([&] { return apply_session_category_override(state.session, id, category); });
    // An override can reach rows of any file, so everything is rebuilt.
    state.session_json.changed_everything();
    return answer_with_session(state, [&](JsonOut& json) {
        json.key("applied_count").integer(applied.applied_count);
        json.key("description").string(applied.description);
    });
}

HttpAnswer api_save_rule(ReviewState& state, const std::string& name, const std::vector<std::string>& patterns,
                         int64_t priority) {
    const std::string category = required_category_name(name);
    const std::vector<std::string> kept = trimmed_non_empty(patterns);
    if (kept.empty()) throw HttpError(400, "At least one pattern is required.");
    // Each pattern is compiled only as a check, before the lock, so a bad regex fails with 400
    // naming that pattern and nothing is saved.
    for (const std::string& pattern : kept) {
        try {
            RulePattern::compile(pattern);
        } catch (const Error& e) {
            throw HttpError(400, "Invalid regex pattern '" + pattern + "': " + e.what());
        }
    }
    Lock lock(state.session_lock);
    try {
        // Priority is clamped to 1 to 100 before saving; a failed save answers 500 before the
        // rules or the session are touched.
        save_user_category_rule(state.user_registry_dir, category, kept, clamp_priority(priority));
    } catch (const Error& e) {
        throw HttpError(500, std::string("Failed to save rule: ") + e.what());
    }
    reload_rules(state);
    // The category is added to the session's list even when no row takes it.
    add_session_category(state.session, category);
    // Only rows without a category take the rules' answer; the overrides
    // are not applied again.
    int64_t applied = 0;
    for (SessionFile& file : state.session.files) {
        for (SessionRow& row : file.rows) {
            // A row whose category normalizes to empty counts as uncategorized; every other row
            // keeps its category.
            if (!normalize_category_name(row.category).empty()) continue;
            std::string found = auto_categorize(row.description, state.category_rules);
            if (found.empty()) continue;
            row.category = std::move(found);
            ++applied;
        }
    }
    state.session_json.changed_everything();
    return answer_with_session(state, [&](JsonOut& json) { json.key("applied_count").integer(applied); });
}

HttpAnswer api_editor_save(ReviewState& state, const std::string& name, const std::vector<std::string>& terms,
                           int64_t priority) {
    const std::string category = required_category_name(name);
    const std::vector<std::string> kept = trimmed_non_empty(terms);
    Lock lock(state.session_lock);
    try {
        // Saves with no patterns and the trimmed terms, which, unlike in api_save_rule, may be
        // empty.
        save_user_category_rule(state.user_registry_dir, category, {}, clamp_priority(priority), kept);
    } catch (const Error& e) {
        throw HttpError(500, std::string("Failed to save category: ") + e.what());
    }
    return recategorized_answer(state);
}

HttpAnswer api_editor_delete(ReviewState& state, const std::string& name) {
    const std::string category = required_category_name(name);
    Lock lock(state.session_lock);
    // Answers 404 when the user rule directory holds no override for that name.
    if (!delete_user_category_rule(state.user_registry_dir, category)) {
        throw HttpError(404, "No user override found for that category.");
    }
    return recategorized_answer(state);
}

}  // namespace tallowmere
