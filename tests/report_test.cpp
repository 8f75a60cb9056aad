/*
 * Tests the parse report from its counts to its outputs. generate_report builds a ParseReport from
 * the file counts the caller gives, the unmatched list, the exported rows and the per-file
 * diagnostics, and format_timestamp supplies its time. write_report_json and print_report_summary
 * then render the report. Small builders make rows and diagnostics that set only the fields a test
 * looks at. The JSON file is compared byte for byte with Python's json.dumps of a hand-written
 * copy. Failed writes must raise Error with Python-style errno messages and leave the directory as
 * it was.
 */
#include "core/report.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <limits>
#include <sstream>

#include <sys/wait.h>
#include <unistd.h>

#include "base/error.h"
#include "base/json_writer.h"
#include "base/pyregex.h"
#include "test_support.h"

namespace tallowmere {
namespace {

using testing::TempDir;

// Only parser_id and review_flag feed the counts; every other field keeps its default.
CanonicalTransaction row_of(std::string parser_id, std::string flag) {
    CanonicalTransaction row;
    row.parser_id = std::move(parser_id);
    row.review_flag = std::move(flag);
    return row;
}

// Diagnostics for a file no parser claimed: matched keeps its default, which the JSON test expects
// to print as false, and the error is absent unless one is given.
FileParseDiagnostics unmatched(std::string name, std::vector<std::string> warnings,
                               std::optional<std::string> error = std::nullopt) {
    FileParseDiagnostics d;
    d.source_file = std::move(name);
    d.warning_messages = std::move(warnings);
    d.error_message = std::move(error);
    return d;
}

// A matched file with nothing else set; the summary leaves such files out of its Diagnostics
// lines.
FileParseDiagnostics matched(std::string name) {
    FileParseDiagnostics d;
    d.source_file = std::move(name);
    d.matched = true;
    return d;
}

// Sorted file names of one directory level, so a test can assert that a write left nothing beside
// the report, whatever order the directory lists entries in.
std::vector<std::string> names_in(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(Report, GenerateCountsRowsAndKeepsCallerCounts) {
    // The flags are yes, no, Yes, yes, yes, and only the exact lowercase yes counts, so three rows
    // are flagged. The expected usage list starts with b_bank, the parser of the first row, so it
    // is not alphabetical.
    std::vector<CanonicalTransaction> rows = {row_of("b_bank", "yes"), row_of("a_bank", "no"), row_of("b_bank", "Yes"),
                                              row_of("fb", "yes"), row_of("a_bank", "yes")};
    std::vector<FileParseDiagnostics> diagnostics = {matched("x.pdf"), unmatched("y.pdf", {"w"})};
    // Seven inputs with five matched are taken as given, although only one diagnostic is matched;
    // unmatched_files is instead the length of the two-name list.
    ParseReport report = generate_report(7, 5, {"y.pdf", "z.pdf"}, rows, diagnostics);
    EXPECT_EQ(report.total_input_files, 7);
    EXPECT_EQ(report.matched_files, 5);  // as given, not recounted
    EXPECT_EQ(report.unmatched_files, 2);
    EXPECT_EQ(report.total_rows_exported, 5);
    EXPECT_EQ(report.rows_flagged_for_review, 3);  // "Yes" is not "yes"
    EXPECT_EQ(report.parser_usage_counts,
              (std::vector<std::pair<std::string, int64_t>>{{"b_bank", 2}, {"a_bank", 2}, {"fb", 1}}));
    EXPECT_EQ(report.unmatched_file_list, (std::vector<std::string>{"y.pdf", "z.pdf"}));
    EXPECT_EQ(report.file_diagnostics, diagnostics);
    // Local ISO form to the second, optionally followed by exactly six fraction digits; a zero
    // fraction is left out rather than written as six zeros.
    EXPECT_TRUE(PyRegex::compile(R"(\A\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{6})?\Z)", false).search(report.timestamp))
        << report.timestamp;
    EXPECT_FALSE(report.timestamp.ends_with(".000000"));
    // With the diagnostics argument left out, the diagnostics list is empty.
    EXPECT_TRUE(generate_report(0, 0, {}, {}).file_diagnostics.empty());
}

// A run keeps each file's rows in its own vector, files without rows included.
TEST(Report, RowsPerFileCountAsOneSequence) {
    // Empty vectors come first, in the middle and last, so the range must skip empties at its
    // start, between rows and at its end.
    std::vector<std::vector<CanonicalTransaction>> per_file = {
        {}, {row_of("b_bank", "yes")}, {}, {}, {row_of("a_bank", "no"), row_of("b_bank", "yes")}, {}};
    const RowRange rows(per_file);
    // size counts rows (3), not files (6).
    EXPECT_EQ(rows.size(), 3u);
    std::vector<std::string> ids;
    for (const CanonicalTransaction& row : rows) ids.push_back(row.parser_id);
    EXPECT_EQ(ids, (std::vector<std::string>{"b_bank", "a_bank", "b_bank"}));
    // generate_report accepts the range the way it accepts a plain vector: three rows, two flagged
    // yes, b_bank counted twice.
    ParseReport report = generate_report(6, 2, {}, rows);
    EXPECT_EQ(report.total_rows_exported, 3);
    EXPECT_EQ(report.rows_flagged_for_review, 2);
    EXPECT_EQ(report.parser_usage_counts, (std::vector<std::pair<std::string, int64_t>>{{"b_bank", 2}, {"a_bank", 1}}));
    // With only empty files the range is empty, and its begin already equals its end.
    std::vector<std::vector<CanonicalTransaction>> no_rows = {{}, {}};
    const RowRange none(no_rows);
    EXPECT_TRUE(none.empty());
    EXPECT_TRUE(none.begin() == none.end());
}

TEST(Report, TimestampIsLocalWithMicrosecondsOnlyWhenNonZero) {
    // A civil time is built field by field and turned into a time point with mktime, so it is read
    // in the machine's own zone, matching the local time that format_timestamp writes.
    std::tm local{};
    local.tm_year = 2026 - 1900;
    // tm_mon counts from zero, so 11 is the twelfth month; tm_year counts from 1900.
    local.tm_mon = 11;
    local.tm_mday = 16;
    local.tm_hour = 10;
    local.tm_min = 31;
    local.tm_sec = 3;
    // A negative tm_isdst lets mktime decide whether daylight saving applies, so the hour comes
    // back unchanged in any zone.
    local.tm_isdst = -1;
    auto second = std::chrono::system_clock::from_time_t(std::mktime(&local));
    // Fractions are always six zero-padded digits, so 1 microsecond prints as .000001; only a zero
    // fraction drops the dot as well.
    const std::vector<std::pair<int, std::string>> cases = {
        {0, "2026-12-16T10:31:03"},
        {123456, "2026-12-16T10:31:03.123456"},
        {1, "2026-12-16T10:31:03.000001"},
        {999999, "2026-12-16T10:31:03.999999"},
    };
    for (const auto& [micros, expected] : cases)
        EXPECT_EQ(format_timestamp(second + std::chrono::microseconds(micros)), expected);
}

// The file's bytes against Python's json.dumps(indent=2, ensure_ascii=True) of
// the same document written out by hand.
TEST(Report, JsonFileMatchesPython) {
    // Three rows with one flagged give usage b_bank 2 then a_bank 1, the order the Python document
    // writes.
    std::vector<CanonicalTransaction> rows = {row_of("b_bank", "yes"), row_of("a_bank", "no"), row_of("b_bank", "no")};
    FileParseDiagnostics good = matched("jan.pdf");
    good.selected_parser_id = "b_bank";
    good.selected_score = 0.95;
    good.selected_threshold = 0.8;
    good.row_count = 2;
    // Each candidate is parser id, score, threshold and whether it was selected; 1e-05 checks that
    // small floats take Python's exponent form.
    good.parser_candidates = {{"b_bank", 0.95, 0.8, true}, {"a_bank", 1e-05, 0.5, false}};
    FileParseDiagnostics broken = unmatched("caf\u00e9.pdf", {"Failed to extract PDF text."},
                                            "Cannot open PDF: caf\u00e9.pdf is not a PDF file");
    // One string holds every case the escaper must match: quote and backslash, tab, the control
    // bytes, an unescaped slash, and a character beyond the Basic Multilingual Plane that Python
    // writes as a surrogate pair.
    FileParseDiagnostics odd = unmatched("feb.pdf", {"quote \" back \\ tab \t del \x7f bell \x07 / \U0001F4B0"});
    // NaN and infinities have no JSON form; Python writes them bare as NaN and -Infinity, so the
    // writer must do the same. 1.5e16 checks the switch to exponent notation for large values.
    odd.selected_score = std::numeric_limits<double>::quiet_NaN();
    odd.selected_threshold = 1.5e16;
    odd.parser_candidates = {{"x", std::numeric_limits<double>::quiet_NaN(), 1.5e16, false},
                             {"y", -std::numeric_limits<double>::infinity(), 12.0, false}};
    ParseReport report = generate_report(3, 1, {"caf\u00e9.pdf", "feb.pdf"}, rows, {good, broken, odd});
    // The time is pinned so that the bytes can be compared.
    report.timestamp = "2026-12-16T10:31:03.123456";

    TempDir dir;
    // Neither out nor nested exists yet, so the write has to create both.
    const auto target = dir / "out" / "nested" / "ledger_report.json";
    write_report_json(report, target.string());

    // Python prints the same document with indent 2 and ASCII escaping; its keys follow the order
    // the writer uses, because dicts keep insertion order.
    auto py = testing::run_python(R"PY(
import json, sys
nan = float('nan')
doc = {
    "timestamp": "2026-12-16T10:31:03.123456",
    "total_input_files": 3,
    "matched_files": 1,
    "unmatched_files": 2,
    "total_rows_exported": 3,
    "rows_flagged_for_review": 1,
    "parser_usage_counts": {"b_bank": 2, "a_bank": 1},
    "unmatched_file_list": ["caf\u00e9.pdf", "feb.pdf"],
    "file_diagnostics": [
        {"source_file": "jan.pdf", "matched": True, "selected_parser_id": "b_bank", "selected_score": 0.95,
         "selected_threshold": 0.8, "row_count": 2,
         "parser_candidates": [
             {"parser_id": "b_bank", "score": 0.95, "threshold": 0.8, "selected": True},
             {"parser_id": "a_bank", "score": 1e-05, "threshold": 0.5, "selected": False}],
         "warning_messages": [], "error_message": None},
        {"source_file": "caf\u00e9.pdf", "matched": False, "selected_parser_id": None, "selected_score": None,
         "selected_threshold": None, "row_count": 0, "parser_candidates": [],
         "warning_messages": ["Failed to extract PDF text."],
         "error_message": "Cannot open PDF: caf\u00e9.pdf is not a PDF file"},
        {"source_file": "feb.pdf", "matched": False, "selected_parser_id": None, "selected_score": nan,
         "selected_threshold": 1.5e16, "row_count": 0,
         "parser_candidates": [
             {"parser_id": "x", "score": nan, "threshold": 1.5e16, "selected": False},
             {"parser_id": "y", "score": float('-inf'), "threshold": 12.0, "selected": False}],
         "warning_messages": ["quote \" back \\ tab \t del \x7f bell \x07 / \U0001F4B0"], "error_message": None},
    ],
}
sys.stdout.write(json.dumps(doc, indent=2, ensure_ascii=True))
)PY");
    ASSERT_EQ(py.exit_code, 0) << py.err;
    // The comparison is byte for byte and includes the absence of a trailing newline, since
    // json.dumps adds none.
    EXPECT_EQ(testing::read_file(target), py.out);
    EXPECT_NE(py.out.find("caf\\u00e9.pdf"), std::string::npos);
    // After the write only the report remains in its directory.
    EXPECT_EQ(names_in(target.parent_path()), (std::vector<std::string>{"ledger_report.json"}));

    // Writing again replaces the file whole.
    ParseReport empty = generate_report(0, 0, {}, {});
    empty.timestamp = "2026-12-16T10:31:03";
    write_report_json(empty, target.string());
    // The shorter document leaves no bytes of the longer one behind. Empty maps and lists print as
    // {} and [] on one line.
    EXPECT_EQ(testing::read_file(target),
              "{\n  \"timestamp\": \"2026-12-16T10:31:03\",\n  \"total_input_files\": 0,\n  \"matched_files\": 0,\n"
              "  \"unmatched_files\": 0,\n  \"total_rows_exported\": 0,\n  \"rows_flagged_for_review\": 0,\n"
              "  \"parser_usage_counts\": {},\n  \"unmatched_file_list\": [],\n  \"file_diagnostics\": []\n}");
    EXPECT_EQ(names_in(target.parent_path()), (std::vector<std::string>{"ledger_report.json"}));
}

TEST(Report, WriteFailuresNameThePathAndLeaveNoFile) {
    TempDir dir;
    // A regular file sits where a directory is needed, and a directory sits where the report
    // should go; each holds something that must survive.
    testing::write_file(dir / "blocker", "a file, not a directory");
    std::filesystem::create_directory(dir / "taken");
    testing::write_file(dir / "taken" / "keep.txt", "x");
    const std::string blocker = (dir / "blocker").string();
    // Messages take Python's OSError form: errno, text, then the quoted path that failed. In the
    // first two cases that path is the blocking parent, not the report path.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {blocker + "/sub/r.json", "[Errno 20] Not a directory: '" + blocker + "/sub'"},
        {blocker + "/r.json", "[Errno 17] File exists: '" + blocker + "'"},
        {(dir / "taken").string(), "[Errno 21] Is a directory: '" + (dir / "taken").string() + "'"},
    };
    ParseReport report = generate_report(1, 1, {}, {});
    for (const auto& [target, message] : cases) {
        try {
            write_report_json(report, target);
            // Reached only if the write returned without throwing.
            ADD_FAILURE() << "no error for " << target;
        } catch (const Error& e) {
            EXPECT_EQ(std::string(e.what()), message);
        }
    }
    // No partial file or directory appears, and the existing directory keeps only its own file.
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"blocker", "taken"}));
    EXPECT_EQ(names_in(dir / "taken"), (std::vector<std::string>{"keep.txt"}));
}

// The report is written where a link points, keeps the permissions of the
// file it replaces, and a read-only report is refused, as writing the file in
// place refuses it (root may write it all the same).
TEST(Report, ReplacesThroughLinksAndKeepsPermissions) {
    namespace fs = std::filesystem;
    TempDir dir;
    ParseReport report = generate_report(0, 0, {}, {});
    report.timestamp = "2026-12-16T10:31:03";
    // The file written must equal to_json of to_map with indent 2, so the file and that pair
    // always agree.
    const std::string expected = to_json(to_map(report), 2);

    testing::write_file(dir / "kept" / "old_report.json", "old");
    fs::permissions(dir / "kept" / "old_report.json", fs::perms(0640));
    // The report path is a symbolic link into another directory, and writing must follow it.
    fs::create_symlink(dir / "kept" / "old_report.json", dir / "ledger_report.json");
    write_report_json(report, (dir / "ledger_report.json").string());
    // The link itself stays a link; the file it points to takes the new content and keeps mode
    // 0640.
    EXPECT_TRUE(fs::is_symlink(dir / "ledger_report.json"));
    EXPECT_EQ(testing::read_file(dir / "kept" / "old_report.json"), expected);
    EXPECT_EQ(fs::status(dir / "kept" / "old_report.json").permissions(), fs::perms(0640));

    // Permissions do not stop root: the refusal is checked as an unprivileged user.
    const fs::path locked = dir / "locked_report.json";
    testing::write_file(locked, "old");
    fs::permissions(locked, fs::perms(0444));
    // The directory is made fully writable, so only the read-only mode of the file itself can
    // cause the refusal.
    fs::permissions(dir.path(), fs::perms::all, fs::perm_options::add);
    // True only when the write throws Error carrying the Python-style permission message for the
    // report path.
    auto refused = [&] {
        try {
            write_report_json(report, locked.string());
            return false;
        } catch (const Error& e) {
            return std::string(e.what()) == "[Errno 13] Permission denied: '" + locked.string() + "'";
        }
    };
    if (geteuid() != 0) {
        EXPECT_TRUE(refused());
    } else {
        // As root, a child process drops to group and user 65534 before trying. It reports through
        // its exit code: 0 when refused, 1 for any other outcome, 3 when the ids could not be
        // switched.
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The group has to change first, because once setuid gives up root, setgid is no
            // longer permitted.
            if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
            // _exit ends the child without running exit handlers or flushing the stdio buffers it
            // copied from the parent.
            _exit(refused() ? 0 : 1);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "1: not refused as expected, 3: could not drop privileges";
    }
    // Whichever branch ran, the refused write left the old contents.
    EXPECT_EQ(testing::read_file(locked), "old");
}

// One named summary case: the report to print and the exact text expected.
struct SummaryCase {
    std::string name;
    ParseReport report;
    std::string expected;
};

TEST(Report, SummaryLines) {
    // Reorders the arguments so that each case lists rows and diagnostics before the counts.
    auto report_of = [](std::vector<CanonicalTransaction> rows, std::vector<FileParseDiagnostics> diagnostics,
                        int64_t total, int64_t matched_count, std::vector<std::string> unmatched_list) {
        return generate_report(total, matched_count, unmatched_list, rows, diagnostics);
    };
    const std::string head = "\n=== Parse Quality Report ===\n";
    const std::string foot = "============================\n";
    // An empty report prints only the counts; Parser usage and Diagnostics appear only when there
    // is something to list. Usage is sorted by code point, so Zed precedes a_bank and écu comes
    // last. A Diagnostics line appears only for an unmatched file. It shows the error when that is
    // non-empty, else the warnings joined with "; ", else "No details available.", which is also
    // the result of a single empty warning.
    const std::vector<SummaryCase> cases = {
        {"nothing_at_all", report_of({}, {}, 0, 0, {}),
         head + "Total files: 0\nMatched: 0 | Unmatched: 0\nRows exported: 0\nRows flagged for review: 0\n" + foot},
        {"usage_in_code_point_order_all_matched",
         report_of({row_of("b_bank", "no"), row_of("alpha", "yes"), row_of("\u00e9cu", "no"), row_of("a_bank", "no"),
                    row_of("Zed", "no"), row_of("b_bank", "no")},
                   {matched("a.pdf"), matched("b.pdf")}, 2, 2, {}),
         head +
             "Total files: 2\nMatched: 2 | Unmatched: 0\nRows exported: 6\nRows flagged for review: 1\n"
             "Parser usage:\n  Zed: 1 rows\n  a_bank: 1 rows\n  alpha: 1 rows\n  b_bank: 2 rows\n  \u00e9cu: 1 rows\n" +
             foot},
        {"diagnostics_headlines",
         report_of({row_of("fb", "yes")},
                   {unmatched("bad.pdf", {"Failed to extract PDF text."}, "Cannot open PDF: bad.pdf is empty"),
                    matched("ok.pdf"),
                    unmatched("raised.pdf", {"Selected parser a raised an error during parse."}, ""),
                    unmatched("fallback.pdf", {"No parser candidates were available.", "guessed rows"}),
                    unmatched("silent.pdf", {}), unmatched("blank.pdf", {""})},
                   6, 1, {"bad.pdf", "raised.pdf", "fallback.pdf", "silent.pdf", "blank.pdf"}),
         head +
             "Total files: 6\nMatched: 1 | Unmatched: 5\nRows exported: 1\nRows flagged for review: 1\n"
             "Parser usage:\n  fb: 1 rows\n"
             "Diagnostics:\n"
             "  bad.pdf: Cannot open PDF: bad.pdf is empty\n"
             "  raised.pdf: Selected parser a raised an error during parse.\n"
             "  fallback.pdf: No parser candidates were available.; guessed rows\n"
             "  silent.pdf: No details available.\n"
             "  blank.pdf: No details available.\n" +
             foot},
    };
    // Each report prints to its own stream, so the whole text is compared, header and footer
    // included.
    for (const SummaryCase& c : cases) {
        std::ostringstream out;
        print_report_summary(c.report, out);
        EXPECT_EQ(out.str(), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace tallowmere
