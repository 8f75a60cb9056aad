/*
 * Tests how a review session is built from parse results, appended to, unloaded from, given
 * categories and written as JSON, together with the name helpers those operations use. The name
 * normalisers and the JSON writer are compared with Python, which runs the same inputs through a
 * reference script via run_python and returns one line per input. Other tests build sessions with
 * build_review_session from parse_result fixtures or imported ledger files, then check files,
 * rows, the summary, the sorted category list and the overrides. As in the edit tests, refused
 * calls are checked by comparing session_to_json before and after.
 */
#include "review/session.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <sstream>

#include "adapters/ledger.h"
#include "base/error.h"
#include "base/pytext.h"
#include "ledger_test_support.h"
#include "review/session_json.h"
#include "session_test_support.h"
#include "test_support.h"

namespace tallowmere {
namespace {

using testing::builtin_rules;
using testing::parse_result;
using testing::pattern_rule;
using testing::row_categories;
using testing::run_python;
using testing::session_tx;
using testing::TempDir;
using testing::term_rule;
using testing::write_file;

// Splits text into lines. A trailing newline adds no empty last line, because std::getline stops
// at the end of the stream.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// The error a call throws: its kind and description.
std::pair<ErrorKind, std::string> error_of(const std::function<void()>& action) {
    try {
        action();
    } catch (const Error& e) {
        return {e.kind(), e.what()};
    }
    // Returned when nothing is thrown, so a test expecting a particular error fails visibly.
    return {ErrorKind::Internal, "(no error)"};
}

// --- Names: compared with Python on the same texts -------------------------

TEST(SessionNames, MatchPython) {
    // The texts cover Unicode and ASCII-control white space, characters that are not white space,
    // letters whose case mapping changes their length or differs by language, path shapes such as
    // trailing slashes, "." and "..", and spellings close to "uncategorized".
    const std::vector<std::string> texts = {
        "",
        "   ",
        "Food & Dining",
        "  Food   &  Dining ",
        "\tPet\xC2\xA0\xC2\xA0" "Care\n",
        "a\x1C\x1D\x1E\x1F" "b",
        "\xE2\x80\x83x\xE3\x80\x80y\xE2\x80\xA8z\xC2\x85",
        "zero\xE2\x80\x8Bwidth",            // U+200B is not white space
        "mongolian\xE1\xA0\x8Eseparator",   // nor is U+180E
        "\xE1\x9A\x80ogham\xE2\x81\x9F",
        "COFFEE   Shop",
        "Caf\xC3\x89 \xC3\x9C" "BER",
        "STRASSE Stra\xC3\x9F" "e",
        "\xCE\xA3\xCE\x91\xCE\xA3 \xCE\x9F\xCE\xA3",  // final sigma
        "\xC4\xB0stanbul",
        "\xE2\x84\xAA" "elvin",
        "docs/Ledger.CSV ",
        "a/b/",
        "a/./",
        "a//b",
        "/",
        ".",
        "a/..",
        "reports/ May.PDF /",
        "\xEF\xAC\x81le.pdf",
        "uncategorized",
        " UNCATEGORIZED ",
        "Un categorized",
        "\xC2\xA0Uncategorized\t",
        "UNCATEGOR\xC4\xB0ZED",
        "uncategorised",
    };
    std::string input;
    // Each text goes to Python as a repr_string literal, one per line, which ast.literal_eval
    // reads back exactly.
    for (const auto& t : texts) input += repr_string(t) + "\n";
    // The Python reference for each text: the category name collapses white space, the description
    // match lower-cases and then collapses it, the source file key takes the path's last name,
    // trims it and case-folds it, and a name is uncategorised if its collapsed, lower-cased form
    // equals "uncategorized".
    auto py = run_python(
        "import sys, ast\n"
        "from pathlib import PurePosixPath\n"
        "for line in sys.stdin:\n"
        "    s = ast.literal_eval(line)\n"
        "    norm = ' '.join(s.split())\n"
        "    print(repr(norm), repr(' '.join(s.lower().split())),\n"
        "          repr(PurePosixPath(s).name.strip().casefold()), norm.lower() == 'uncategorized')\n",
        input);
    ASSERT_EQ(py.exit_code, 0) << py.err;
    auto expected = lines_of(py.out);
    // Python prints one line per text, so the counts must agree before comparing line by line.
    ASSERT_EQ(expected.size(), texts.size());
    for (size_t i = 0; i < texts.size(); ++i) {
        const std::string& t = texts[i];
        // The C++ results are formatted the same way as Python's print: three repr strings and a
        // bool, separated by spaces.
        std::string got = repr_string(normalize_category_name(t)) + " " +
                          repr_string(normalize_description_match(t)) + " " + repr_string(source_file_key(t)) +
                          " " + (is_uncategorized_name(t) ? "True" : "False");
        EXPECT_EQ(got, expected[i]) << repr_string(t);
        // is_normalized_category_name must be true exactly when normalising would change nothing.
        EXPECT_EQ(is_normalized_category_name(t), normalize_category_name(t) == t) << repr_string(t);
    }
}

TEST(SessionNames, DescriptionMatchReusesBuffer) {
    std::string buffer = "left over";
    // The into-version replaces the buffer's old contents instead of appending to them.
    normalize_description_match_into("  Coffee \t SHOP ", buffer);
    EXPECT_EQ(buffer, "coffee shop");
    // An empty input leaves an empty buffer, not "left over".
    normalize_description_match_into("", buffer);
    EXPECT_EQ(buffer, "");
}

TEST(SessionNames, SourceFileKeyExamples) {
    // The directory and trailing space are dropped and the rest is case-folded.
    EXPECT_EQ(source_file_key("docs/Ledger.CSV "), "ledger.csv");
    // Case folding can lengthen a name: the sharp s becomes "ss".
    EXPECT_EQ(source_file_key("Stra\xC3\x9F" "e.pdf"), "strasse.pdf");
    EXPECT_EQ(source_file_key("  "), "");
    // A trailing slash does not make the key empty; the last real name is kept.
    EXPECT_EQ(source_file_key("dir/"), "dir");
}

// --- Summary ------------------------------------------------------------------

TEST(SessionSummary, CountsEntriesRowCountsAndExactYesFlags) {
    // Only the exact "yes" counts as flagged; "Yes" and "yes " do not.
    auto a = parse_result("a.pdf", {session_tx("x", "", "2024-01-01", "yes"), session_tx("y", "", "2024-01-01", "Yes"),
                                    session_tx("z", "", "2024-01-01", "yes ")});
    // Rows are counted from diagnostics.row_count, so file a adds 7 although it has three rows.
    a.diagnostics.row_count = 7;  // the counter, not the list, is summed
    auto b = parse_result("b.pdf", {session_tx("w", "", "2024-01-01", "yes")});
    // An unmatched file still counts its rows and flags.
    b.diagnostics.matched = false;
    auto c = parse_result("c.pdf", {});
    ReviewSession session = build_review_session({a, b, c});
    // In field order: 3 files, 2 matched (a and c), 1 unmatched (b), 7 + 1 + 0 = 8 rows, and 2
    // flagged (one in a, one in b).
    EXPECT_EQ(session.summary, (SessionSummary{3, 2, 1, 8, 2}));
    EXPECT_EQ(summarize_review_files({}), SessionSummary{});
}

// --- Building ---------------------------------------------------------------------

TEST(BuildSession, NoResultsWithBuiltinRulesListsTheRuleNames) {
    const auto rules = builtin_rules();
    // With rules and no files, the category list is the sorted names of the 13 built-in rules.
    ReviewSession session = build_review_session({}, &rules);
    EXPECT_TRUE(session.files.empty());
    EXPECT_EQ(session.summary, SessionSummary{});
    EXPECT_TRUE(session.category_overrides.empty());
    EXPECT_EQ(session.categories,
              (std::vector<std::string>{"Entertainment", "Fees & Interest", "Food & Dining", "Healthcare", "Income",
                                        "Investments", "Mortgage & Rent", "Shopping", "Subscriptions", "Transfers",
                                        "Transportation", "Travel", "Utilities"}));
    // Without rules, the list starts empty.
    EXPECT_TRUE(build_review_session({}).categories.empty());
}

TEST(BuildSession, CopiesEntriesInMemberOrderWithRowIds) {
    // An unmatched result built by hand, with every diagnostic field set, to show that each one is
    // copied onto the entry.
    FileParseResultDetails unmatched;
    unmatched.diagnostics.source_file = "odd.pdf";
    unmatched.diagnostics.matched = false;
    unmatched.diagnostics.selected_score = 0.2;
    unmatched.diagnostics.selected_threshold = 0.6;
    unmatched.diagnostics.parser_candidates = {{"p1", 0.2, 0.6, false}, {"p2", 0.1, 0.5, false}};
    unmatched.diagnostics.warning_messages = {"w1", "w2"};
    unmatched.diagnostics.error_message = "boom";
    ReviewSession session =
        build_review_session({parse_result("jan.pdf", {session_tx("A"), session_tx("B")}), unmatched});
    ASSERT_EQ(session.files.size(), 2u);
    const SessionFile& jan = session.files[0];
    EXPECT_EQ(jan.source_file, "jan.pdf");
    EXPECT_TRUE(jan.matched);
    EXPECT_EQ(jan.selected_parser_id, "acme_checking");
    EXPECT_EQ(jan.row_count, 2);
    ASSERT_EQ(jan.rows.size(), 2u);
    // Row ids come from the file's source name and the row's index within that file.
    EXPECT_EQ(jan.rows[0].row_id, "jan.pdf::0");
    EXPECT_EQ(jan.rows[1].row_id, "jan.pdf::1");
    // The cast compares only the transaction part, so the parsed row must reach the session
    // unchanged.
    EXPECT_EQ(static_cast<const CanonicalTransaction&>(jan.rows[1]),
              parse_result("jan.pdf", {session_tx("B")}).rows[0]);
    const SessionFile& odd = session.files[1];
    EXPECT_FALSE(odd.matched);
    // For this hand-built unmatched result no parser id is set.
    EXPECT_EQ(odd.selected_parser_id, std::nullopt);
    EXPECT_EQ(odd.selected_score, 0.2);
    EXPECT_EQ(odd.selected_threshold, 0.6);
    EXPECT_EQ(odd.parser_candidates.size(), 2u);
    EXPECT_EQ(odd.warning_messages, (std::vector<std::string>{"w1", "w2"}));
    EXPECT_EQ(odd.error_message, "boom");
    EXPECT_TRUE(odd.rows.empty());
}

// Each row: its category as given, the file's parser, the rules passed; the
// category it gets, and whether the name joins the list.
TEST(BuildSession, CategoriesOfRows) {
    struct Case {
        std::string given;
        std::string parser_id;
        bool with_rules;
        std::string expected;
    };
    // A given category is normalised and wins over the rules. Any spelling of UNCATEGORIZED clears
    // the row. Imported rows are never given a rule's category, but their given names are still
    // normalised. Without rules, empty stays empty. A name that only starts with "Uncategorized"
    // is kept as it is.
    const std::vector<Case> cases = {
        {"", "acme_checking", true, "Food & Dining"},            // first matching rule
        {"", "imported", true, ""},                              // imported rows are never auto-categorised
        {"  UNCATEGORIZED ", "acme_checking", true, ""},         // explicitly uncategorised
        {"  UNCATEGORIZED ", "imported", true, ""},
        {"Food   &   Dining", "imported", true, "Food & Dining"},
        {" Pet  Care ", "acme_checking", true, "Pet Care"},      // a given category wins
        {"", "acme_checking", false, ""},                        // no rules: no auto-categorisation
        {"Uncategorized Stuff", "acme_checking", true, "Uncategorized Stuff"},
    };
    for (const auto& c : cases) {
        // "STARBUCKS STORE 12" matches the built-in "Food & Dining" rule when rules are used.
        auto result = parse_result("s.pdf", {session_tx("STARBUCKS STORE 12", c.given)}, c.parser_id);
        auto rules = builtin_rules();
        // A null rule pointer turns off auto-categorisation.
        ReviewSession session = build_review_session({result}, c.with_rules ? &rules : nullptr);
        ASSERT_EQ(session.files.size(), 1u);
        EXPECT_EQ(session.files[0].rows[0].category, c.expected) << c.given << " / " << c.parser_id;
        bool listed = std::find(session.categories.begin(), session.categories.end(), c.expected) !=
                      session.categories.end();
        // Each non-empty category is listed, and an empty one is not.
        EXPECT_EQ(listed, !c.expected.empty()) << c.given;
        // The list is kept sorted with plain std::string comparison.
        EXPECT_TRUE(std::is_sorted(session.categories.begin(), session.categories.end()));
    }
}

TEST(BuildSession, EmptyRuleListStillCountsAsRules) {
    // An empty list finds nothing and adds no names, but explicit
    // uncategorisation still works.
    std::vector<CategoryRule> none;
    // A pointer to an empty list is not the same as a null pointer, but here nothing matches, so
    // the results are the same as with no rules.
    ReviewSession session = build_review_session({parse_result("s.pdf", {session_tx("STARBUCKS")})}, &none);
    EXPECT_EQ(session.files[0].rows[0].category, "");
    EXPECT_TRUE(session.categories.empty());
}

TEST(BuildSession, RuleNamesComeInUnnormalised) {
    // Rule names are used as given, so the double space survives in both the row and the list,
    // unlike a given category.
    std::vector<CategoryRule> rules = {term_rule("Pet  Care", {"vet"})};
    ReviewSession session = build_review_session({parse_result("s.pdf", {session_tx("VET CLINIC")})}, &rules);
    EXPECT_EQ(session.files[0].rows[0].category, "Pet  Care");
    EXPECT_EQ(session.categories, (std::vector<std::string>{"Pet  Care"}));
}

TEST(BuildSession, CategoriesSortByCodePoint) {
    ReviewSession session = build_review_session(
        {parse_result("s.pdf", {session_tx("a", "zebra"), session_tx("b", "Zebra"), session_tx("c", "\xC3\x89" "clair"),
                                session_tx("d", "apple"), session_tx("e", "zebra")})});
    // Sorting is by code point: upper-case letters come before lower-case ones, the non-ASCII name
    // comes last, and the repeated "zebra" is listed once.
    EXPECT_EQ(session.categories, (std::vector<std::string>{"Zebra", "apple", "zebra", "\xC3\x89" "clair"}));
}

TEST(BuildSession, ImportedLedgerOfTwoStatementsIsOneEntry) {
    auto first = session_tx("A");
    first.source_file = "jan.pdf";
    auto second = session_tx("B");
    second.source_file = "feb.pdf";
    // The ledger keeps each row's own source file, yet the session has one entry named after the
    // ledger file.
    auto result = parse_result("march.csv", {first, second}, "imported", /*own_source=*/true);
    ReviewSession session = build_review_session({result});
    ASSERT_EQ(session.files.size(), 1u);
    EXPECT_EQ(session.files[0].source_file, "march.csv");
    // Row ids use the entry's name, not the source file of each row.
    EXPECT_EQ(session.files[0].rows[0].row_id, "march.csv::0");
    EXPECT_EQ(session.files[0].rows[1].row_id, "march.csv::1");
    EXPECT_EQ(session.files[0].rows[0].source_file, "jan.pdf");
    EXPECT_EQ(session.files[0].rows[1].source_file, "feb.pdf");
}

// --- Appending ----------------------------------------------------------------------

TEST(AppendSession, KeepsOldEntriesWithEditsAndAddsNewOnes) {
    std::vector<CategoryRule> rules = {term_rule("Coffee", {"starbucks"})};
    // Built without rules, so both old rows start with empty categories.
    ReviewSession old = build_review_session({parse_result("a.pdf", {session_tx("STARBUCKS"), session_tx("TOLL")})});
    old.files[0].rows[1].note = "edited";
    old.categories.push_back("Hand  Added");  // normalised by the append
    old.category_overrides.push_back({"TOLL", "Travel"});
    const std::string before = session_to_json(old);

    // old is passed as an lvalue, so append_review_session works on a copy.
    ReviewSession appended = append_review_session(old, {parse_result("b.pdf", {session_tx("Starbucks 2", "", "2024-01-05", "yes")})},
                                                   &rules);
    EXPECT_EQ(session_to_json(old), before);  // the given document is not changed
    EXPECT_EQ(row_categories(appended), (std::vector<std::pair<std::string, std::string>>{
                                            {"a.pdf::0", ""}, {"a.pdf::1", ""}, {"b.pdf::0", "Coffee"}}));
    EXPECT_EQ(appended.files[0].rows[1].note, "edited");
    // The whole list is normalised by the append, and the new rule name joins it.
    EXPECT_EQ(appended.categories, (std::vector<std::string>{"Coffee", "Hand Added"}));
    EXPECT_EQ(appended.category_overrides, old.category_overrides);
    // The summary is recomputed: 2 files, both matched, 0 unmatched, 2 + 1 = 3 rows, and 1 flagged
    // row from b.pdf.
    EXPECT_EQ(appended.summary, (SessionSummary{2, 2, 0, 3, 1}));
}

TEST(AppendSession, NoResultsAddsRuleNamesOnly) {
    ReviewSession old = build_review_session({parse_result("a.pdf", {session_tx("x", "Mine")})});
    std::vector<CategoryRule> rules = {term_rule("Coffee", {"starbucks"})};
    // No new results still adds the rule names to the list.
    ReviewSession appended = append_review_session(std::move(old), {}, &rules);
    EXPECT_EQ(appended.files.size(), 1u);
    EXPECT_EQ(appended.categories, (std::vector<std::string>{"Coffee", "Mine"}));
    std::vector<CategoryRule> none;
    // An empty rule list adds nothing, so the list is unchanged.
    EXPECT_EQ(append_review_session(appended, {}, &none).categories, appended.categories);
}

// --- Unloading ------------------------------------------------------------------------

TEST(UnloadSession, ByExactTrimmedName) {
    struct Case {
        std::string name;
        bool removed;
        size_t files_left;
    };
    // The name is trimmed and then compared exactly with each entry's source name, so case matters
    // and a path does not match. Every entry with that name goes, which removes both dup.pdf
    // entries. A blank name removes nothing.
    const std::vector<Case> cases = {
        {" statement.pdf ", true, 3}, {"statement.pdf", true, 3}, {"Statement.pdf", false, 4},
        {"", false, 4},              {"   ", false, 4},         {"dup.pdf", true, 2},
        {"x/statement.pdf", false, 4},
    };
    for (const auto& c : cases) {
        ReviewSession session = build_review_session(
            {parse_result("statement.pdf", {session_tx("A", "Only Here"), session_tx("B")}),
             parse_result("dup.pdf", {session_tx("C", "", "2024-01-05", "yes")}), parse_result("other.pdf", {session_tx("D")}),
             parse_result("dup.pdf", {session_tx("E")})});
        // An override whose description exists only in statement.pdf, to show that unloading keeps
        // it.
        session.category_overrides.push_back({"A", "Only Here"});
        const std::string before = session_to_json(session);
        EXPECT_EQ(unload_session_file(session, c.name), c.removed) << c.name;
        EXPECT_EQ(session.files.size(), c.files_left) << c.name;
        if (!c.removed) {
            // A refused unload leaves the document byte for byte as it was.
            EXPECT_EQ(session_to_json(session), before);
            continue;
        }
        // The summary must be recomputed from the remaining files.
        EXPECT_EQ(session.summary, summarize_review_files(session.files));
        EXPECT_EQ(session.categories, (std::vector<std::string>{"Only Here"}));  // never taken out
        EXPECT_EQ(session.category_overrides.size(), 1u);
    }
}

TEST(UnloadSession, NormalisesTheCategoryList) {
    // Two empty files, so the list below is the only source of names.
    ReviewSession session = build_review_session({parse_result("a.pdf", {}), parse_result("b.pdf", {})});
    session.categories = {"Pet  Care", " ", "Apple"};
    EXPECT_TRUE(unload_session_file(session, "a.pdf"));
    // After an unload the list is normalised: inner spaces are collapsed, the blank name is
    // dropped and the names are sorted.
    EXPECT_EQ(session.categories, (std::vector<std::string>{"Apple", "Pet Care"}));
}

// --- Adding a category ----------------------------------------------------------------------

TEST(AddCategory, NormalisesAndKeepsTheListSorted) {
    ReviewSession session = empty_review_session();
    session.categories = {"Food  &  Dining", "Zoo"};
    // Returns the normalised name, and normalises the existing names as it inserts in order.
    EXPECT_EQ(add_session_category(session, "  Pet   Care "), "Pet Care");
    EXPECT_EQ(session.categories, (std::vector<std::string>{"Food & Dining", "Pet Care", "Zoo"}));
    // Adding an existing name returns it and leaves one copy.
    EXPECT_EQ(add_session_category(session, "Pet Care"), "Pet Care");
    EXPECT_EQ(session.categories, (std::vector<std::string>{"Food & Dining", "Pet Care", "Zoo"}));
}

TEST(AddCategory, RefusesAnEmptyName) {
    // Names that are blank after normalisation, including one made only of non-ASCII white space,
    // are refused.
    for (std::string name : {"", "  ", "\t\xC2\xA0\n"}) {
        ReviewSession session = empty_review_session();
        session.categories = {"Food  &  Dining"};
        auto [kind, message] = error_of([&] { add_session_category(session, name); });
        EXPECT_EQ(kind, ErrorKind::BadInput);
        EXPECT_EQ(message, "Category name cannot be empty.");
        // A refusal does not even normalise the existing list.
        EXPECT_EQ(session.categories, (std::vector<std::string>{"Food  &  Dining"}));
    }
}

// --- File identity -------------------------------------------------------------------------------

TEST(SessionHasSourceFile, ComparesIdentities) {
    // An entry named "  " has an empty key, but a blank query never matches it.
    ReviewSession session = build_review_session({parse_result("statement.pdf", {}), parse_result("  ", {})});
    struct Case {
        std::string name;
        bool expected;
    };
    // The names are compared through source_file_key, so case and directories are ignored. "/" has
    // no last name, so its key is empty and matches nothing.
    for (const Case& c : std::vector<Case>{{"statement.pdf", true},
                                           {"Statement.PDF", true},
                                           {"uploads/STATEMENT.pdf ", true},
                                           {"other.pdf", false},
                                           {"", false},
                                           {"   ", false},
                                           {"/", false}})
        EXPECT_EQ(session_has_source_file(session, c.name), c.expected) << c.name;
}

TEST(FindSessionRow, FirstMatchInDocumentOrder) {
    ReviewSession session = build_review_session(
        {parse_result("a.pdf", {session_tx("first")}), parse_result("a.pdf", {session_tx("second")})});
    ASSERT_NE(find_session_row(session, "a.pdf::0"), nullptr);
    EXPECT_EQ(find_session_row(session, "a.pdf::0"), &session.files[0].rows[0]);
    // The first match wins: the second file's row is reachable only as a.pdf::0, and a.pdf::1 does
    // not exist.
    EXPECT_EQ(find_session_row(session, "a.pdf::1"), nullptr);
    // Ids are not trimmed before lookup.
    EXPECT_EQ(find_session_row(session, " a.pdf::0"), nullptr);
}

// --- Ledgers -----------------------------------------------------------------------------------------

TEST(ImportLedger, CsvAndXlsxBecomeOneMatchedImportedResult) {
    TempDir dir;
    auto first = testing::sample_row("COFFEE", -4.5, 10.0);
    first.category = "Food & Dining";
    first.note = "a note";
    auto second = testing::sample_row("PAYROLL", 1000.0, std::nullopt, 0.5);
    second.source_file = "feb.pdf";
    // Both formats are written by write_transactions and read back through import_file_as_result.
    for (std::string format : {"csv", "xlsx"}) {
        std::string path = (dir / ("march." + format)).string();
        write_transactions({first, second}, path, format);
        FileParseResultDetails result = import_file_as_result(path);
        // The rows come back as written, after the rounding that testing::rounded applies.
        EXPECT_EQ(result.rows, testing::rounded(std::vector<CanonicalTransaction>{first, second})) << format;
        const FileParseDiagnostics& d = result.diagnostics;
        EXPECT_EQ(d.source_file, "march." + format);
        EXPECT_TRUE(d.matched);
        EXPECT_EQ(d.selected_parser_id, "imported");
        EXPECT_EQ(d.selected_score, 1.0);
        EXPECT_EQ(d.selected_threshold, 0.0);
        EXPECT_EQ(d.row_count, 2);
        // An imported file is reported as matched by the single "imported" parser, with score 1.0
        // and threshold 0.0.
        EXPECT_EQ(d.parser_candidates, (std::vector<ParserCandidateScore>{{"imported", 1.0, 0.0, true}}));
        EXPECT_TRUE(d.warning_messages.empty());
        EXPECT_EQ(d.error_message, std::nullopt);

        // With the rules, an imported row keeps its (empty) category.
        const auto rules = builtin_rules();
        ReviewSession session = build_review_session({result}, &rules);
        // Imported rows keep their categories, including the empty one, even with built-in rules.
        EXPECT_EQ(row_categories(session), (std::vector<std::pair<std::string, std::string>>{
                                               {"march." + format + "::0", "Food & Dining"},
                                               {"march." + format + "::1", ""}}));
    }
}

TEST(ImportLedger, EmptyLedgerIsAMatchedEntryWithoutRows) {
    TempDir dir;
    std::string path = (dir / "empty.csv").string();
    // A ledger with no rows at all.
    write_transactions(std::vector<CanonicalTransaction>{}, path, "csv");
    ReviewSession session = build_review_session({import_file_as_result(path)});
    ASSERT_EQ(session.files.size(), 1u);
    EXPECT_TRUE(session.files[0].matched);
    EXPECT_EQ(session.files[0].row_count, 0);
    // 1 file, 1 matched, 0 unmatched, 0 rows, 0 flagged.
    EXPECT_EQ(session.summary, (SessionSummary{1, 1, 0, 0, 0}));
}

// A malformed ledger gives the reader's own error, and an upload that meets it
// leaves the document as it was. (A missing column is no fault for the reader:
// its cells read as empty.)
TEST(ImportLedger, MalformedLedgersPassTheReadersErrorOn) {
    TempDir dir;
    std::string header;
    // The header is CSV_FIELDS joined with commas.
    for (size_t i = 0; i < CSV_FIELDS.size(); ++i) header += (i ? "," : "") + CSV_FIELDS[i];
    std::string good_row = "2024-01-01,2024-01-31,1234,1234,2024-01-05,X,1.5,,credit,s.pdf,p,1,acct,0.9,no,,,";
    // The same row with a text amount in place of the number.
    std::string text_amount = "2024-01-01,2024-01-31,1234,1234,2024-01-05,X,abc,,credit,s.pdf,p,1,acct,0.9,no,,,";
    struct Case {
        std::string name;
        std::string content;
        bool refused;
    };
    // A text amount, a byte that is not valid UTF-8, a file that is not a workbook and an unknown
    // extension are refused. A file missing the amount column is read with empty cells.
    const std::vector<Case> cases = {
        {"text_amount.csv", header + "\n" + text_amount + "\n", true},
        {"latin1.csv", header + "\n" + good_row + "caf\xE9\n", true},
        {"not_a_workbook.xlsx", "this is not a zip archive", true},
        {"notes.txt", header + "\n", true},
        {"no_amount_column.csv", "description,post_date\nX,2024-01-05\n", false},
    };
    for (const auto& c : cases) {
        std::string path = (dir / c.name).string();
        write_file(path, c.content);
        std::string reader_error;
        try {
            // The reader's own message, if any, is the message expected from the import.
            read_transactions(path);
        } catch (const Error& e) {
            reader_error = e.what();
        }
        EXPECT_EQ(!reader_error.empty(), c.refused) << c.name << ": " << reader_error;
        ReviewSession session = build_review_session({parse_result("a.pdf", {session_tx("A")})});
        const std::string before = session_to_json(session);
        std::string import_error;
        try {
            // If the import throws, the assignment never runs, so the session keeps its old value.
            session = append_review_session(session, {import_file_as_result(path)});
        } catch (const Error& e) {
            import_error = e.what();
        }
        EXPECT_EQ(import_error, reader_error) << c.name;
        if (c.refused) EXPECT_EQ(session_to_json(session), before) << c.name;
        else EXPECT_EQ(session.files.size(), 2u) << c.name;
    }
}

// --- Records back ------------------------------------------------------------------------------------

TEST(TransactionFromRow, NormalisesCategoryAndCutsTheNote) {
    struct Case {
        std::string category;
        std::string note;
        std::string expected_category;
        std::string expected_note;
    };
    // 305 characters, of which the first 300 survive the cut.
    const std::string long_note = std::string(305, 'n');
    std::string e_acute;
    for (int i = 0; i < 301; ++i) e_acute += "\xC3\xA9";
    // Names equal to "uncategorized" after collapsing white space and lower-casing become empty,
    // and other names are normalised. Notes are trimmed and then cut to 300 code points, so 301
    // two-byte characters keep their first 600 bytes.
    const std::vector<Case> cases = {
        {"Uncategorized", "", "", ""},
        {" UNCATEGORIZED ", "", "", ""},
        {"Food   &  Dining ", "  hi  ", "Food & Dining", "hi"},
        {"Un categorized", "", "Un categorized", ""},
        {"Travel", "  " + long_note, "Travel", std::string(300, 'n')},
        {"", e_acute, "", e_acute.substr(0, 600)},
    };
    for (const auto& c : cases) {
        SessionRow row;
        // Only the transaction part of the row is set from the fixture; note and row_id are set
        // separately.
        static_cast<CanonicalTransaction&>(row) = session_tx("desc", c.category);
        row.note = c.note;
        row.row_id = "s.pdf::0";
        CanonicalTransaction expected = session_tx("desc", c.expected_category);
        expected.note = c.expected_note;
        // The result must equal a plain transaction with the expected category and note.
        EXPECT_EQ(transaction_from_row(row), expected) << c.category;
    }
}

TEST(TransactionFromRow, SessionTransactionsInDocumentOrder) {
    ReviewSession session = build_review_session(
        {parse_result("a.pdf", {session_tx("1"), session_tx("2", "Uncategorized")}), parse_result("b.pdf", {session_tx("3")})});
    // The records come out one per row, file by file, in document order.
    auto records = session_transactions(session);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].description, "1");
    EXPECT_EQ(records[1].category, "");
    EXPECT_EQ(records[2].source_file, "b.pdf");
}

TEST(ExportDownloadName, ByFormatAndMode) {
    // Only the exact mode "view" gives the filtered name. "View", "" and "full" all give the full
    // export.
    EXPECT_EQ(export_download_name("xlsx", "view"), "tallowmere_review_filtered_export.xlsx");
    EXPECT_EQ(export_download_name("csv", "full"), "tallowmere_review_full_export.csv");
    EXPECT_EQ(export_download_name("csv", "View"), "tallowmere_review_full_export.csv");
    EXPECT_EQ(export_download_name("csv", ""), "tallowmere_review_full_export.csv");
}

// --- JSON ---------------------------------------------------------------------------------------------

TEST(SessionJson, EmptyDocument) {
    // Keys come in a fixed order, with ", " and ": " separators as Python writes them.
    EXPECT_EQ(session_to_json(empty_review_session()),
              "{\"summary\": {\"total_files\": 0, \"matched_files\": 0, \"unmatched_files\": 0, "
              "\"total_rows_exported\": 0, \"rows_flagged_for_review\": 0}, \"categories\": [], "
              "\"category_overrides\": [], \"files\": []}");
}

TEST(SessionJson, AppendsToTheBuffer) {
    std::string out = "{\"session\": ";
    // The writer appends to what the buffer already holds, so it can be embedded in a larger
    // object.
    write_session_json(out, empty_review_session());
    out += "}";
    EXPECT_EQ(out.rfind("{\"session\": {\"summary\": ", 0), 0u);
    EXPECT_EQ(out.back(), '}');
}

// A document with awkward values, written by us, read by Python's json.loads
// (refusing NaN and Infinity) and written again by json.dumps: the texts must
// be the same, and each object's keys must come in the documented order.
TEST(SessionJson, MatchesPythonJsonDumpsAndMemberOrder) {
    auto odd = session_tx("Caf\xC3\xA9 \"Rio\"\t\\ \x01 \xF0\x9F\x98\x80 \xE2\x80\xA8", "Food & Dining");
    // NaN and both infinities must be written as null, because the Python side refuses the NaN and
    // Infinity constants.
    odd.amount = std::numeric_limits<double>::quiet_NaN();
    odd.balance = std::nullopt;
    // Large and small floats must use Python's float repr: "1e+16", "1e-05" and "-0.0".
    odd.row_confidence = 1e16;
    auto inf = session_tx("inf", "");
    inf.amount = -std::numeric_limits<double>::infinity();
    inf.balance = std::numeric_limits<double>::infinity();
    inf.row_confidence = 0.1;
    auto tiny = session_tx("tiny");
    tiny.amount = 1e-05;
    tiny.balance = -0.0;
    tiny.row_confidence = 12.0;
    FileParseResultDetails unmatched;
    // An unmatched result with a non-ASCII name, a quoted error message and one candidate.
    unmatched.diagnostics.source_file = "\xC3\xBC" "ber.pdf";
    unmatched.diagnostics.parser_candidates = {{"p1", 0.25, 0.6, false}};
    unmatched.diagnostics.warning_messages = {"No parser matched", "l\xC3\xA4nger"};
    unmatched.diagnostics.error_message = "bad \"pdf\"";
    ReviewSession session = build_review_session({parse_result("a.pdf", {odd, inf, tiny}), unmatched});
    session.category_overrides.push_back({"  Caf\xC3\xA9 ", "Food & Dining"});
    const std::string json = session_to_json(session);

    auto py = run_python(
        "import sys, json\n"
        "def refuse(name): raise ValueError(name)\n"
        "text = sys.stdin.read()\n"
        "doc = json.loads(text, parse_constant=refuse)\n"
        "print(json.dumps(doc) == text)\n"
        "print(list(doc))\n"
        "print(list(doc['summary']))\n"
        "print(list(doc['category_overrides'][0]))\n"
        "print(list(doc['files'][0]))\n"
        "print(list(doc['files'][0]['parser_candidates'][0]))\n"
        "print(list(doc['files'][0]['rows'][0]))\n"
        "row = doc['files'][0]['rows'][0]\n"
        "print(row['amount'], row['balance'], row['description'] == 'Caf\\u00e9 \"Rio\"\\t\\\\ \\x01 \\U0001F600 \\u2028')\n"
        "print([type(v).__name__ for v in doc['files'][1].values()])\n",
        json);
    ASSERT_EQ(py.exit_code, 0) << py.err << json;
    auto lines = lines_of(py.out);
    // The script prints nine lines; fewer would mean it stopped early.
    ASSERT_EQ(lines.size(), 9u) << py.out;
    EXPECT_EQ(lines[0], "True") << json;
    EXPECT_EQ(lines[1], "['summary', 'categories', 'category_overrides', 'files']");
    EXPECT_EQ(lines[2],
              "['total_files', 'matched_files', 'unmatched_files', 'total_rows_exported', 'rows_flagged_for_review']");
    EXPECT_EQ(lines[3], "['description', 'category']");
    EXPECT_EQ(lines[4],
              "['source_file', 'matched', 'selected_parser_id', 'selected_score', 'selected_threshold', 'row_count', "
              "'warning_messages', 'error_message', 'parser_candidates', 'rows']");
    EXPECT_EQ(lines[5], "['parser_id', 'score', 'threshold', 'selected']");
    EXPECT_EQ(lines[6],
              "['statement_start', 'statement_end', 'account_number', 'account_last4', 'post_date', 'description', "
              "'amount', 'balance', 'direction', 'source_file', 'parser_id', 'parser_version', 'row_confidence', "
              "'review_flag', 'review_reason', 'account_type', 'category', 'note', 'row_id']");
    // NaN and the missing balance both read back as None, and the description survives the round
    // trip exactly.
    EXPECT_EQ(lines[7], "None None True");
    // For the unmatched file, the parser id, score and threshold are null, the row count is an
    // integer and the lists are lists.
    EXPECT_EQ(lines[8], "['str', 'bool', 'NoneType', 'NoneType', 'NoneType', 'int', 'list', 'str', 'list', 'list']");
    EXPECT_NE(json.find("\"amount\": null, \"balance\": null"), std::string::npos);
    EXPECT_NE(json.find("\"row_confidence\": 1e+16"), std::string::npos);
    EXPECT_NE(json.find("\"amount\": 1e-05, \"balance\": -0.0"), std::string::npos);
}

TEST(SessionJson, RowWriterWritesOneRow) {
    ReviewSession session = build_review_session({parse_result("a.pdf", {session_tx("A")})});
    std::string out;
    write_session_row_json(out, session.files[0].rows[0]);
    // Shows the fixture values session_tx fills in, together with the row's empty category and
    // note and its id.
    EXPECT_EQ(out,
              "{\"statement_start\": \"2024-01-01\", \"statement_end\": \"2024-01-31\", \"account_number\": "
              "\"000123456789\", \"account_last4\": \"6789\", \"post_date\": \"2024-01-05\", \"description\": \"A\", "
              "\"amount\": -12.5, \"balance\": 100.25, \"direction\": \"debit\", \"source_file\": \"a.pdf\", "
              "\"parser_id\": \"acme_checking\", \"parser_version\": \"1.2.0\", \"row_confidence\": 0.95, "
              "\"review_flag\": \"no\", \"review_reason\": \"\", \"account_type\": \"checking\", \"category\": \"\", "
              "\"note\": \"\", \"row_id\": \"a.pdf::0\"}");
}

}  // namespace
}  // namespace tallowmere
