/*
 * Tests the operations that edit a review session after it has been built: changing one row,
 * applying a category to every row with the same description, re-running the rules, building the
 * category editor list and filtering rows. Each test builds a fresh session from parse_result
 * fixtures with build_review_session, edits it, and then checks row categories, notes, the
 * category list or the override list. Refusals are checked by comparing session_to_json before and
 * after the call, so a refused edit must leave the whole document unchanged. Recategorisation is
 * also checked against a step-by-step version made from the public operations.
 */
#include "review/session_edit.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "base/error.h"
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
using testing::term_rule;

using RowCategories = std::vector<std::pair<std::string, std::string>>;

// Runs the action and returns the kind and message of the Error it throws. If nothing is thrown it
// returns Internal with "(no error)", so a test that expects BadInput or NotFound fails with a
// readable message instead of passing. Exceptions that are not Error are not caught.
std::pair<ErrorKind, std::string> error_of(const std::function<void()>& action) {
    try {
        action();
    } catch (const Error& e) {
        return {e.kind(), e.what()};
    }
    return {ErrorKind::Internal, "(no error)"};
}

// Joins n copies of piece, and gives an empty string for n = 0. With the two-byte sequence used
// below, repeat(..., 300) is 600 bytes but 300 code points, which is what the note limit counts.
std::string repeat(std::string_view piece, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += piece;
    return out;
}

// --- One row ---------------------------------------------------------------------

TEST(UpdateSessionRow, NoteLengthIsCheckedAfterTrimming) {
    // One note to try: whether the update accepts it and, if so, the note stored afterwards.
    struct Case {
        std::string note;
        bool accepted;
        std::string stored;
    };
    // The limit is 300 and is applied after trimming. 300 'a' padded with spaces and a newline
    // passes and is stored trimmed, 301 two-byte characters fail, and a blank note is stored as
    // empty.
    const std::vector<Case> cases = {
        {std::string(300, 'a'), true, std::string(300, 'a')},
        {std::string(301, 'a'), false, ""},
        {"  " + std::string(300, 'a') + " \n", true, std::string(300, 'a')},
        {repeat("\xC3\xA9", 300), true, repeat("\xC3\xA9", 300)},  // code points, not bytes
        {repeat("\xC3\xA9", 301), false, ""},
        {"   ", true, ""},
    };
    for (const auto& c : cases) {
        // A fresh session for each case, so every refusal is compared against the same starting
        // state. Row ids are the file name, "::" and the row's index.
        ReviewSession session = build_review_session({parse_result("a.pdf", {session_tx("A")})});
        // Setting a note first shows that an accepted note replaces it, and that a blank one
        // clears it to "".
        session.files[0].rows[0].note = "old";
        if (c.accepted) {
            // The category is normalised too: outer spaces are dropped and the inner run of three
            // spaces becomes one, giving "New Name".
            EXPECT_TRUE(update_session_row(session, "a.pdf::0", "  New   Name ", c.note));
            EXPECT_EQ(session.files[0].rows[0].note, c.stored);
            EXPECT_EQ(session.files[0].rows[0].category, "New Name");
            continue;
        }
        // The snapshot covers the category list as well, so the note must be refused before "New
        // Name" is stored or listed.
        const std::string before = session_to_json(session);
        auto [kind, message] = error_of([&] { update_session_row(session, "a.pdf::0", "New Name", c.note); });
        EXPECT_EQ(kind, ErrorKind::BadInput);
        EXPECT_EQ(message, "Note must be 300 characters or fewer.");
        EXPECT_EQ(session_to_json(session), before);  // the category did not join the list either
    }
}

// The category is optional here: std::nullopt leaves the row's category alone, and the nullopt
// note leaves "keep" in place in every case.
TEST(UpdateSessionRow, CategoryCases) {
    struct Case {
        std::string row_id;
        std::optional<std::string> category;
        bool found;
        std::string stored;                     // the row's category afterwards
        std::vector<std::string> categories;   // the list afterwards
    };
    // An empty category clears the row and adds nothing. UNCATEGORIZED is stored as written here,
    // with outer spaces trimmed. An unknown row id returns false but the new name still joins the
    // sorted list, as with "New".
    const std::vector<Case> cases = {
        {"a.pdf::0", "", true, "", {"Travel"}},                            // clears, adds nothing
        {"a.pdf::0", "  Pet   Care ", true, "Pet Care", {"Pet Care", "Travel"}},
        {"a.pdf::0", " UNCATEGORIZED ", true, "UNCATEGORIZED", {"Travel", "UNCATEGORIZED"}},
        {"a.pdf::9", "New", false, "Travel", {"New", "Travel"}},           // the name stays
        {"a.pdf::9", "", false, "Travel", {"Travel"}},
        {"a.pdf::0", std::nullopt, true, "Travel", {"Travel"}},
    };
    for (const auto& c : cases) {
        // The row starts as "Travel", so the list starts as {"Travel"} and each expected list
        // shows what the call added.
        ReviewSession session = build_review_session({parse_result("a.pdf", {session_tx("A", "Travel")})});
        session.files[0].rows[0].note = "keep";
        // The return value reports whether the row id was found, independent of whether the list
        // changed.
        EXPECT_EQ(update_session_row(session, c.row_id, c.category, std::nullopt), c.found) << c.row_id;
        EXPECT_EQ(session.files[0].rows[0].category, c.stored);
        EXPECT_EQ(session.files[0].rows[0].note, "keep");
        EXPECT_EQ(session.categories, c.categories);
    }
    // update_session_row_category sets only the category of the found row.
    ReviewSession session = build_review_session({parse_result("a.pdf", {session_tx("A", "Travel")})});
    EXPECT_TRUE(update_session_row_category(session, "a.pdf::0", "Fun"));
    EXPECT_EQ(session.files[0].rows[0].category, "Fun");
}

// --- Same description ---------------------------------------------------------------

ReviewSession coffee_session() {
    // The first, second, fifth and seventh descriptions differ only in case and white space, so
    // they share the match form "coffee shop". "Coffee Shops" differs by a letter, "Tea House" is
    // unrelated and "   " is blank. Two files show that an override reaches across files.
    return build_review_session(
        {parse_result("a.pdf", {session_tx("Coffee  Shop"), session_tx("coffee shop", "Food & Dining"),
                                session_tx("Coffee Shops"), session_tx("   ")}),
         parse_result("b.pdf", {session_tx(" COFFEE\tSHOP "), session_tx("Tea House"), session_tx("coffee  shop")})});
}

TEST(ApplyOverride, SetsEveryRowWithTheSameMatchForm) {
    ReviewSession session = coffee_session();
    // The override matches a.pdf::0, a.pdf::1, b.pdf::0 and b.pdf::2, so the count is 4. The
    // description returned is the chosen row's raw text, not its match form.
    AppliedOverride applied = apply_session_category_override(session, "a.pdf::0", "  Coffee   Time ");
    EXPECT_EQ(applied.applied_count, 4);
    EXPECT_EQ(applied.description, "Coffee  Shop");
    EXPECT_EQ(row_categories(session), (RowCategories{{"a.pdf::0", "Coffee Time"},
                                                      {"a.pdf::1", "Coffee Time"},
                                                      {"a.pdf::2", ""},
                                                      {"a.pdf::3", ""},
                                                      {"b.pdf::0", "Coffee Time"},
                                                      {"b.pdf::1", ""},
                                                      {"b.pdf::2", "Coffee Time"}}));
    // The stored override keeps the raw description and the normalised category.
    EXPECT_EQ(session.category_overrides, (std::vector<CategoryOverride>{{"Coffee  Shop", "Coffee Time"}}));
    // "Food & Dining" stays in the list although no row uses it any more; applying an override
    // adds names but does not prune them.
    EXPECT_EQ(session.categories, (std::vector<std::string>{"Coffee Time", "Food & Dining"}));

    // Applying again counts the rows that already have it.
    EXPECT_EQ(apply_session_category_override(session, "b.pdf::2", "Coffee Time").applied_count, 4);
}

TEST(ApplyOverride, ANewChoiceReplacesTheOldOneAtTheEnd) {
    ReviewSession session = coffee_session();
    // The third call hits the same match form as the first, so the "First" entry is taken out and
    // the "Second" entry is added after "Tea House". Its description is that of b.pdf::0.
    apply_session_category_override(session, "a.pdf::0", "First");
    apply_session_category_override(session, "b.pdf::1", "Tea");
    apply_session_category_override(session, "b.pdf::0", "Second");
    EXPECT_EQ(session.category_overrides,
              (std::vector<CategoryOverride>{{"Tea House", "Tea"}, {" COFFEE\tSHOP ", "Second"}}));
    // a.pdf::1 shares the match form, so it ends with the latest choice.
    EXPECT_EQ(session.files[0].rows[1].category, "Second");
}

// The checks run in a fixed order: the row lookup first, then a blank category, then a blank
// description. So a.pdf::99 with an empty category gives NotFound, and a.pdf::3 with "  " reports
// the category, not its blank description.
TEST(ApplyOverride, RefusalsInOrderChangeNothing) {
    struct Case {
        std::string row_id;
        std::string category;
        ErrorKind kind;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"a.pdf::99", "", ErrorKind::NotFound, "Row not found."},
        {"a.pdf::99", "Coffee", ErrorKind::NotFound, "Row not found."},
        {"a.pdf::3", "  ", ErrorKind::BadInput, "Category is required."},
        {"a.pdf::0", "\t", ErrorKind::BadInput, "Category is required."},
        {"a.pdf::3", "Coffee", ErrorKind::BadInput, "Row description is required."},
    };
    for (const auto& c : cases) {
        ReviewSession session = coffee_session();
        // Each refusal must leave the serialised document byte for byte as it was.
        const std::string before = session_to_json(session);
        auto [kind, message] = error_of([&] { apply_session_category_override(session, c.row_id, c.category); });
        EXPECT_EQ(kind, c.kind) << c.row_id << " " << c.category;
        EXPECT_EQ(message, c.message);
        EXPECT_EQ(session_to_json(session), before);
    }
}

TEST(ApplyOverrides, AgainAfterHandEditsAndNewRows) {
    // A session with no overrides has nothing to apply, so the count is 0.
    ReviewSession session = coffee_session();
    EXPECT_EQ(apply_session_category_overrides(session), 0);
    apply_session_category_override(session, "a.pdf::0", "Coffee");
    // A hand edit lasts until the overrides are applied again.
    update_session_row(session, "b.pdf::2", "Snacks", std::nullopt);
    // The appended file's row has the same match form as the override, but arrives with
    // "Imported".
    session = append_review_session(std::move(session), {parse_result("c.pdf", {session_tx("COFFEE SHOP", "Imported")})});
    // The count is the rows whose category changed, not the rows matched: b.pdf::2 and c.pdf::0
    // change, and the other three already hold "Coffee". A second run therefore gives 0.
    EXPECT_EQ(apply_session_category_overrides(session), 2);
    EXPECT_EQ(session.files[1].rows[2].category, "Coffee");
    EXPECT_EQ(session.files[2].rows[0].category, "Coffee");
    EXPECT_EQ(apply_session_category_overrides(session), 0);
}

TEST(ApplyOverrides, LaterOverrideWinsAndBadOnesAreSkipped) {
    // Overrides with a blank description or a blank category are skipped. The first and last
    // entries share one match form, so the later one wins on the same four rows.
    ReviewSession session = coffee_session();
    session.category_overrides = {{"coffee shop", "One"}, {"  ", "Blank"}, {"Tea House", "  "},
                                  {"COFFEE SHOP", " Two  Words "}};
    EXPECT_EQ(apply_session_category_overrides(session), 4);
    EXPECT_EQ(session.files[0].rows[0].category, "Two Words");
    // b.pdf::1 keeps its empty category, because the Tea House override has a blank category and
    // is skipped.
    EXPECT_EQ(session.files[1].rows[1].category, "");
    // "One" is listed although every row it reached was then set to "Two Words", so each valid
    // override adds its name. "Blank" is not listed.
    EXPECT_EQ(session.categories, (std::vector<std::string>{"Food & Dining", "One", "Two Words"}));
}

// --- Rules changed ------------------------------------------------------------------------

TEST(Recategorize, RulesOverwriteEveryRowThenOverridesWin) {
    std::vector<CategoryRule> rules = {term_rule("Coffee", {"coffee"}), term_rule("Tea", {"tea"}, 60)};
    // The rules overwrite categories chosen by hand or imported: "CHECK 104" loses "Hand Picked"
    // because no rule matches it, and the imported b.csv row loses "Imported".
    ReviewSession session = build_review_session(
        {parse_result("a.pdf", {session_tx("COFFEE BAR"), session_tx("CHECK 104", "Hand Picked"),
                                session_tx("TEA ROOM", "Uncategorized"), session_tx("Green Tea", "Hand Picked")}),
         parse_result("b.csv", {session_tx("COFFEE BAR", "Imported"), session_tx("MISC")}, "imported")});
    // A name that no row or rule uses, which the recategorisation drops from the list.
    session.categories.push_back("Only Added");
    // The lower-case description still matches the row "Green Tea" through the shared match form.
    session.category_overrides = {{"green tea", "Hand Picked"}};
    // Rows changed by the rules: a.pdf::0 ("" to Coffee), a.pdf::1 (cleared),
    // a.pdf::2 (to Tea), a.pdf::3 (Hand Picked to Tea, then back by the
    // override, still counted), b.csv::0 (Imported to Coffee).
    EXPECT_EQ(recategorize_session_rows(session, rules), 5);
    EXPECT_EQ(row_categories(session), (RowCategories{{"a.pdf::0", "Coffee"},
                                                      {"a.pdf::1", ""},
                                                      {"a.pdf::2", "Tea"},
                                                      {"a.pdf::3", "Hand Picked"},
                                                      {"b.csv::0", "Coffee"},
                                                      {"b.csv::1", ""}}));
    // The list is rebuilt from row categories and rule names: "Coffee" and "Tea" come from the
    // rules, "Hand Picked" from the overridden row, and "Only Added" is gone.
    EXPECT_EQ(session.categories, (std::vector<std::string>{"Coffee", "Hand Picked", "Tea"}));
    EXPECT_EQ(recategorize_session_rows(session, rules), 1);  // the overridden row, every time
}

// The three steps one after another, with the public operations, against
// which the one-pass version is compared.
int64_t recategorize_step_by_step(ReviewSession& session, const std::vector<CategoryRule>& rules) {
    // Counts only the rule pass. Changes made afterwards by the overrides are not added, so a row
    // the rules change and an override changes back still counts once.
    int64_t changed = 0;
    for (auto& file : session.files)
        for (auto& row : file.rows) {
            // An empty result from the rules clears whatever category the row had.
            std::string by_rules = auto_categorize(row.description, rules);
            // The row's category is normalised before the comparison, so "Food  &  Dining" against
            // a rule giving "Food & Dining" is not a change. The rule's result is used as it
            // stands.
            if (normalize_category_name(row.category) == by_rules) continue;
            row.category = by_rules;
            ++changed;
        }
    // The overrides run after the rules so that they win over them.
    apply_session_category_overrides(session);
    // The list is refreshed last so that it reflects the categories the overrides left.
    refresh_session_categories(session, rules);
    return changed;
}

TEST(Recategorize, SameAsTheStepsOneAfterAnother) {
    struct Case {
        std::string name;
        std::vector<CategoryRule> rules;
        std::vector<CategoryOverride> overrides;
    };
    // The cases cover the built-in rules, overrides including one with an empty description, rule
    // names and overrides that are not normalised, and no rules at all.
    const std::vector<Case> cases = {
        {"builtin", builtin_rules(), {}},
        {"builtin and overrides", builtin_rules(), {{"uber trip", "Rides"}, {" Starbucks  #1 ", "Coffee"}, {"", "X"}}},
        {"rule name not normalised", {term_rule("Pet  Care", {"vet"}), term_rule("Coffee", {"starbucks"}, 60)},
         {{"VET", " Pet  Care "}}},
        {"no rules", {}, {{"uber trip", "Rides"}}},
    };
    for (const auto& c : cases) {
        // The rows include categories that are not normalised, a non-ASCII description, an empty
        // description and an imported file, so both versions must treat each of them alike.
        ReviewSession session = build_review_session(
            {parse_result("a.pdf", {session_tx("UBER TRIP"), session_tx("uber  trip", "Hand"),
                                    session_tx("STARBUCKS #1", "Food  &  Dining"), session_tx("Starbucks #1", "Food & Dining"),
                                    session_tx("VET", "Pet Care"), session_tx("vet", "Pet  Care"), session_tx("CHECK 1", "Mine"),
                                    session_tx("Caf\xC3\xA9 VET"), session_tx("")}),
             parse_result("b.csv", {session_tx("UBER TRIP", "Imported"), session_tx("vet")}, "imported")});
        session.category_overrides = c.overrides;
        session.categories.push_back("Hand Added");
        // Both versions start from identical copies. Comparing their JSON covers rows, the
        // category list, the overrides and the summary.
        ReviewSession expected = session;
        const int64_t expected_count = recategorize_step_by_step(expected, c.rules);
        EXPECT_EQ(recategorize_session_rows(session, c.rules), expected_count) << c.name;
        EXPECT_EQ(session_to_json(session), session_to_json(expected)) << c.name;
    }
}

TEST(Recategorize, BuiltinRules) {
    ReviewSession session = build_review_session(
        {parse_result("a.pdf", {session_tx("DIRECT DEPOSIT ACME CORP"), session_tx("UBER *EATS"),
                                session_tx("CHECK 104", "Food & Dining")})});
    // All three rows change: two get rule categories and "CHECK 104" is cleared.
    EXPECT_EQ(recategorize_session_rows(session, builtin_rules()), 3);
    EXPECT_EQ(row_categories(session), (RowCategories{{"a.pdf::0", "Income"},
                                                      {"a.pdf::1", "Food & Dining"},
                                                      {"a.pdf::2", ""}}));
    // The list is just the 13 built-in rule names, since both row categories are among them.
    EXPECT_EQ(session.categories.size(), 13u);
}

TEST(RefreshCategories, DropsNamesNoRowOrRuleUses) {
    // The session is built with no rules, so the only names are "Used" and then the one added by
    // hand.
    ReviewSession session = build_review_session({parse_result("a.pdf", {session_tx("A", "Used")})});
    add_session_category(session, "Hand Added");
    // The copied row is given a name that is not normalised; an edit operation would not store
    // such a name.
    session.files[0].rows.push_back(session.files[0].rows[0]);
    session.files[0].rows.back().category = "Not  Normal";
    // "Hand Added" is dropped because no row or rule uses it. The row's name is listed in
    // normalised form, and the rule name is listed too.
    refresh_session_categories(session, {term_rule("Rule Name", {"x"})});
    EXPECT_EQ(session.categories, (std::vector<std::string>{"Not Normal", "Rule Name", "Used"}));
}

// --- Category editor ---------------------------------------------------------------------------

std::vector<std::string> sources(const CategoryRule& rule) {
    // The source text of each of the rule's patterns, in order.
    std::vector<std::string> out;
    for (const auto& p : rule.patterns) out.push_back(p.source());
    return out;
}

TEST(CategoryEditor, UserRuleWinsAndRegistryRulesGiveHints) {
    // term_rule and pattern_rule take the name, the terms or patterns, an optional priority and a
    // source. Only "user" rules are treated as the user's.
    CategoryRule user = term_rule("Groceries", {"whole foods", "at&t (x)"}, 70, "user");
    CategoryRule registry = pattern_rule("Groceries", {"kroger|safeway", "aldi"}, 55, "registry");
    auto both = build_category_editor_payload({user, registry});
    ASSERT_EQ(both.size(), 1u);
    // With both rules, the entry takes the user rule's priority and terms, and the registry
    // patterns appear only as hints.
    EXPECT_EQ(both[0], (CategoryEditorEntry{"Groceries", 70, {"whole foods", "at&t (x)"}, true, {},
                                            {"kroger|safeway", "aldi"}}));

    auto alone = build_category_editor_payload({registry});
    // Without a user rule the registry priority is shown, is_user_rule is false and there are no
    // terms.
    EXPECT_EQ(alone[0], (CategoryEditorEntry{"Groceries", 55, {}, false, {}, {"kroger|safeway", "aldi"}}));

    CategoryRule user_patterns = pattern_rule("Groceries", {"trader joe'?s"}, 40, "user");
    // A later user rule for the same name replaces the earlier one: its priority of 40 is used,
    // the terms are gone and its patterns become user_patterns. The registry hints remain.
    auto patterns = build_category_editor_payload({user, registry, user_patterns});
    EXPECT_EQ(patterns[0], (CategoryEditorEntry{"Groceries", 40, {}, true, {"trader joe'?s"},
                                                {"kroger|safeway", "aldi"}}));

    // A user rule with no patterns still marks the entry as the user's, with every list empty.
    CategoryRule manual = pattern_rule("Groceries", {}, 65, "user");
    EXPECT_EQ(build_category_editor_payload({manual})[0],
              (CategoryEditorEntry{"Groceries", 65, {}, true, {}, {}}));
}

TEST(CategoryEditor, HintsFromEveryNonUserRuleWithoutRepeats) {
    CategoryRule first = pattern_rule("Shops", {"a", "b"}, 60, "registry");
    CategoryRule second = pattern_rule("Shops", {"b", "c", "a"}, 50, "registry");
    // The hints from both registry rules are merged in order of first appearance, and "a" and "b"
    // are not repeated. The priority shown is 60, from the first rule.
    auto entries = build_category_editor_payload({first, second});
    EXPECT_EQ(entries[0].priority, 60);
    EXPECT_EQ(entries[0].hint_patterns, (std::vector<std::string>{"a", "b", "c"}));
}

TEST(CategoryEditor, UserRuleDisplacingABuiltinHasNoHints) {
    std::vector<CategoryRule> rules = {term_rule("Food & Dining", {"tacos"}, 65, "user")};
    // Every default spec except "Food & Dining" is compiled, so the user rule stands alone for
    // that name.
    for (const auto& spec : default_specs())
        if (spec.name != "Food & Dining") rules.push_back(compile_spec(spec));
    auto entries = build_category_editor_payload(rules);
    // One entry per name: twelve built-in names plus the user's "Food & Dining".
    ASSERT_EQ(entries.size(), 13u);
    auto food = std::find_if(entries.begin(), entries.end(), [](const auto& e) { return e.name == "Food & Dining"; });
    ASSERT_NE(food, entries.end());
    EXPECT_TRUE(food->is_user_rule);
    // No non-user rule carries that name, so the user's entry gets no hints.
    EXPECT_TRUE(food->hint_patterns.empty());
    auto income = std::find_if(entries.begin(), entries.end(), [](const auto& e) { return e.name == "Income"; });
    ASSERT_NE(income, entries.end());
    EXPECT_FALSE(income->is_user_rule);
    EXPECT_EQ(income->priority, 70);
    EXPECT_TRUE(income->terms.empty());
    // The Income entry's hints are the pattern sources of the compiled default spec at index 1, in
    // the same order.
    EXPECT_EQ(income->hint_patterns, sources(compile_spec(default_specs()[1])));
}

TEST(CategoryEditor, SortedByLowerCasedNameStably) {
    // Names that are equal when lower-cased, "Alpha" and "alpha", keep their input order. The name
    // starting with a non-ASCII byte sorts after every ASCII name.
    auto entries = build_category_editor_payload({pattern_rule("beta", {}), pattern_rule("gamma", {}),
                                                  pattern_rule("Alpha", {}), pattern_rule("alpha", {}),
                                                  pattern_rule("\xC3\x89t\xC3\xA9", {}), pattern_rule("Zed", {})});
    std::vector<std::string> names;
    for (const auto& e : entries) names.push_back(e.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "alpha", "beta", "gamma", "Zed", "\xC3\x89t\xC3\xA9"}));
}

TEST(CategoryEditor, JsonMembersInOrder) {
    auto entries = build_category_editor_payload(
        {term_rule("Caf\xC3\xA9", {"espresso bar"}), pattern_rule("Caf\xC3\xA9", {"\\bcafe\\b"}, 50, "registry")});
    std::string json;
    write_category_editor_json(json, entries);
    EXPECT_EQ(json,
              "[{\"name\": \"Caf\\u00e9\", \"priority\": 65, \"terms\": [\"espresso bar\"], \"is_user_rule\": true, "
              "\"user_patterns\": [], \"hint_patterns\": [\"\\\\bcafe\\\\b\"]}]");
    // Python reads the text and writes it again; "True" means it is exactly what json.dumps gives.
    auto py = run_python("import sys, json\ntext = sys.stdin.read()\nprint(json.dumps(json.loads(text)) == text)\n",
                         json);
    EXPECT_EQ(py.out, "True\n") << py.err;
    std::string empty;
    // No entries gives the empty array.
    write_category_editor_json(empty, {});
    EXPECT_EQ(empty, "[]");
}

// --- Filter ----------------------------------------------------------------------------------------

ReviewSession filter_session() {
    // Builds one transaction with a date, a review flag, a category and an optional note.
    auto row = [](std::string description, std::string date, std::string flag, std::string category,
                  std::string note = "") {
        auto tx = session_tx(std::move(description), std::move(category), std::move(date), std::move(flag));
        tx.note = std::move(note);
        return tx;
    };
    // The fixture mixes "yes" and "Yes" flags, an empty date, a note holding a month, a non-ASCII
    // description and empty categories.
    ReviewSession session = build_review_session(
        {parse_result("a.pdf", {row("COFFEE BAR", "2024-01-05", "yes", "Food & Dining"),
                                row("Rent", "2024-02-01", "no", ""),
                                row("Caf\xC3\x89 Rio", "2024-02-10", "Yes", "Uncategorized", "paid 2024-03 bill")}),
         parse_result("b.pdf", {row("Transfer 2024-02 x", "", "yes", "Food  &  Dining"),
                                row("Book", "2024-03-01", "no", "Shopping", "coffee with Al")}),
         parse_result("c.csv", {row("Misc", "2024-01-31", "no", "")})});
    // Stored as an edit can store them: the name itself, and a name not normalised.
    session.files[0].rows[2].category = "Uncategorized";
    // Set after the build, which would otherwise normalise this name.
    session.files[1].rows[0].category = "Food  &  Dining";
    return session;
}

// The row ids of the filtered rows, in the order returned.
std::vector<std::string> ids_of(const std::vector<const SessionRow*>& rows) {
    std::vector<std::string> out;
    for (const SessionRow* row : rows) out.push_back(row->row_id);
    return out;
}

TEST(FilterRows, Table) {
    struct Case {
        std::string name;
        SessionRowFilter filter;
        std::vector<std::string> expected;
    };
    // Every row in document order, the result when no test narrows the set.
    const std::vector<std::string> all = {"a.pdf::0", "a.pdf::1", "a.pdf::2", "b.pdf::0", "b.pdf::1", "c.csv::0"};
    // Makes a filter from defaults with one setter applied, so that each case shows only the
    // fields it changes.
    auto with = [](auto set) {
        SessionRowFilter f;
        set(f);
        return f;
    };
    // The query is trimmed, matched without regard to case (including non-ASCII letters), and
    // searched in description, date and note, so "2024-02" finds two dates and one description.
    // Only the exact row_filter "review" keeps the "yes" flags, leaving out "Yes". Start and end
    // dates are inclusive, and the row with no date passes the end test but not the start test.
    // The category keyword "uncategorized" means an empty category, while other names are trimmed
    // but compared exactly against the normalised row category. "all" and "" keep every row. Only
    // scope "active" with a non-empty source_file narrows to that file. visible_sources ignores
    // empty names, keeps nothing if only an empty name is given, and keeps everything if the list
    // is empty.
    const std::vector<Case> cases = {
        {"defaults", {}, all},
        {"blank query", with([](auto& f) { f.query = "   "; }), all},
        {"month", with([](auto& f) { f.query = " 2024-02 "; }), {"a.pdf::1", "a.pdf::2", "b.pdf::0"}},
        {"upper-case query", with([](auto& f) { f.query = "COFFEE"; }), {"a.pdf::0", "b.pdf::1"}},
        {"note", with([](auto& f) { f.query = "2024-03"; }), {"a.pdf::2", "b.pdf::1"}},
        {"non-ASCII", with([](auto& f) { f.query = "CAF\xC3\x89"; }), {"a.pdf::2"}},
        {"review", with([](auto& f) { f.row_filter = "review"; }), {"a.pdf::0", "b.pdf::0"}},
        {"Review", with([](auto& f) { f.row_filter = "Review"; }), all},
        {"start", with([](auto& f) { f.start_date = "2024-02-01"; }), {"a.pdf::1", "a.pdf::2", "b.pdf::1"}},
        {"end", with([](auto& f) { f.end_date = "2024-01-31"; }), {"a.pdf::0", "b.pdf::0", "c.csv::0"}},
        {"range", with([](auto& f) { f.start_date = "2024-01-31"; f.end_date = "2024-02-01"; }),
         {"a.pdf::1", "c.csv::0"}},
        {"uncategorized", with([](auto& f) { f.category_filter = "uncategorized"; }), {"a.pdf::1", "c.csv::0"}},
        {"Uncategorized", with([](auto& f) { f.category_filter = " Uncategorized "; }), {"a.pdf::2"}},
        {"one name", with([](auto& f) { f.category_filter = " Food & Dining "; }), {"a.pdf::0", "b.pdf::0"}},
        {"name is case-sensitive", with([](auto& f) { f.category_filter = "food & dining"; }), {}},
        {"inner spaces kept", with([](auto& f) { f.category_filter = "Food  &  Dining"; }), {}},
        {"all", with([](auto& f) { f.category_filter = "all"; }), all},
        {"empty", with([](auto& f) { f.category_filter = ""; }), all},
        {"active", with([](auto& f) { f.scope = "active"; f.source_file = "b.pdf"; }), {"b.pdf::0", "b.pdf::1"}},
        {"active without file", with([](auto& f) { f.scope = "active"; }), all},
        {"active with empty file", with([](auto& f) { f.scope = "active"; f.source_file = ""; }), all},
        {"other scope", with([](auto& f) { f.scope = "Active"; f.source_file = "b.pdf"; }), all},
        {"visible", with([](auto& f) { f.visible_sources = std::vector<std::string>{"c.csv", "", "a.pdf"}; }),
         {"a.pdf::0", "a.pdf::1", "a.pdf::2", "c.csv::0"}},
        {"visible only empty", with([](auto& f) { f.visible_sources = std::vector<std::string>{""}; }), {}},
        {"visible empty list", with([](auto& f) { f.visible_sources = std::vector<std::string>{}; }), all},
        {"active and visible",
         with([](auto& f) {
             // The active file and the visible list have no file in common, and all tests must
             // pass, so no row remains.
             f.scope = "active";
             f.source_file = "b.pdf";
             f.visible_sources = std::vector<std::string>{"a.pdf"};
         }),
         {}},
        {"all tests", with([](auto& f) {
             // Each test narrows the set in turn: "e", the "yes" flag, a date from 2024-01-01 and
             // "Food & Dining" together leave only a.pdf::0.
             f.query = "e";
             f.row_filter = "review";
             f.start_date = "2024-01-01";
             f.category_filter = "Food & Dining";
         }),
         {"a.pdf::0"}},
    };
    ReviewSession session = filter_session();
    // One session serves every case, so the filter must not change it.
    for (const auto& c : cases) EXPECT_EQ(ids_of(filtered_session_rows(session, c.filter)), c.expected) << c.name;
}

TEST(FilterRows, GivesTheDocumentsOwnRows) {
    ReviewSession session = filter_session();
    // The result holds pointers into the session's own rows, so an edit made through one changes
    // the document.
    auto rows = filtered_session_rows(session, {});
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_EQ(rows[0], &session.files[0].rows[0]);
    EXPECT_EQ(rows[5], &session.files[2].rows[0]);
}

}  // namespace
}  // namespace tallowmere
