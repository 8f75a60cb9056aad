// The hostile-file table: each case a file that tries to exhaust memory, time
// or the stack of the reader that takes it, read by the real program in a
// child held to 5 s of CPU time and 256 MB of address space, and the outcome
// it must give: a clear refusal that names the file (and the limit, where one
// was needed), or a finished run. Large files are made at run time by
// make_hostile_files.py, in a temporary directory, once per test.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "base/base64.h"
#include "review_test_support.h"
#include "test_support.h"

namespace tallowmere {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::CommandResult;
using testing::TempDir;
using testing::write_file;

// A plug-in that matches every statement and gives three rows.
const char* const PLUGIN =
    "def detect(full_text):\n    return 1.0\n\n\n"
    "def parse(full_text, source_file):\n"
    "    return {'transactions': [\n"
    "        {'post_date': '2026-03-02', 'description': 'Coffee', 'amount': -4.5},\n"
    "        {'post_date': '2026-03-03', 'description': 'Tea', 'amount': -3},\n"
    "        {'post_date': '2026-03-04', 'description': 'Cake slice', 'amount': -2.25}]}\n";

// A sandbox with the registry, the golden one-page statement and the hostile
// files that the cases name.
class HostileDir {
public:
    explicit HostileDir(const std::vector<std::string>& files) {
        write_file(m_dir / "registry/hostile/manifest.yaml",
                   "parser_id: hostile\nversion: \"1\"\nconfidence_threshold: 0.5\n");
        write_file(m_dir / "registry/hostile/parser.py", PLUGIN);
        fs::copy_file(testing::source_dir() / "tests/fixtures/statements/tiny_2026_03.pdf", m_dir / "statement.pdf");
        fs::create_directories(m_dir / "files");
        std::vector<std::string> argv = {"/usr/bin/python3",
                                         (testing::source_dir() / "tests/make_hostile_files.py").string(),
                                         (m_dir / "files").string()};
        argv.insert(argv.end(), files.begin(), files.end());
        CommandResult made = testing::run_command(argv);
        EXPECT_EQ(made.exit_code, 0) << made.err;
    }
    const fs::path& path() const { return m_dir.path(); }
    fs::path file(const std::string& name) const { return m_dir / "files" / name; }

    // The program on `args` under the limits, in the sandbox.
    CommandResult run(std::vector<std::string> args) const {
        args.insert(args.begin(), {"/usr/bin/env", "HOME=" + path().string(), testing::tallowmere_binary()});
        return testing::run_command(args, "", path(), testing::apply_hostile_input_limits);
    }

private:
    TempDir m_dir;
};

struct Case {
    std::string file;      // made by make_hostile_files.py
    int exit_code;
    // Texts the output must hold; {F} stands for the file's path, {N} for its name.
    std::vector<std::string> expected;
};

std::string with_path(std::string text, const std::string& path) {
    for (size_t at; (at = text.find("{F}")) != std::string::npos;) text.replace(at, 3, path);
    for (size_t at; (at = text.find("{N}")) != std::string::npos;) text.replace(at, 3, fs::path(path).filename());
    return text;
}

// Runs every case, the command made by `args` from the file's path; a
// summary line per case goes to the log.
void run_table(const std::vector<Case>& cases, const std::function<std::vector<std::string>(const std::string&)>& args) {
    std::vector<std::string> names;
    for (const Case& c : cases) names.push_back(c.file);
    HostileDir dir(names);
    for (const Case& c : cases) {
        const std::string path = dir.file(c.file).string();
        CommandResult run = dir.run(args(path));
        const std::string output = run.out + run.err;
        EXPECT_EQ(run.exit_code, c.exit_code) << c.file << "\n" << output.substr(0, 2000);
        for (const std::string& text : c.expected)
            EXPECT_NE(output.find(with_path(text, path)), std::string::npos) << c.file << "\n" << output.substr(0, 2000);
        EXPECT_EQ(output.find("bad_alloc"), std::string::npos) << c.file;
        std::printf("[ hostile  ] %-32s exit %d\n", c.file.c_str(), run.exit_code);
    }
}

// Answer sheets, through `verify-statement`: a sheet refused for a limit is
// a setup error (status 2, the report's error form), as a sheet that is no
// regular file; a sheet that is not a workbook at all ends the command
// (status 1); a sheet that can be read is compared.
TEST(HostileFiles, AnswerSheets) {
    const std::string refused = "Cannot read workbook '{F}': ";
    const std::string bomb = refused + "part xl/worksheets/sheet1.xml inflates beyond the limit of 536870912 bytes";
    const std::vector<Case> cases = {
        {"zip_ratio.xlsx", 2, {bomb}},
        {"zip_claims_small.xlsx", 2, {bomb}},
        {"zip_claims_huge.xlsx", 2, {bomb}},
        {"zip_nested.xlsx", 1, {refused + "broken XML in xl/worksheets/sheet1.xml at byte 0: text outside the root element"}},
        {"million_rows.xlsx", 2, {"Answer sheet holds more than 100000 rows, the limit for one statement: {F}"}},
        {"cell_100mb.xlsx", 2,
         {refused + "a tag or text in xl/worksheets/sheet1.xml at byte 305 is longer than the limit of 16777216 bytes"}},
        {"shared_strings_bomb.xlsx", 2, {refused + "part xl/sharedStrings.xml holds more than 8000000 strings"}},
        {"shared_string_text_bomb.xlsx", 2,
         {refused + "the strings of part xl/sharedStrings.xml hold more than the limit of 67108864 bytes"}},
        {"style_bomb.xlsx", 2, {refused + "part xl/styles.xml holds more than 262144 cell formats"}},
        {"number_format_bomb.xlsx", 2, {refused + "part xl/styles.xml holds more than 262144 number formats"}},
        // Entities are never expanded: the tree reader leaves an unknown one
        // as it stands, the streaming reader refuses the declaration.
        {"entity_expansion.xlsx", 1, {"Expected rows : 0"}},
        {"entity_expansion_strings.xlsx", 1,
         {refused + "broken XML in xl/sharedStrings.xml at byte 21: document type declarations are not allowed"}},
        // A million levels of elements: read without recursion.
        {"deep_sheet.xlsx", 1, {"Expected rows : 1"}},
        {"deep_workbook.xlsx", 2,
         {refused + "part xl/workbook.xml inflates beyond the limit of 4194304 bytes for a part of its kind"}},
        {"deep_workbook_small.xlsx", 1, {"Expected rows : 0"}},
        {"field_100mb.csv", 2, {"Refusing to read {F}: larger than the limit of 16777216 bytes"}},
        {"nul_bytes.csv", 1, {"Expected rows : 1"}},
        {"mixed_line_ends.csv", 0, {"Matched       : \x1b[92m3\x1b[0m"}},
    };
    run_table(cases, [](const std::string& path) {
        return std::vector<std::string>{"verify-statement", "statement.pdf", path, "--registry", "registry"};
    });
}

// Statements, through `parse`: every hostile PDF finishes the run, as a
// file that no parser matched or as a matched one.
TEST(HostileFiles, Statements) {
    const std::string unmatched = "[1/1] Parsing {N}...  \u2717 unmatched\n";
    const std::string matched = "[1/1] Parsing {N}...  \u2713 hostile\n";
    const std::vector<Case> cases = {
        {"truncated.pdf", 0, {unmatched}},
        {"encrypted.pdf", 0, {unmatched}},
        // The loop is cut: the page the tree holds besides itself is read.
        {"page_tree_loop.pdf", 0, {matched}},
        {"inflate_bomb.pdf", 0, {matched}},
        {"pages_5000.pdf", 0, {matched}},
    };
    run_table(cases, [](const std::string& path) {
        return std::vector<std::string>{"parse", path, "--registry", "registry", "-o", "out.csv"};
    });
}

// Rule files, through the category registry of `review`: a file that cannot
// be read ends the command before it serves (status 1), naming the file.
TEST(HostileFiles, RuleFiles) {
    const std::string deeper = "collections nested deeper than the limit of 499 levels";
    const std::vector<Case> cases = {
        {"rules_alias/alias_bomb.yaml",
         1,
         {"Invalid YAML in {F} at line ",
          "aliases expand the document beyond the limit of 16777216 nodes and scalar bytes"}},
        {"rules_flow/deep_flow.yaml", 1, {"Invalid YAML in {F} at line 2", deeper}},
        {"rules_block/deep_block.yaml", 1, {"Invalid YAML in {F} at line ", deeper}},
        {"rules_large/large.yaml", 1, {"Category rule file is larger than 1 MiB (1048576 bytes): {F}"}},
    };
    run_table(cases, [](const std::string& path) {
        return std::vector<std::string>{"review", "--no-open", "--registry", "registry", "--user-registry", "user",
                                        "--categories", fs::path(path).parent_path().string()};
    });
}

// Uploads, through the review console's API: contents that are not strict
// Base64 and names that try to leave the upload directory. The console runs
// under the limits; each upload's job ends as the case says, nothing lands
// outside the upload directory, and the console stops cleanly afterwards.
TEST(HostileFiles, Uploads) {
    const std::string ledger =
        "statement_start,statement_end,account_type,source_file,parser_id,parser_version,post_date,description,"
        "amount,balance,currency,category,note,row_confidence,review_flag,external_id,raw_line,file_confidence\r\n"
        ",,checking,x.pdf,p,1,2026-03-02,Coffee,-4.5,,,,,1.0,no,,,1.0\r\n";
    const std::string good = base64_encode(ledger);
    struct Upload {
        std::string name;
        std::string content;    // the Base64 text as sent
        std::string outcome;    // "completed" or the job's error
        std::string loaded_as;  // the stored name, for a completed job
    };
    auto invalid = [](const std::string& name) { return "Invalid file payload for " + name; };
    const std::vector<Upload> uploads = {
        {"space.csv", good.substr(0, 8) + " " + good.substr(8), invalid("space.csv"), ""},
        {"newline.csv", good.substr(0, 76) + "\n" + good.substr(76), invalid("newline.csv"), ""},
        {"unpadded.csv", "QQ", invalid("unpadded.csv"), ""},
        {"padding_inside.csv", "QQ==QQ==", invalid("padding_inside.csv"), ""},
        {"url_alphabet.csv", "-_8=", invalid("url_alphabet.csv"), ""},
        {"three_pads.csv", "Q===", invalid("three_pads.csv"), ""},
        {"../../escaped.csv", good, "completed", "escaped.csv"},
        {"/etc/absolute.csv", good, "completed", "absolute.csv"},
        {"..\\..\\backslashes.csv", good, "completed", "..\\..\\backslashes.csv"},
        {"..", good, "Only PDF, CSV, or XLSX files are supported: ..", ""},
        {"dir/..", good, "Only PDF, CSV, or XLSX files are supported: ..", ""},
        {std::string("nul\0.csv", 8), good, "embedded null byte", ""},
    };
    HostileDir dir({});
    testing::ReviewProcess review({"--no-open", "--registry", (dir.path() / "registry").string()}, {},
                                  testing::apply_hostile_input_limits);
    ASSERT_TRUE(review.wait_started()) << review.err();
    httplib::Client client("127.0.0.1", review.port());
    for (const Upload& u : uploads) {
        json body = {{"files", json::array({{{"name", u.name}, {"content", u.content}}})}};
        auto started = client.Post("/api/upload", body.dump(), "application/json");
        ASSERT_TRUE(started && started->status == 200) << u.name;
        const std::string job = json::parse(started->body)["job_id"];
        json payload;
        for (int i = 0; i < 6000; ++i) {
            payload = json::parse(client.Get("/api/upload/jobs/" + job)->body);
            if (payload["status"] == "completed" || payload["status"] == "failed") break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (u.outcome == "completed") {
            EXPECT_EQ(payload["status"], "completed") << u.name << payload["error"];
            EXPECT_EQ(payload["session"]["files"].back()["source_file"], u.loaded_as) << u.name;
        } else {
            EXPECT_EQ(payload["status"], "failed") << u.name;
            EXPECT_EQ(payload["error"], u.outcome) << u.name;
        }
        std::printf("[ hostile  ] upload %-25s %s\n", json(u.name).dump().c_str(), payload["status"].dump().c_str());
    }
    // Names that are not UTF-8 never reach a job: the body is refused.
    for (const std::string& name : {std::string("caf\xe9.csv"), std::string("\xff\xfe.csv")}) {
        const std::string body = "{\"files\": [{\"name\": \"" + name + "\", \"content\": \"" + good + "\"}]}";
        auto refused = client.Post("/api/upload", body, "application/json");
        ASSERT_TRUE(refused) << name;
        EXPECT_EQ(refused->status, 422) << name << refused->body;
    }
    const std::vector<fs::path> upload_dirs = review.upload_dirs();
    ASSERT_EQ(upload_dirs.size(), 1u);
    std::vector<std::string> stored;
    for (const auto& entry : fs::directory_iterator(upload_dirs[0])) stored.push_back(entry.path().filename().string());
    std::sort(stored.begin(), stored.end());
    EXPECT_EQ(stored, (std::vector<std::string>{"..\\..\\backslashes.csv", "absolute.csv", "escaped.csv"}));
    EXPECT_EQ(review.stop(SIGINT), 0) << review.err();
    EXPECT_TRUE(review.upload_dirs().empty());
    EXPECT_NE(review.out().find("\nReview app stopped.\n"), std::string::npos);
}

}  // namespace
}  // namespace tallowmere
