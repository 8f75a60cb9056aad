// Upload jobs: files sent as Base64, followed to completion over HTTP.
#include "review/upload_jobs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "adapters/ledger.h"
#include "review/session_json.h"
#include "review_test_support.h"

namespace tallowmere {
namespace {

using nlohmann::json;
using testing::LiveServer;
using testing::upload_item;
namespace fs = std::filesystem;

// Reads a sample statement from examples/statements in the source tree as raw bytes, so an upload
// carries a real PDF instead of text made up here.
std::string statement_bytes(const std::string& name) {
    return testing::read_file(testing::source_dir() / "examples" / "statements" / name);
}

// A small ledger as the console exports it.
std::string ledger_csv(const std::string& description, const std::string& category = "") {
    // The CSV exists only inside this TempDir, which is removed when the function returns, so its
    // text is read back before the return.
    testing::TempDir dir;
    CanonicalTransaction row;
    row.post_date = "2026-01-05";
    row.description = description;
    row.amount = -12.5;
    row.direction = "debit";
    // The row's own source_file differs from the upload's name; StatementsAndLedgersAreAppended
    // checks that the imported row keeps this value while its row_id is built from the uploaded
    // name.
    row.source_file = "elsewhere.pdf";
    row.parser_id = "someone";
    row.parser_version = "1.0";
    row.row_confidence = 0.9;
    row.review_flag = "no";
    // Empty unless a caller passes one; OverridesWinOverNewRows gives each ledger a category so it
    // can show that an override beats it.
    row.category = category;
    const std::string path = (dir / "ledger.csv").string();
    // One row is wrapped in a RowRange and written in csv form, the same writer the console export
    // goes through.
    write_transactions(RowRange(std::vector<CanonicalTransaction>{row}), path, "csv");
    return testing::read_file(path);
}

// Collects each entry's source_file from the session JSON's "files" array, in document order, so
// tests can check both the order of entries and the names files were stored under.
std::vector<std::string> file_names(const json& session) {
    std::vector<std::string> names;
    for (const json& file : session["files"]) names.push_back(file["source_file"].get<std::string>());
    return names;
}

// Keeps the bundled results whose source_file is among the given names, in bundled_results order
// rather than the order of the argument; an empty list gives a session with no files.
ReviewSession session_of(const std::vector<std::string>& statements) {
    std::vector<FileParseResultDetails> results;
    for (const FileParseResultDetails& r : testing::bundled_results()) {
        for (const std::string& s : statements) {
            if (r.diagnostics.source_file == s) results.push_back(r);
        }
    }
    // Loaded once and kept for every later call, because build_review_session is handed a pointer
    // to the rules.
    static const std::vector<CategoryRule> rules = load_category_rules(std::nullopt, std::nullopt);
    return build_review_session(std::move(results), &rules);
}

TEST(UploadJobs, ProgressRoundsHalfToEven) {
    struct Case {
        int64_t parsed, total, progress;
    };
    // Progress is parsed*100/total rounded half to even: 1/8 is 12.5 and gives 12, 3/8 is 37.5 and
    // gives 38, 5/8 is 62.5 and gives 62, 2/3 is 66.7 and gives 67. A total of zero gives 0
    // instead of dividing, and more parsed files than total stops at 100.
    const Case cases[] = {{0, 0, 0}, {1, 8, 12}, {3, 8, 38}, {2, 3, 67}, {5, 8, 62}, {8, 8, 100}, {9, 8, 100}};
    for (const Case& c : cases) {
        UploadJob job;
        job.parsed_files = c.parsed;
        job.total_files = c.total;
        EXPECT_EQ(job_progress(job), c.progress) << c.parsed << "/" << c.total;
    }
}

TEST(UploadJobs, PayloadMembersInOrder) {
    UploadJob job;
    job.job_id = "abc";
    job.warnings = {"w"};
    // Members come out in a fixed order, and an unset error or session is written as null rather
    // than left out.
    EXPECT_EQ(to_payload(job),
              R"({"job_id":"abc","status":"queued","total_files":0,"prepared_files":0,"parsed_files":0,)"
              R"("progress":0,"loaded_count":0,"warnings":["w"],"error":null,"session":null})");
    job.error = "boom";
    // The session text is added as it stands and spliced into the payload verbatim, so "{}" shows
    // up as the session member unchanged.
    job.session_json.emplace();
    job.session_json->add(std::string("{}"));
    // Only the tail from "error" onward is compared, since the members before it are the same as
    // in the first check.
    EXPECT_EQ(to_payload(job).substr(to_payload(job).find("\"error\"")), R"("error":"boom","session":{}})");
}

TEST(UploadJobs, IdsAreRandomVersion4Uuids) {
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        std::string id = new_job_id();
        // An id is 32 lower-case hex digits with no hyphens, so the version digit sits at index 12
        // and the variant digit at index 16.
        ASSERT_EQ(id.size(), 32u);
        EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
        EXPECT_EQ(id[12], '4');
        // The RFC 4122 variant makes the high bits of that digit 10, which leaves only 8, 9, a or
        // b.
        EXPECT_NE(std::string("89ab").find(id[16]), std::string::npos);
        seen.insert(id);
    }
    // Fifty ids with no repeat show that they are drawn fresh each time rather than counted or
    // fixed.
    EXPECT_EQ(seen.size(), 50u);
}

TEST(UploadJobs, StatementsAndLedgersAreAppended) {
    LiveServer server(session_of({"checking_2026_01.pdf"}));
    server.session();  // the kept JSON then holds the first entry
    // The ledger comes first: statements are parsed in a batch of their
    // own, yet the upload's order holds.
    json done = server.upload(json::array({upload_item("march.csv", ledger_csv("COFFEE SHOP")),
                                           upload_item("reports/may/card_2026_01.pdf", statement_bytes("card_2026_01.pdf"))}));
    // The job is followed over HTTP until it ends, so every count below is the final one.
    ASSERT_EQ(done["status"], "completed") << done.dump();
    EXPECT_EQ(done["total_files"], 2);
    EXPECT_EQ(done["prepared_files"], 2);
    EXPECT_EQ(done["parsed_files"], 2);
    EXPECT_EQ(done["progress"], 100);
    EXPECT_EQ(done["loaded_count"], 2);
    EXPECT_EQ(done["warnings"], json::array());
    EXPECT_EQ(done["error"], nullptr);
    // The entry that was already in the session stays first, then the upload's files follow in the
    // order sent; the folder part of reports/may/ is dropped from the stored name.
    EXPECT_EQ(file_names(done["session"]),
              (std::vector<std::string>{"checking_2026_01.pdf", "march.csv", "card_2026_01.pdf"}));
    // The finished job's session member is the same document that GET /api/session serves
    // afterwards.
    EXPECT_EQ(done["session"], server.session());
    // The entries' JSON, written as each file was read, is the document's.
    std::string fresh;
    write_session_json(fresh, server.state().session);
    EXPECT_EQ(server.get("/api/session").body, fresh);
    // Entry 1 is the ledger, loaded under the parser id "imported"; its row_id is the uploaded
    // name plus "::" and the row index.
    const json& imported = done["session"]["files"][1];
    EXPECT_EQ(imported["selected_parser_id"], "imported");
    EXPECT_EQ(imported["rows"][0]["row_id"], "march.csv::0");
    EXPECT_EQ(imported["rows"][0]["source_file"], "elsewhere.pdf");
    // The statement is stored in the upload directory under its base name, byte for byte as sent.
    EXPECT_TRUE(fs::exists(fs::path(server.upload_dir()) / "card_2026_01.pdf"));
    EXPECT_EQ(testing::read_file(fs::path(server.upload_dir()) / "card_2026_01.pdf"), statement_bytes("card_2026_01.pdf"));
}

TEST(UploadJobs, DuplicatesAreSkippedWithWarnings) {
    LiveServer server(session_of({"checking_2026_01.pdf"}));
    // The name differs from the session's entry only in letter case and is still skipped, so the
    // comparison ignores case; nothing is queued, which makes total_files 0 and progress 0.
    json in_session = server.upload(json::array({upload_item("CHECKING_2026_01.PDF", statement_bytes("checking_2026_01.pdf"))}));
    EXPECT_EQ(in_session["status"], "completed");
    EXPECT_EQ(in_session["warnings"], json::array({"Skipped duplicate already in session: CHECKING_2026_01.PDF"}));
    EXPECT_EQ(in_session["loaded_count"], 0);
    EXPECT_EQ(in_session["progress"], 0);
    EXPECT_EQ(in_session["total_files"], 0);

    // Within one upload the first of two names that differ only in case is kept and the later one
    // is skipped, so one file loads.
    json in_upload = server.upload(json::array({upload_item("a.csv", ledger_csv("ONE")), upload_item("A.CSV", ledger_csv("TWO"))}));
    EXPECT_EQ(in_upload["status"], "completed");
    EXPECT_EQ(in_upload["warnings"], json::array({"Skipped duplicate in this upload: A.CSV"}));
    EXPECT_EQ(in_upload["loaded_count"], 1);
}

TEST(UploadJobs, FailuresLeaveTheDocumentAsItWas) {
    struct Case {
        const char* name;
        json files;
        std::string error;
        std::vector<std::string> stored;  // files the job had stored before it failed
        std::vector<std::string> warnings;
    };
    // The Base64 text of a real statement gets a line break at offset 8, which the payload decoder
    // refuses.
    const std::string pdf = statement_bytes("card_2026_01.pdf");
    json bad_base64 = upload_item("x.pdf", pdf);
    bad_base64["content"] = bad_base64["content"].get<std::string>().insert(8, "\n");
    // The error named is the base name after any folder part is dropped, which is ".." for "a/.."
    // and empty for "dir/". Checks that fail in the middle of a run keep what came before: in the
    // first case a.csv is already stored and the duplicate warning is already given when notes.txt
    // is refused.
    const Case cases[] = {
        {"third_is_text",
         json::array({upload_item("a.csv", ledger_csv("A")), upload_item("checking_2026_01.pdf", "x"),
                      upload_item("notes.txt", "hello")}),
         "Only PDF, CSV, or XLSX files are supported: notes.txt",
         {"a.csv"},
         {"Skipped duplicate already in session: checking_2026_01.pdf"}},
        {"dot_only", json::array({upload_item(".pdf", pdf)}), "Only PDF, CSV, or XLSX files are supported: .pdf", {}, {}},
        {"final_dot", json::array({upload_item("statement.", pdf)}),
         "Only PDF, CSV, or XLSX files are supported: statement.", {}, {}},
        {"path_dot_dot", json::array({upload_item("a/..", pdf)}), "Only PDF, CSV, or XLSX files are supported: ..", {}, {}},
        {"empty_name", json::array({upload_item("dir/", pdf)}), "Only PDF, CSV, or XLSX files are supported: ", {}, {}},
        {"line_break_in_base64", json::array({bad_base64}), "Invalid file payload for x.pdf", {}, {}},
        {"csv_not_utf8", json::array({upload_item("bad.csv", "statement_start\xff\n")}), "'utf-8' codec can't decode",
         {"bad.csv"}, {}},
        {"workbook_not_zip", json::array({upload_item("bad.xlsx", "not a zip")}), "", {"bad.xlsx"}, {}},
        {"embedded_null", json::array({upload_item(std::string("a\0b.pdf", 7), pdf)}), "embedded null byte", {}, {}},
    };
    // One server serves every case, so each failure must leave the session exactly as it was for
    // the next case to start from the same document.
    LiveServer server(session_of({"checking_2026_01.pdf"}));
    const json before = server.session();
    for (const Case& c : cases) {
        json done = server.upload(c.files);
        EXPECT_EQ(done["status"], "failed") << c.name;
        // A null error becomes "", which the next check rejects; the workbook case expects "", and
        // find("") matches any message, so there only a non-empty error is required.
        const std::string error = done["error"].is_string() ? done["error"].get<std::string>() : "";
        EXPECT_NE(error, "") << c.name;
        EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
        EXPECT_EQ(done["session"], nullptr) << c.name;
        EXPECT_EQ(done["loaded_count"], 0) << c.name;
        EXPECT_EQ(done["warnings"], json(c.warnings)) << c.name;
        for (const std::string& name : c.stored) {
            EXPECT_TRUE(fs::exists(fs::path(server.upload_dir()) / name)) << c.name << " " << name;
        }
        EXPECT_EQ(server.session(), before) << c.name;
        // The upload directory is emptied after each case, so a file one case stored cannot
        // satisfy the next case's stored check.
        for (const auto& entry : fs::directory_iterator(server.upload_dir())) fs::remove(entry.path());
    }
}

TEST(UploadJobs, StoredNamesAreNumberedAndNeverFollowLinks) {
    LiveServer server(session_of({"card_2026_01.pdf"}));
    const std::string pdf = statement_bytes("card_2026_01.pdf");
    // Unloaded, then uploaded again: stored beside the first copy.
    testing::write_file(fs::path(server.upload_dir()) / "card_2026_01.pdf", "earlier upload");
    // Unloading removes the session entry, so the next upload is not skipped as a duplicate and
    // only the name on disk clashes.
    server.post_json("/api/files/unload", {{"source_file", "card_2026_01.pdf"}});
    json again = server.upload(json::array({upload_item("card_2026_01.pdf", pdf)}));
    ASSERT_EQ(again["status"], "completed") << again.dump();
    // The taken name gets _1 before the extension, and the row ids and source_file of the new
    // entry follow the stored name, not the uploaded one.
    EXPECT_EQ(file_names(again["session"]), std::vector<std::string>{"card_2026_01_1.pdf"});
    const json& rows = again["session"]["files"][0]["rows"];
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0]["row_id"], "card_2026_01_1.pdf::0");
    EXPECT_EQ(rows[0]["source_file"], "card_2026_01_1.pdf");

    // A stored Report.PDF: the next one is Report_1.pdf, the extension lower-cased.
    testing::write_file(fs::path(server.upload_dir()) / "Report.PDF", "taken");
    testing::TempDir outside;
    const fs::path target = outside / "target.pdf";
    testing::write_file(target, "must stay");
    // A symbolic link already holds the Report_1.pdf name and points at a file outside the upload
    // directory.
    fs::create_symlink(target, fs::path(server.upload_dir()) / "Report_1.pdf");
    json report = server.upload(json::array({upload_item("Report.PDF", pdf)}));
    ASSERT_EQ(report["status"], "completed") << report.dump();
    std::vector<std::string> names = file_names(report["session"]);
    // The link counts as a taken name, so numbering moves on to _2 and the linked file is not
    // written through, which the next check confirms.
    EXPECT_EQ(names.back(), "Report_2.pdf");
    EXPECT_EQ(testing::read_file(target), "must stay");
}

TEST(UploadJobs, UnreadableStatementsLoadAsUnmatchedEntries) {
    LiveServer server(session_of({}));
    // The bytes begin like a PDF but are not one; the job still completes, and the file loads as
    // an entry with no match and no rows instead of failing the upload.
    json done = server.upload(json::array({upload_item("broken.pdf", "%PDF-1.4 this is not a PDF")}));
    ASSERT_EQ(done["status"], "completed") << done.dump();
    const json& entry = done["session"]["files"][0];
    EXPECT_EQ(entry["source_file"], "broken.pdf");
    EXPECT_EQ(entry["matched"], false);
    EXPECT_EQ(entry["rows"], json::array());
}

TEST(UploadJobs, ZipBombWorkbookFailsTheJobAndTheServerGoesOn) {
    testing::TempDir dir;
    const fs::path bomb = dir / "bomb.xlsx";
    // A well-formed workbook whose one sheet inflates to 520 MiB of blanks.
    testing::CommandResult made = testing::run_python(
        "import zipfile\n"
        "main = 'http://schemas.openxmlformats.org/spreadsheetml/2006/main'\n"
        "rel = 'http://schemas.openxmlformats.org/officeDocument/2006/relationships'\n"
        "with zipfile.ZipFile('" + bomb.string() + "', 'w', zipfile.ZIP_DEFLATED) as z:\n"
        "    z.writestr('[Content_Types].xml', '<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>')\n"
        "    z.writestr('_rels/.rels', '<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">'\n"
        "               '<Relationship Id=\"rId1\" Type=\"' + rel + '/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>')\n"
        "    z.writestr('xl/workbook.xml', '<workbook xmlns=\"' + main + '\" xmlns:r=\"' + rel + '\"><sheets>'\n"
        "               '<sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>')\n"
        "    z.writestr('xl/_rels/workbook.xml.rels', '<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">'\n"
        "               '<Relationship Id=\"rId1\" Type=\"' + rel + '/worksheet\" Target=\"worksheets/sheet1.xml\"/></Relationships>')\n"
        "    with z.open('xl/worksheets/sheet1.xml', 'w', force_zip64=True) as f:\n"
        "        f.write(('<worksheet xmlns=\"' + main + '\"><sheetData>').encode())\n"
        "        block = b' ' * (1 << 20)\n"
        "        for _ in range(520):\n"
        "            f.write(block)\n"
        "        f.write(b'</sheetData></worksheet>')\n");
    // The workbook is made by a Python script; if it failed there is no file to upload, so the
    // test stops here.
    ASSERT_EQ(made.exit_code, 0) << made.err;
    LiveServer server(session_of({"checking_2026_01.pdf"}));
    const json before = server.session();
    // The zip itself is small, since the sheet is all blanks; only inflating it reaches the 520
    // MiB.
    json done = server.upload(json::array({upload_item("bomb.xlsx", testing::read_file(bomb))}));
    EXPECT_EQ(done["status"], "failed");
    // The failure names a limit, and the session is left untouched.
    EXPECT_NE(done["error"].get<std::string>().find("limit"), std::string::npos) << done["error"];
    EXPECT_EQ(server.session(), before);
    // The server still answers after the failed job.
    EXPECT_EQ(server.get("/api/session").status, 200);
}

TEST(UploadJobs, OverridesWinOverNewRows) {
    LiveServer server(session_of({}));
    // The description has two inner blanks; the second upload's "COFFEE SHOP" differs in case and
    // spacing yet receives the same override.
    json first = server.upload(json::array({upload_item("one.csv", ledger_csv("Coffee  Shop", "Food & Dining"))}));
    ASSERT_EQ(first["status"], "completed");
    std::string fresh;
    write_session_json(fresh, server.state().session);
    EXPECT_EQ(server.get("/api/session").body, fresh);
    const std::string row = first["session"]["files"][0]["rows"][0]["row_id"].get<std::string>();
    // Applying a category rule to this row's description sets "Treats" as its override.
    server.post_json("/api/rows/apply-category-rule", {{"row_id", row}, {"category", "Treats"}});
    // A hand edit on the overridden description lasts until the next upload.
    server.post_json("/api/rows/update", {{"row_id", row}, {"category", "Other"}});
    json second = server.upload(json::array({upload_item("two.csv", ledger_csv("COFFEE SHOP", "Shopping"))}));
    ASSERT_EQ(second["status"], "completed");
    // After the second upload the first row's hand edit of "Other" is gone and the override's
    // "Treats" is back, and the new row gets "Treats" even though its ledger says "Shopping".
    EXPECT_EQ(second["session"]["files"][0]["rows"][0]["category"], "Treats");
    EXPECT_EQ(second["session"]["files"][1]["rows"][0]["category"], "Treats");
}

TEST(UploadJobs, PollingAnUnknownJobIs404) {
    LiveServer server(session_of({}));
    // The id has the shape of a real job id, so the 404 comes from the job lookup and not from a
    // malformed path.
    auto reply = server.get("/api/upload/jobs/0123456789abcdef0123456789abcdef");
    EXPECT_EQ(reply.status, 404);
    EXPECT_EQ(reply.json(), json({{"detail", "Upload job not found."}}));
}

}  // namespace
}  // namespace tallowmere
