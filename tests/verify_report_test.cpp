/*
 * Tests the verification report two ways: first by string comparison of fmt_row and
 * print_verify_report output for hand-built VerifyResult values, then by running the program's
 * verify-statement command on bundled sample statements. Expected text is assembled from escape
 * codes spelled out locally, so a change to the module's colour constants fails ColourCodes
 * directly rather than only surfacing as diffs elsewhere. The report helper captures printed
 * output in a string stream. The sample helper builds an argv pointing at the source tree's
 * registry, with an optional forced parser. The last test also strips colours and looks for the
 * same report inside the README.
 */
#include "authoring/verify_report.h"

#include <gtest/gtest.h>

#include <sstream>

#include "test_support.h"

namespace tallowmere {
namespace {

// The codes spelled out, independently of the module's constants.
const std::string B = "\x1b[1m";
const std::string RD = "\x1b[91m";
const std::string GR = "\x1b[92m";
const std::string YL = "\x1b[93m";
const std::string RS = "\x1b[0m";
// Seventy equals signs, the width of the rule lines above and below the report heading.
const std::string EQUALS(70, '=');

// Captures everything print_verify_report writes so a whole report can be compared as one string.
std::string report(const VerifyResult& result) {
    std::ostringstream out;
    print_verify_report(result, out);
    return out.str();
}

std::string spaces(size_t n) { return std::string(n, ' '); }

// Repeats the box-drawing line character n times; each is three bytes in UTF-8, so box(n) is 3n
// bytes but n code points.
std::string box(size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += "\u2500";
    return out;
}

TEST(VerifyReportTest, ColourCodes) {
    EXPECT_EQ(BOLD, B);
    EXPECT_EQ(RED, RD);
    EXPECT_EQ(GREEN, GR);
    EXPECT_EQ(YELLOW, YL);
    EXPECT_EQ(RESET, RS);
}

// A row is two spaces, the date, two spaces, the description padded or cut to 55 code points, two
// spaces, then the amount right-aligned in 10 columns, plus "  bal=" and the balance only when the
// balance is non-empty. For example "coffee" is 6 code points, so 49 spaces follow it, and "-4.50"
// (5 chars) gets 5 pad spaces after the 2-space gap, giving 7.
TEST(VerifyReportTest, RowForm) {
    struct Case {
        std::string name;
        ComparedRow row;
        std::string line;
    };
    // Sixty characters, so only the first 55 survive the cut.
    const std::string digits60 = "012345678901234567890123456789012345678901234567890123456789";
    const Case cases[] = {
        {"short description, no balance", {"2024-01-02", "coffee", "-4.50", ""},
         "  2024-01-02  coffee" + spaces(49) + "       -4.50"},
        {"balance shown, zero too", {"2024-01-02", "coffee", "-4.50", "0.00"},
         "  2024-01-02  coffee" + spaces(49) + "       -4.50  bal=0.00"},
        {"cut to 55 code points", {"2024-01-02", digits60, "1.00", ""},
         "  2024-01-02  " + digits60.substr(0, 55) + "        1.00"},
        {"padding counts code points", {"2024-01-02", "caf\u00e9 \u2014 z\u00fcrich", "1.00", ""},
         "  2024-01-02  caf\u00e9 \u2014 z\u00fcrich" + spaces(42) + "        1.00"},
        {"long amount not cut", {"2024-01-02", "x", "1234567890.00", "5.00"},
         "  2024-01-02  x" + spaces(54) + "  1234567890.00  bal=5.00"},
        {"empty values", {"", "", "", ""}, "    " + spaces(55) + "  " + spaces(10)},
    };
    // Each failure is labelled with its case name.
    for (const Case& c : cases) EXPECT_EQ(fmt_row(c.row), c.line) << c.name;
}

// With nothing wrong, the mismatched, missing and extra count lines are left out entirely, and the
// verdict says "100%" with no decimal place.
TEST(VerifyReportTest, PerfectResult) {
    VerifyResult result;
    result.pdf_path = "/data/statements/march.pdf";
    result.answer_path = "/data/answers/march.xlsx";
    result.parser_id = "acme_checking";
    result.total_expected = 12;
    result.total_actual = 12;
    result.matched = 12;
    result.exit_code = 0;
    EXPECT_EQ(report(result), B + EQUALS + RS + "\n" +
                                  B + "  march.pdf  \u00b7  answer: march.xlsx  \u00b7  parser: acme_checking" + RS + "\n" +
                                  EQUALS + "\n" +
                                  "  Expected rows : 12\n" +
                                  "  Parsed rows   : 12\n" +
                                  "  Matched       : " + GR + "12" + RS + "\n" +
                                  "\n" +
                                  B + GR + "\u2713  100% ACCURATE \u2014 all 12 rows match." + RS + "\n" +
                                  "\n");
}

// Every section at once; a real run never has missing and extra rows together,
// but the report writes whatever the result holds.
TEST(VerifyReportTest, FailingResultWithEverySection) {
    VerifyResult result;
    result.pdf_path = "statement.pdf";
    // Only the file name of each path is shown in the heading, and an empty parser_id is printed
    // as "(auto)".
    result.answer_path = "/a/answers.csv";
    result.total_expected = 4;
    result.total_actual = 4;
    result.matched = 1;
    // Row indices are zero-based and the report prints index + 1, so index 1 appears as "Row 2";
    // missing index 3 and extra index 4 become Row 4 and Row 5.
    result.mismatched = {
        {1, {"2024-01-02", "coffee shop", "-4.50", ""}, {"2024-01-02", "coffee shop", "-4.05", ""}},
        {2, {"2024-01-03", "joe's diner", "12.00", "100.00"}, {"2024-01-04", "joes diner", "-12.00", "88.00"}},
    };
    std::string long_description = "rent for the flat on the second floor, paid by standing order";
    // This description is longer than 55 code points and is cut at "standing"; the 13-character
    // amount fills more than its 10 columns and is printed whole.
    result.missing = {{3, {"2024-01-05", long_description, "1234567890.00", "0.00"}}};
    result.extra = {{4, {"2024-01-06", "fee", "-1.00", ""}}};
    result.warnings = {"first warning", "second warning"};
    result.exit_code = 1;

    // Every section heading is 61 code points wide: 2 box characters, the title with a space each
    // side, and a run of box characters sized to fill (42 after the 17-point " MISMATCHED ROWS ",
    // 23 after the 36-point missing title, 11 after the 48-point extra title).
    std::string expected =
        B + EQUALS + RS + "\n" +
        B + "  statement.pdf  \u00b7  answer: answers.csv  \u00b7  parser: (auto)" + RS + "\n" +
        EQUALS + "\n" +
        "  Expected rows : 4\n" +
        "  Parsed rows   : 4\n" +
        "  Matched       : " + GR + "1" + RS + "\n" +
        "  Mismatched    : " + RD + "2" + RS + "\n" +
        "  Missing       : " + RD + "1" + RS + "  (parser produced no output for these)\n" +
        "  Extra         : " + YL + "1" + RS + "  (parser produced rows not in answer sheet)\n" +
        YL + "WARNING:" + RS + " first warning\n" +
        YL + "WARNING:" + RS + " second warning\n" +
        "\n" +
        B + RD + box(2) + " MISMATCHED ROWS " + box(42) + RS + "\n" +
        " Row 2:\n" +
        "   " + GR + "expected:" + RS + "  2024-01-02  coffee shop" + spaces(44) + "       -4.50\n" +
        "   " + RD + "actual  :" + RS + "  2024-01-02  coffee shop" + spaces(44) + "       -4.05\n" +
        "     " + YL + "^ amount: expected='-4.50'  got='-4.05'" + RS + "\n" +
        " Row 3:\n" +
        "   " + GR + "expected:" + RS + "  2024-01-03  joe's diner" + spaces(44) + "       12.00  bal=100.00\n" +
        "   " + RD + "actual  :" + RS + "  2024-01-04  joes diner" + spaces(45) + "      -12.00  bal=88.00\n" +
        "     " + YL + "^ post_date: expected='2024-01-03'  got='2024-01-04'" + RS + "\n" +
        "     " + YL + "^ description: expected=\"joe's diner\"  got='joes diner'" + RS + "\n" +
        "     " + YL + "^ amount: expected='12.00'  got='-12.00'" + RS + "\n" +
        "     " + YL + "^ balance: expected='100.00'  got='88.00'" + RS + "\n" +
        "\n" +
        B + RD + box(2) + " MISSING ROWS (not found by parser) " + box(23) + RS + "\n" +
        " Row 4:  2024-01-05  rent for the flat on the second floor, paid by standing  1234567890.00  bal=0.00\n" +
        "\n" +
        B + YL + box(2) + " EXTRA ROWS (parser found, not in answer sheet) " + box(11) + RS + "\n" +
        " Row 5:  2024-01-06  fee" + spaces(52) + "       -1.00\n" +
        "\n" +
        B + RD + "\u2717  25.0% accurate (1/4 rows match)." + RS + "\n" +
        "\n";
    // Caret lines appear only for fields that differ, in the order post_date, description, amount,
    // balance; a value holding an apostrophe is quoted with double quotes. The verdict 25.0% is 1
    // matched of 4 expected.
    EXPECT_EQ(report(result), expected);
}

// Difference lines show full values, not the 55-point cut used in rows, and an empty balance is
// shown as ''; fields that are equal get no caret line.
TEST(VerifyReportTest, DifferenceLinesShowWholeValuesAndEmptyOnes) {
    VerifyResult result;
    result.total_expected = 1;
    result.total_actual = 1;
    std::string long_description(70, 'x');
    result.mismatched = {{0, {"2024-01-02", long_description, "1.00", ""}, {"2024-01-02", "short", "1.00", "5.00"}}};
    result.exit_code = 1;
    std::string text = report(result);
    EXPECT_NE(text.find(YL + "^ description: expected='" + long_description + "'  got='short'" + RS + "\n"),
              std::string::npos);
    EXPECT_NE(text.find(YL + "^ balance: expected=''  got='5.00'" + RS + "\n"), std::string::npos);
    EXPECT_EQ(text.find("^ post_date"), std::string::npos);
    EXPECT_EQ(text.find("^ amount"), std::string::npos);
}

// The percentage is matched divided by expected, to one decimal place, so 2/3 gives 66.7. Extra
// rows do not lower it, which is why 3/3 with one extra row still reads 100.0% in the failing
// form, and zero expected rows yield 0.0%.
TEST(VerifyReportTest, VerdictPercentage) {
    struct Case {
        int64_t matched;
        int64_t expected;
        size_t extra;
        std::string verdict;
    };
    const Case cases[] = {
        {2, 3, 0, "66.7% accurate (2/3 rows match)."},
        {1, 3, 0, "33.3% accurate (1/3 rows match)."},
        {1, 16, 0, "6.2% accurate (1/16 rows match)."},  // 6.25: a tie goes to the even digit
        {3, 3, 1, "100.0% accurate (3/3 rows match)."},
        {0, 0, 2, "0.0% accurate (0/0 rows match)."},
    };
    for (const Case& c : cases) {
        VerifyResult result;
        result.total_expected = c.expected;
        result.matched = c.matched;
        // Parsed rows are the matched ones plus the extras, keeping the counts consistent.
        result.total_actual = c.matched + static_cast<int64_t>(c.extra);
        for (size_t i = 0; i < c.extra; ++i)
            result.extra.push_back({static_cast<size_t>(c.expected) + i, {"2024-01-01", "x", "1.00", ""}});
        result.exit_code = 1;
        std::string text = report(result);
        EXPECT_NE(text.find(B + RD + "\u2717  " + c.verdict + RS + "\n\n"), std::string::npos) << text;
        // The verdict and its blank line are always the last output.
        EXPECT_TRUE(text.ends_with(RS + "\n\n"));
    }
}

// When error is set, only the error and any warnings are printed: no heading or counts, even
// though total_expected is 3. A multi-line error keeps its newline after a single "ERROR:" prefix.
TEST(VerifyReportTest, ErrorForm) {
    struct Case {
        std::string error;
        std::vector<std::string> warnings;
        std::string printed;
    };
    const Case cases[] = {
        {"PDF not found: /x/a.pdf", {}, B + RD + "ERROR:" + RS + " PDF not found: /x/a.pdf\n"},
        {"Parser 'nope' not found in registry.\nAvailable: acme, zed", {},
         B + RD + "ERROR:" + RS + " Parser 'nope' not found in registry.\nAvailable: acme, zed\n"},
        {"No parser matched the PDF.",
         {"Best parser acme scored 0.10 below threshold 0.85.", "Fallback parser raised an error: boom"},
         B + RD + "ERROR:" + RS + " No parser matched the PDF.\n" +
             YL + "WARNING:" + RS + " Best parser acme scored 0.10 below threshold 0.85.\n" +
             YL + "WARNING:" + RS + " Fallback parser raised an error: boom\n"},
    };
    for (const Case& c : cases) {
        VerifyResult result;
        result.pdf_path = "/x/a.pdf";
        result.answer_path = "/x/a.csv";
        result.total_expected = 3;
        result.error = c.error;
        result.warnings = c.warnings;
        result.exit_code = 2;
        EXPECT_EQ(report(result), c.printed);
    }
}

// ---- the bundled samples, through the program itself ----

struct SampleRun {
    std::string pdf;     // relative to the source tree
    std::string answer;  // relative to the source tree
    std::string forced;  // --parser, when not empty
    // Exit status the run is expected to return.
    int exit_code;
};

testing::CommandResult verify_sample(const SampleRun& sample) {
    const auto root = testing::source_dir();
    // Every path is made absolute from the source tree, so the run does not depend on the working
    // directory.
    std::vector<std::string> argv = {testing::tallowmere_binary(), "verify-statement", (root / sample.pdf).string(),
                                     (root / sample.answer).string(), "--registry",
                                     (root / "parser_registry").string()};
    // Without --parser the command picks a parser itself.
    if (!sample.forced.empty()) {
        argv.push_back("--parser");
        argv.push_back(sample.forced);
    }
    return testing::run_command(argv);
}

TEST(VerifySamplesTest, EveryBundledStatementMatchesItsSheet) {
    const SampleRun samples[] = {
        {"examples/statements/checking_2026_01.pdf", "examples/answers/checking_2026_01.csv", "", 0},
        {"examples/statements/checking_2026_02.pdf", "examples/answers/checking_2026_02.xlsx", "", 0},
        {"examples/statements/card_2026_01.pdf", "examples/answers/card_2026_01.csv", "", 0},
        {"examples/statements/card_2026_02.pdf", "examples/answers/card_2026_02.xlsx", "", 0},
        {"examples/statements/brokerage_2026_01.pdf", "examples/answers/brokerage_2026_01.xlsx", "", 0},
        {"examples/statements/brokerage_2026_02.pdf", "examples/answers/brokerage_2026_02.csv", "", 0},
        {"examples/statements/checking_2026_01.pdf", "examples/answers/checking_2026_01.csv",
         "alderbrook_checking", 0},
        {"examples/statements/credit_union_2026_01.pdf", "examples/answers/credit_union_2026_01.csv",
         "generic_fallback", 0},
    };
    for (const SampleRun& sample : samples) {
        // The forced parser is part of the trace because the same statement is run twice.
        SCOPED_TRACE(sample.pdf + " " + sample.forced);
        auto run = verify_sample(sample);
        EXPECT_EQ(run.exit_code, sample.exit_code) << run.out << run.err;
        // Only the start of the verdict is matched, since row counts differ between samples.
        EXPECT_NE(run.out.find("\u2713  100% ACCURATE \u2014 all "), std::string::npos) << run.out;
        EXPECT_EQ(run.err, "");
    }
}

// Only the fallback reads the credit union's layout, and fallback rows are
// never compared unless the fallback is named.
TEST(VerifySamplesTest, FallbackOnlyStatementIsRefusedAutomatically) {
    // verify_sample does not read the exit_code field; the status is checked on its own below.
    auto run = verify_sample(
        {"examples/statements/credit_union_2026_01.pdf", "examples/answers/credit_union_2026_01.csv", "", 2});
    EXPECT_EQ(run.exit_code, 2);
    // Only the opening line is fixed; warnings about the parser scores may follow it.
    EXPECT_TRUE(run.out.starts_with(B + RD + "ERROR:" + RS + " No parser matched the PDF.\n")) << run.out;
    EXPECT_EQ(run.err, "");
}

// 17 of 19 rows match, 17/19 = 89.47, shown as 89.5%; parsed rows are 18 because the missing row
// has no parsed counterpart, and no extra line appears since that count is zero.
TEST(VerifySamplesTest, MismatchSampleReport) {
    auto run = verify_sample(
        {"examples/mismatch/checking_2026_03.pdf", "examples/mismatch/checking_2026_03.csv", "", 1});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.err, "");
    std::string expected =
        B + EQUALS + RS + "\n" +
        B + "  checking_2026_03.pdf  \u00b7  answer: checking_2026_03.csv  \u00b7  parser: alderbrook_checking" + RS +
        "\n" +
        EQUALS + "\n" +
        "  Expected rows : 19\n" +
        "  Parsed rows   : 18\n" +
        "  Matched       : " + GR + "17" + RS + "\n" +
        "  Mismatched    : " + RD + "1" + RS + "\n" +
        "  Missing       : " + RD + "1" + RS + "  (parser produced no output for these)\n" +
        "\n" +
        B + RD + box(2) + " MISMATCHED ROWS " + box(42) + RS + "\n" +
        " Row 14:\n" +
        "   " + GR + "expected:" + RS +
        "  2026-03-19  card purchase holloway home goods                           -159.99  bal=9790.94\n" +
        "   " + RD + "actual  :" + RS +
        "  2026-03-19  card purchase holloway home goods                           -155.99  bal=9790.94\n" +
        "     " + YL + "^ amount: expected='-159.99'  got='-155.99'" + RS + "\n" +
        "\n" +
        B + RD + box(2) + " MISSING ROWS (not found by parser) " + box(23) + RS + "\n" +
        " Row 19:  2026-03-31  card purchase greenleaf market #204                          -64.18\n" +
        "\n" +
        B + RD + "\u2717  89.5% accurate (17/19 rows match)." + RS + "\n" +
        "\n";
    EXPECT_EQ(run.out, expected);

    // The README shows the same report without its colours.
    std::string plain;
    // Drops each escape sequence from ESC up to its closing 'm'; the loop's ++i then steps past
    // the 'm'.
    for (size_t i = 0; i < run.out.size(); ++i) {
        if (run.out[i] == '\x1b') {
            i = run.out.find('m', i);
            continue;
        }
        plain += run.out[i];
    }
    // Stops the test here if the report ends otherwise, before pop_back would trim the wrong
    // character.
    ASSERT_TRUE(plain.ends_with(".\n\n"));
    // One of the two final newlines is removed so the text ends on a single newline, right before
    // the closing fence in the README.
    plain.pop_back();
    std::string readme = testing::read_file(testing::source_dir() / "README.md");
    EXPECT_NE(readme.find("```\n" + plain + "```\n"), std::string::npos) << plain;
}

}  // namespace
}  // namespace tallowmere
