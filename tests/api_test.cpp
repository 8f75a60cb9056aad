// The review API's routes for the session, rows, categories and export,
// driven over HTTP against a live server.
#include "review/api.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/pytext.h"
#include "review/session_json.h"
#include "review_test_support.h"

namespace tallowmere {
namespace {

using nlohmann::json;
using testing::LiveServer;
using testing::Reply;
namespace fs = std::filesystem;

// Reads the first row's id from the file at that index without checks, so the server's session
// must hold that file with at least one row; the tests use indexes 0, 1 and 2.
std::string first_row_id(const json& session, size_t file = 0) {
    return session["files"][file]["rows"][0]["row_id"].get<std::string>();
}

// Scans every file's rows in order and returns a pointer into the given JSON, or nullptr when no
// row has that id. The JSON must outlive the pointer, so answers are kept in named variables
// before searching. Several callers dereference the result unchecked and rely on the row being
// present.
const json* find_row(const json& session, const std::string& row_id) {
    for (const json& file : session["files"]) {
        for (const json& row : file["rows"]) {
            // Compares the JSON value with the string, so a row whose row_id is not text never
            // matches.
            if (row["row_id"] == row_id) return &row;
        }
    }
    return nullptr;
}

// Collects member names in nlohmann's sorted key order, not the order in the answer's text; used
// only where the set of members matters.
std::vector<std::string> member_names(const json& object) {
    std::vector<std::string> names;
    for (auto it = object.begin(); it != object.end(); ++it) names.push_back(it.key());
    return names;
}

// nlohmann's objects sort their keys; the order of an answer's members is
// read from the text.
std::vector<std::string> top_level_keys_in_order(const std::string& text) {
    std::vector<std::string> keys;
    // depth counts braces and brackets alike. A string is taken as a key only at depth 1, and only
    // after the opening brace or a depth-1 comma. Example: {"a":1,"b":[2,"c"]} yields a and b,
    // because "c" sits at depth 2.
    int depth = 0;
    bool in_string = false;
    std::string current;
    bool expecting_key = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (in_string) {
            // An escape appends the character after the backslash and skips over it, so an escaped
            // quote neither ends the string nor drops out of the key.
            if (c == '\\') {
                if (depth == 1 && expecting_key) current += text[i + 1];
                ++i;
            } else if (c == '"') {
                in_string = false;
                // Ending the key string clears expecting_key, so the member's value is not read as
                // another key even when it is text.
                if (depth == 1 && expecting_key) {
                    keys.push_back(current);
                    expecting_key = false;
                }
            } else if (depth == 1 && expecting_key) {
                current += c;
            }
            continue;
        }
        if (c == '"') {
            in_string = true;
            current.clear();
        } else if (c == '{' || c == '[') {
            ++depth;
            // Only the outermost opening turns key reading on; nested openings leave it as it was.
            if (depth == 1) expecting_key = true;
        } else if (c == '}' || c == ']') {
            --depth;
        } else if (c == ',' && depth == 1) {
            expecting_key = true;
        }
    }
    return keys;
}

// One refused request: name labels failures, and status and detail are the exact answer expected.
struct Refusal {
    const char* name;
    const char* path;
    json body;
    int status;
    const char* detail;
};

// Every refusal must answer with its status and exactly {"detail": ...}, and must leave both the
// session and the rule directory untouched.
TEST(Api, RefusalsByTableLeaveTheDocumentAsItWas) {
    LiveServer server;
    const json before = server.session();
    const std::string row = first_row_id(before);
    // Cases worth noting: unload matches file names case-sensitively, and null category and note
    // count as giving neither. A missing row is reported before an empty category is checked. 301
    // characters is one past the note limit. Deleting a category with no user override is 404.
    const Refusal refusals[] = {
        {"unload_blank", "/api/files/unload", {{"source_file", "  "}}, 400, "source_file is required."},
        {"unload_unknown", "/api/files/unload", {{"source_file", "nothing.pdf"}}, 404,
         "File not found in current session."},
        {"unload_other_case", "/api/files/unload", {{"source_file", "CHECKING_2026_01.PDF"}}, 404,
         "File not found in current session."},
        {"category_blank", "/api/categories", {{"name", " \t "}}, 400, "Category name cannot be empty."},
        {"update_blank_id", "/api/rows/update", {{"row_id", " "}, {"note", "x"}}, 400, "Row identifier is required."},
        {"update_nothing", "/api/rows/update", {{"row_id", row}}, 400, "Provide category and/or note to update."},
        {"update_nulls", "/api/rows/update", {{"row_id", row}, {"category", nullptr}, {"note", nullptr}}, 400,
         "Provide category and/or note to update."},
        {"update_long_note", "/api/rows/update", {{"row_id", row}, {"note", std::string(301, 'n')}}, 400,
         "Note must be 300 characters or fewer."},
        {"apply_blank_id", "/api/rows/apply-category-rule", {{"row_id", ""}, {"category", "Pets"}}, 400,
         "Row identifier is required."},
        {"apply_unknown_row_empty_category", "/api/rows/apply-category-rule", {{"row_id", "x::1"}, {"category", ""}},
         404, "Row not found."},
        {"apply_empty_category", "/api/rows/apply-category-rule", {{"row_id", row}, {"category", "   "}}, 400,
         "Category is required."},
        {"save_rule_no_name", "/api/categories/save-rule", {{"name", "  "}, {"patterns", {"a"}}}, 400,
         "Category name is required."},
        {"save_rule_blank_patterns", "/api/categories/save-rule", {{"name", "Pets"}, {"patterns", {" ", ""}}}, 400,
         "At least one pattern is required."},
        {"editor_save_no_name", "/api/categories/editor/save", {{"name", ""}, {"terms", json::array()}}, 400,
         "Category name is required."},
        {"editor_delete_no_name", "/api/categories/editor/delete", {{"name", " "}}, 400, "Category name is required."},
        {"editor_delete_no_rule", "/api/categories/editor/delete", {{"name", "Food & Dining"}}, 404,
         "No user override found for that category."},
        {"upload_no_files", "/api/upload", {{"files", json::array()}}, 400, "No files uploaded."},
    };
    for (const Refusal& r : refusals) {
        Reply reply = server.post_json(r.path, r.body);
        EXPECT_EQ(reply.status, r.status) << r.name << ": " << reply.body;
        // Compares text, so the detail must be written in nlohmann's compact form, with no spaces.
        EXPECT_EQ(reply.body, json({{"detail", r.detail}}).dump()) << r.name;
        EXPECT_EQ(reply.header("Content-Type"), "application/json") << r.name;
        // Compares parsed JSON, so only content counts, not member order or spacing.
        EXPECT_EQ(server.session(), before) << r.name;
    }
    // No refusal may even create the user rule directory.
    EXPECT_FALSE(fs::exists(server.user_dir())) << "a refusal wrote a rule file";
}

// Bodies that fail to parse or don't fit the route's shape answer 422; only part of the detail is
// checked, and none of them may change the session.
TEST(Api, BodiesThatDoNotFitAre422WithADescription) {
    LiveServer server;
    const json before = server.session();
    struct Case {
        const char* path;
        std::string body;
        const char* part;
    };
    // The last case nests 100000 brackets and must be refused by a depth limit, with a message
    // containing nested more than.
    const Case cases[] = {
        {"/api/rows/update", "{\"note\":\"x\"}", "row_id: field required"},
        {"/api/rows/update", "not json", "not valid JSON"},
        {"/api/rows/update", "[]", "must be a JSON object"},
        {"/api/rows/update", "{\"row_id\":\"a\",\"category\":3}", "category: expected text or null, got an integer"},
        {"/api/categories/save-rule", "{\"name\":\"a\",\"patterns\":\"x\"}", "patterns: expected a list of text"},
        {"/api/categories/save-rule", "{\"name\":\"a\",\"patterns\":[\"x\"],\"priority\":\"7\"}",
         "priority: expected an integer"},
        {"/api/categories/editor/save", "{\"name\":\"a\"}", "terms: field required"},
        {"/api/upload", "{\"files\":[{\"name\":\"a.pdf\"}]}", "files[0].content: field required"},
        {"/api/upload", "{}", "files: field required"},
        {"/api/files/unload", std::string(100000, '[') + std::string(100000, ']'), "nested more than"},
    };
    for (const Case& c : cases) {
        // post sends the text as given, so invalid JSON reaches the server unchanged.
        Reply reply = server.post(c.path, c.body);
        EXPECT_EQ(reply.status, 422) << c.path << " " << c.body.substr(0, 60);
        std::string detail = reply.json()["detail"].get<std::string>();
        EXPECT_NE(detail.find(c.part), std::string::npos) << detail;
    }
    EXPECT_EQ(server.session(), before);
    EXPECT_EQ(server.get("/api/upload/jobs/00000000000000000000000000000000").status, 404);
    // Members the body does not list are ignored.
    Reply extra = server.post_json("/api/categories", {{"name", "Pets"}, {"colour", "blue"}});
    // The unlisted member colour does not stop the category from being added.
    EXPECT_EQ(extra.status, 200);
}

TEST(Api, SessionReadAndClear) {
    LiveServer server;
    Reply got = server.get("/api/session");
    ASSERT_EQ(got.status, 200);
    // The member order is read from the text: summary, categories, category_overrides, files.
    EXPECT_EQ(top_level_keys_in_order(got.body),
              (std::vector<std::string>{"summary", "categories", "category_overrides", "files"}));
    json session = got.json();
    // The server starts with every bundled statement loaded, one file each.
    EXPECT_EQ(session["summary"]["total_files"], testing::bundled_statement_paths().size());
    Reply cleared = server.del("/api/session");
    ASSERT_EQ(cleared.status, 200);
    json empty = {{"summary",
                   {{"total_files", 0}, {"matched_files", 0}, {"unmatched_files", 0}, {"total_rows_exported", 0},
                    {"rows_flagged_for_review", 0}}},
                  {"categories", json::array()},
                  {"category_overrides", json::array()},
                  {"files", json::array()}};
    // Clearing answers with the empty document, and a later read agrees with it.
    EXPECT_EQ(cleared.json(), empty);
    EXPECT_EQ(server.session(), empty);
}

TEST(Api, UpdateRow) {
    LiveServer server;
    const std::string row = first_row_id(server.session());
    // Spaces around the row id are ignored and the note is trimmed: '  checked  ' is stored as
    // 'checked'.
    Reply note = server.post_json("/api/rows/update", {{"row_id", "  " + row + " "}, {"note", "  checked  "}});
    ASSERT_EQ(note.status, 200) << note.body;
    const json noted = note.json();
    const json* updated = find_row(noted, row);
    ASSERT_NE(updated, nullptr);
    EXPECT_EQ((*updated)["note"], "checked");
    // Copied by value, so it stays valid after later answers are parsed.
    const json category_before = (*updated)["category"];

    // An empty note clears the note and leaves the category as it was.
    json cleared = server.post_json("/api/rows/update", {{"row_id", row}, {"note", ""}}).json();
    EXPECT_EQ((*find_row(cleared, row))["note"], "");
    EXPECT_EQ((*find_row(cleared, row))["category"], category_before);

    json set = server.post_json("/api/rows/update", {{"row_id", row}, {"category", "  Pet   Care "}}).json();
    // A category's ends are trimmed and each inner run of spaces becomes one space.
    EXPECT_EQ((*find_row(set, row))["category"], "Pet Care");

    // A note of exactly 300 characters, with spaces around it, is accepted.
    std::string note300(300, 'x');
    // The limit applies after trimming: 304 characters are sent and 300 stored.
    Reply boundary = server.post_json("/api/rows/update", {{"row_id", row}, {"note", "  " + note300 + "  "}});
    ASSERT_EQ(boundary.status, 200);
    const json stored = boundary.json();
    EXPECT_EQ((*find_row(stored, row))["note"], note300);

    // An unknown row: 404, but the category has joined the list.
    Reply missing = server.post_json("/api/rows/update", {{"row_id", "none::0"}, {"category", "Garden"}});
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.json()["detail"], "Row not found.");
    // Although the update was refused with 404, Garden has joined the categories, so the category
    // is recorded before the row is looked up.
    json categories = server.session()["categories"];
    EXPECT_NE(std::find(categories.begin(), categories.end(), "Garden"), categories.end());
}

TEST(Api, ApplyCategoryRule) {
    LiveServer server;
    json session = server.session();
    const std::string row = first_row_id(session);
    const std::string description = (*find_row(session, row))["description"].get<std::string>();
    // The category is trimmed to Utilities before it is stored as an override for the row's
    // description.
    Reply applied = server.post_json("/api/rows/apply-category-rule", {{"row_id", row}, {"category", " Utilities "}});
    ASSERT_EQ(applied.status, 200) << applied.body;
    EXPECT_EQ(top_level_keys_in_order(applied.body),
              (std::vector<std::string>{"session", "applied_count", "description"}));
    json answer = applied.json();
    EXPECT_EQ(answer["description"], description);
    // At least the chosen row matches its own description.
    EXPECT_GE(answer["applied_count"].get<int>(), 1);
    EXPECT_EQ(answer["session"]["category_overrides"],
              json::array({{{"description", description}, {"category", "Utilities"}}}));
    // The session inside the answer is the same as a fresh read.
    EXPECT_EQ(answer["session"], server.session());
}

TEST(Api, UnloadAndAddCategory) {
    LiveServer server;
    // The source file name is trimmed before lookup.
    json unloaded = server.post_json("/api/files/unload", {{"source_file", " checking_2026_01.pdf "}}).json();
    for (const json& file : unloaded["files"]) EXPECT_NE(file["source_file"], "checking_2026_01.pdf");
    // Exactly one file is gone, so the count drops by one.
    EXPECT_EQ(unloaded["summary"]["total_files"], testing::bundled_statement_paths().size() - 1);

    Reply added = server.post_json("/api/categories", {{"name", "  Pet   Care "}});
    ASSERT_EQ(added.status, 200);
    json categories = added.json()["categories"];
    EXPECT_NE(std::find(categories.begin(), categories.end(), "Pet Care"), categories.end());
}

TEST(Api, SaveRule) {
    LiveServer server;
    // Invalid pattern: refused, nothing written.
    Reply invalid = server.post_json("/api/categories/save-rule", {{"name", "Coffee"}, {"patterns", {"ok", "(unclosed"}}});
    EXPECT_EQ(invalid.status, 400);
    std::string detail = invalid.json()["detail"].get<std::string>();
    // rfind at position 0 checks only that the detail starts with the prefix; the rest is not
    // checked.
    EXPECT_EQ(detail.rfind("Invalid regex pattern '(unclosed': ", 0), 0u) << detail;
    EXPECT_FALSE(fs::exists(server.user_dir()));

    // Clear every category so that the rule has rows to categorise.
    json session = server.session();
    for (const json& file : session["files"]) {
        for (const json& row : file["rows"]) {
            server.post_json("/api/rows/update", {{"row_id", row["row_id"]}, {"category", ""}});
        }
    }
    // The name collapses to My Bills, the blank pattern is dropped, deposit is trimmed, and
    // priority 500 is clamped to 100.
    Reply saved = server.post_json("/api/categories/save-rule",
                                   {{"name", " My   Bills "}, {"patterns", {" deposit ", "  "}}, {"priority", 500}});
    ASSERT_EQ(saved.status, 200) << saved.body;
    EXPECT_EQ(top_level_keys_in_order(saved.body), (std::vector<std::string>{"session", "applied_count"}));
    // Here the rule file is named after the category in lower case, with the space as an
    // underscore.
    const fs::path file = server.user_dir() / "my_bills.yaml";
    ASSERT_TRUE(fs::exists(file));
    const std::string yaml = testing::read_file(file);
    EXPECT_NE(yaml.find("priority: 100"), std::string::npos) << yaml;
    EXPECT_NE(yaml.find("deposit"), std::string::npos) << yaml;
    json answer = saved.json();
    // Counts rows whose lower-cased description contains deposit; each of them must now carry My
    // Bills.
    int64_t expected = 0;
    for (const json& f : answer["session"]["files"]) {
        for (const json& row : f["rows"]) {
            std::string d = lower(row["description"].get<std::string>());
            if (d.find("deposit") != std::string::npos) {
                EXPECT_EQ(row["category"], "My Bills") << d;
                ++expected;
            }
        }
    }
    // Only a lower bound is checked: applied_count may cover more rows than this substring test
    // finds.
    EXPECT_EQ(answer["applied_count"].get<int64_t>() >= expected, true);
    json categories = answer["session"]["categories"];
    EXPECT_NE(std::find(categories.begin(), categories.end(), "My Bills"), categories.end());
    // The editor lists the new user rule.
    json editor = server.get("/api/categories/editor").json();
    // The editor's answer has categories as its only member.
    EXPECT_EQ(member_names(editor), std::vector<std::string>{"categories"});
    bool listed = false;
    for (const json& entry : editor["categories"]) {
        if (entry["name"] == "My Bills") {
            listed = true;
            EXPECT_EQ(entry["is_user_rule"], true);
            EXPECT_EQ(entry["priority"], 100);
        }
    }
    EXPECT_TRUE(listed);
}

TEST(Api, SaveRuleFailsWhenTheRuleDirectoryCannotBeWritten) {
    LiveServer server;
    // A regular file is placed where the user rule directory belongs, so creating that directory
    // fails; its parent is made first so the file can be written.
    fs::create_directories(server.user_dir().parent_path());
    testing::write_file(server.user_dir(), "a file where the directory should be");
    Reply failed = server.post_json("/api/categories/save-rule", {{"name", "Coffee"}, {"patterns", {"coffee"}}});
    EXPECT_EQ(failed.status, 500);
    std::string detail = failed.json()["detail"].get<std::string>();
    // Both save routes report the write failure as 500, each with its own prefix.
    EXPECT_EQ(detail.rfind("Failed to save rule: ", 0), 0u) << detail;
    Reply editor = server.post_json("/api/categories/editor/save", {{"name", "Coffee"}, {"terms", {"coffee"}}});
    EXPECT_EQ(editor.status, 500);
    EXPECT_EQ(editor.json()["detail"].get<std::string>().rfind("Failed to save category: ", 0), 0u);
}

TEST(Api, EditorSaveAndDelete) {
    LiveServer server;
    // Terms are trimmed and the empty one is dropped; priority 0 is clamped up to 1.
    Reply saved = server.post_json("/api/categories/editor/save",
                                   {{"name", "Coffee"}, {"terms", {" starbucks ", "", "dunkin"}}, {"priority", 0}});
    ASSERT_EQ(saved.status, 200) << saved.body;
    EXPECT_EQ(top_level_keys_in_order(saved.body),
              (std::vector<std::string>{"session", "categories", "updated_count"}));
    const std::string yaml = testing::read_file(server.user_dir() / "coffee.yaml");
    EXPECT_NE(yaml.find("priority: 1"), std::string::npos) << yaml;
    EXPECT_NE(yaml.find("starbucks"), std::string::npos);
    json answer = saved.json();
    EXPECT_TRUE(answer["categories"].is_array());
    EXPECT_TRUE(answer["updated_count"].is_number_integer());

    // A manual-only category: empty terms.
    Reply manual = server.post_json("/api/categories/editor/save", {{"name", "Gifts"}, {"terms", json::array()}});
    ASSERT_EQ(manual.status, 200);
    // With no terms, the written file has no terms entry at all.
    EXPECT_EQ(testing::read_file(server.user_dir() / "gifts.yaml").find("terms"), std::string::npos);

    Reply deleted = server.post_json("/api/categories/editor/delete", {{"name", "Coffee"}});
    ASSERT_EQ(deleted.status, 200) << deleted.body;
    // Deleting removes the category's file and its entry in the editor's list.
    EXPECT_FALSE(fs::exists(server.user_dir() / "coffee.yaml"));
    EXPECT_EQ(top_level_keys_in_order(deleted.body),
              (std::vector<std::string>{"session", "categories", "updated_count"}));
    const json after_delete = deleted.json();  // kept alive for the loop
    for (const json& entry : after_delete["categories"]) EXPECT_NE(entry["name"], "Coffee");
}

TEST(Api, ExportRefusalsAndFiles) {
    LiveServer server;
    struct Refused {
        const char* query;
        const char* detail;
    };
    // Format and mode are matched case-sensitively. An unknown mode with format pdf still reports
    // the format, so format is checked first.
    const Refused refused[] = {
        {"?format=CSV", "Unsupported export format."},
        {"?format=pdf&export_mode=bad", "Unsupported export format."},
        {"?export_mode=View", "Unsupported export mode."},
    };
    for (const Refused& r : refused) {
        Reply reply = server.get(std::string("/api/export") + r.query);
        EXPECT_EQ(reply.status, 400) << r.query;
        EXPECT_EQ(reply.json()["detail"], r.detail) << r.query;
    }

    const json session = server.session();
    const size_t all_rows = session["summary"]["total_rows_exported"].get<size_t>();
    // Counts line feeds. Each CSV record ends in CRLF, so this is the number of records, header
    // included, provided no field holds a line break.
    auto line_count = [](const std::string& csv) {
        size_t n = 0;
        for (char c : csv) n += c == '\n';
        return n;
    };
    Reply full = server.get("/api/export");
    ASSERT_EQ(full.status, 200);
    EXPECT_EQ(full.header("Content-Type"), "text/csv; charset=utf-8");
    EXPECT_EQ(full.header("Content-Disposition"), "attachment; filename=\"tallowmere_review_full_export.csv\"");
    EXPECT_EQ(full.body.rfind("statement_start,statement_end,", 0), 0u);
    // The full export has one header line plus one line per exported row.
    EXPECT_EQ(line_count(full.body), all_rows + 1);
    // The export is also written as a file into the upload directory.
    EXPECT_TRUE(fs::exists(fs::path(server.upload_dir()) / "tallowmere_review_full_export.csv"));

    Reply view = server.get("/api/export?export_mode=view&scope=active");
    EXPECT_EQ(view.header("Content-Disposition"), "attachment; filename=\"tallowmere_review_filtered_export.csv\"");
    // In view mode with scope=active nothing is hidden here, so every row is still exported; only
    // the file name differs from the full export.
    EXPECT_EQ(line_count(view.body), all_rows + 1);

    Reply none = server.get("/api/export?visible_source=");
    // An empty visible_source hides every file, leaving just the header.
    EXPECT_EQ(line_count(none.body), 1u);

    const std::string a = session["files"][0]["source_file"].get<std::string>();
    const std::string b = session["files"][1]["source_file"].get<std::string>();
    const size_t two = session["files"][0]["rows"].size() + session["files"][1]["rows"].size();
    // visible_source may repeat, and the rows of both named files are exported. The names go into
    // the query unencoded, which works for the bundled names.
    Reply pair = server.get("/api/export?visible_source=" + a + "&visible_source=" + b);
    EXPECT_EQ(line_count(pair.body), two + 1);

    Reply workbook = server.get("/api/export?format=xlsx&export_mode=view");
    ASSERT_EQ(workbook.status, 200);
    EXPECT_EQ(workbook.header("Content-Type"), "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
    EXPECT_EQ(workbook.header("Content-Disposition"), "attachment; filename=\"tallowmere_review_filtered_export.xlsx\"");
    // An XLSX file is a ZIP archive, whose local file header starts with PK.
    EXPECT_EQ(workbook.body.substr(0, 2), "PK");
}

TEST(Api, ExportWritesCategoriesAndNotesAsRecords) {
    LiveServer server;
    const std::string row = first_row_id(server.session());
    // Sets the category to UNCATEGORIZED and a note of 299 characters with spaces around it.
    server.post_json("/api/rows/update", {{"row_id", row}, {"category", "UNCATEGORIZED"},
                                          {"note", "  " + std::string(299, 'n') + "  "}});
    // Exports only the first file, which holds the updated row.
    Reply one = server.get("/api/export?visible_source=" + server.session()["files"][0]["source_file"].get<std::string>());
    // The category "UNCATEGORIZED" is written empty; the note trimmed.
    EXPECT_NE(one.body.find(",," + std::string(299, 'n') + "\r\n"), std::string::npos) << one.body.substr(0, 600);
    // The note is the last column and the category the one before it, so an empty category shows
    // as two commas before the note; UNCATEGORIZED appears nowhere in the export.
    EXPECT_EQ(one.body.find("UNCATEGORIZED"), std::string::npos);
}

// The document's JSON is kept between requests and written again in parts;
// after every kind of change it is what writing the document whole gives.
TEST(Api, KeptDocumentMatchesTheDocumentAfterEveryChange) {
    LiveServer server;
    // Builds the document's JSON whole from the session under session_lock, without the kept JSON,
    // as the reference for each comparison.
    auto fresh = [&] {
        std::lock_guard<std::mutex> lock(server.state().session_lock);
        return session_to_json(server.state().session);
    };
    // Rows from two different files, so changes touch more than one file's kept JSON.
    const std::string row = first_row_id(server.session(), 1);
    const std::string other = first_row_id(server.session(), 2);
    // The steps cover each kind of change, including a refused update that still adds Garden, and
    // the unload of a file.
    const std::vector<std::pair<std::string, json>> steps = {
        {"/api/categories", {{"name", "Pets"}}},
        {"/api/rows/update", {{"row_id", row}, {"note", "n"}}},
        {"/api/rows/update", {{"row_id", other}, {"category", "Pets"}}},
        {"/api/rows/update", {{"row_id", "none::0"}, {"category", "Garden"}}},
        {"/api/rows/apply-category-rule", {{"row_id", row}, {"category", "Gifts"}}},
        {"/api/categories/save-rule", {{"name", "Coffee"}, {"patterns", {"coffee"}}}},
        {"/api/categories/editor/save", {{"name", "Tea"}, {"terms", {"tea"}}}},
        {"/api/categories/editor/delete", {{"name", "Tea"}}},
        {"/api/files/unload", {{"source_file", "card_2026_01.pdf"}}},
    };
    for (const auto& [path, body] : steps) {
        server.post_json(path, body);
        // The answer text must match, byte for byte, what writing the document whole gives.
        EXPECT_EQ(server.get("/api/session").body, fresh()) << path << " " << body;
    }
    // Uploading the unloaded statement back runs an upload job; the returned payload must show the
    // job completed.
    json uploaded = server.upload(json::array({testing::upload_item(
        "card_2026_01.pdf", testing::read_file(testing::source_dir() / "examples" / "statements" / "card_2026_01.pdf"))}));
    ASSERT_EQ(uploaded["status"], "completed");
    EXPECT_EQ(server.get("/api/session").body, fresh());
    // The job's session, the document right after its append, matches the document; both are
    // dumped so that key order and spacing don't count.
    EXPECT_EQ(uploaded["session"].dump(), json::parse(fresh()).dump());
    server.del("/api/session");
    // After clearing, the kept JSON must match the empty document as well.
    EXPECT_EQ(server.get("/api/session").body, fresh());
}

TEST(Api, AttachmentNamesAreQuotedSafely) {
    // Quote and backslash each get a backslash in front, and CR and LF are dropped: a"b\c\r\n.csv
    // becomes filename="a\"b\\c.csv".
    EXPECT_EQ(attachment_disposition("a.csv"), "attachment; filename=\"a.csv\"");
    EXPECT_EQ(attachment_disposition("a\"b\\c\r\n.csv"), "attachment; filename=\"a\\\"b\\\\c.csv\"");
    // Priorities are kept within 1..100: 0 rises to 1, 500 falls to 100 and 65 stays.
    EXPECT_EQ(clamp_priority(0), 1);
    EXPECT_EQ(clamp_priority(500), 100);
    EXPECT_EQ(clamp_priority(65), 65);
}

}  // namespace
}  // namespace tallowmere
