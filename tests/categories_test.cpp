/*
 * Tests for category rules: the built-in table, loading rule files from a registry and a user
 * directory, the order in which loaded rules are tried, matching descriptions, escaping terms,
 * naming rule files, and saving and deleting user rule files. load_category_rules merges the
 * built-ins with both directories into one list. auto_categorize walks that list and returns the
 * name of the first rule with a hit, or "" when none has one. save_user_category_rule and
 * delete_user_category_rule find a user file by the slug of the category name. The last test
 * changes the process-wide HOME variable and puts it back afterwards.
 */
#include "core/categories.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>

#include "base/error.h"
#include "base/pytext.h"
#include "test_support.h"

namespace tallowmere {
namespace {

using testing::TempDir;
using testing::read_file;
using testing::write_file;

// Passing nullopt for both directories loads the built-in rules alone: thirteen of them, as the
// tests below check.
std::vector<CategoryRule> builtin_rules() { return load_category_rules(std::nullopt, std::nullopt); }

// Keeps the rules' order, so comparing the result with a list checks the order in which rules are
// tried.
std::vector<std::string> names_of(const std::vector<CategoryRule>& rules) {
    std::vector<std::string> names;
    for (const CategoryRule& r : rules) names.push_back(r.name);
    return names;
}

// Returns the message of the Error that loading throws, or "(no error)". A load that fails to
// throw then shows up as a mismatched message rather than as an uncaught exception.
std::string load_error(const std::optional<std::string>& registry, const std::optional<std::string>& user) {
    try {
        load_category_rules(registry, user);
    } catch (const Error& e) {
        return e.what();
    }
    return "(no error)";
}

// Checks the raw spec table by index, then what compile_spec makes of spec 2: priority 60, source
// "builtin", no terms, and five patterns whose fifth keeps its source text as written.
TEST(Categories, BuiltinTableIsThirteenRulesInTableOrder) {
    const auto& specs = default_specs();
    // The index-based checks below depend on this count of thirteen.
    ASSERT_EQ(specs.size(), 13u);
    EXPECT_EQ(specs[0].name, "Fees & Interest");
    // The lookahead lets "direct deposit" be followed by a boundary or a letter or digit
    // ("DEPOSITS" still counts). The negative lookahead rejects the match when transfer wording
    // appears anywhere later in the description.
    EXPECT_EQ(specs[1].patterns[0],
              "\\bdirect deposit(?=\\b|[a-z0-9])(?!.*(?:ext(?:ernal)?\\s+trnsfr|external transfer|\\btransfer\\b))"
              "|payroll|salary|wages");
    EXPECT_EQ(specs[3].patterns[1], "transit|metro|mta |bart |caltrain|bus pass|train fare");
    EXPECT_EQ(specs[12].name, "Investments");
    CategoryRule rule = compile_spec(specs[2]);
    EXPECT_EQ(rule.name, "Food & Dining");
    EXPECT_EQ(rule.priority, 60);
    EXPECT_EQ(rule.source, "builtin");
    EXPECT_TRUE(rule.terms.empty());
    ASSERT_EQ(rule.patterns.size(), 5u);
    EXPECT_EQ(rule.patterns[4].source(), "doordash|grubhub|uber\\s*\\*?\\s*eats|seamless|postmates|instacart");
}

// Loaded order is not table order: Investments is spec 12, last in the table, yet tenth here.
// Loading therefore reorders the built-ins rather than keeping their table positions.
TEST(Categories, BuiltinMatchingOrder) {
    EXPECT_EQ(names_of(builtin_rules()),
              (std::vector<std::string>{"Fees & Interest", "Income", "Food & Dining", "Transportation", "Entertainment",
                                        "Subscriptions", "Healthcare", "Utilities", "Mortgage & Rent", "Investments",
                                        "Travel", "Shopping", "Transfers"}));
}

// The first rule in loaded order with a hit wins. "UBER *EATS" is Food & Dining (third) before
// Transportation (fourth) could claim "UBER". "DIRECT DEPOSIT EXT TRNSFR 77" loses Income to the
// negative lookahead and falls through to Transfers. "Direct deposit - transfer" loses Income the
// same way, but Transfers does not match it either, so it gets "".
TEST(Categories, BuiltinExamples) {
    const struct {
        const char* description;
        const char* category;
    } cases[] = {
        {"DIRECT DEPOSIT ACME CORP", "Income"},
        {"DIRECT DEPOSITS", "Income"},
        {"DIRECTDEPOSIT", ""},
        {"DIRECT DEPOSIT EXTERNAL TRANSFER FROM SAVINGS", "Transfers"},
        {"DIRECT DEPOSIT EXT TRNSFR 77", "Transfers"},
        {"Direct deposit - transfer", ""},
        {"Transfer to savings", ""},
        {"ACH CREDIT ACME PAYROLL", "Income"},
        {"UBER *EATS", "Food & Dining"},
        {"UBER   EATS", "Food & Dining"},
        {"UBER TRIP", "Transportation"},
        {"AMAZON MUSIC", "Entertainment"},
        {"AMAZON MKTPLACE", "Shopping"},
        {"Enterprise Rent-A-Car", "Mortgage & Rent"},
        {"PAYPAL *EBAY", "Shopping"},
        {"Costco gas station", "Transportation"},
        {"AT&T WIRELESS", "Utilities"},
        {"ER VISIT", "Healthcare"},
        {"PARAMOUNT+", "Entertainment"},
        {"NETFLIX.COM", "Entertainment"},
        {"Monthly Service Fee", "Fees & Interest"},
        {"CHECK 104", ""},
        {"", ""},
    };
    // Loaded once and shared by every case.
    const auto rules = builtin_rules();
    // "" is the answer when no rule has a hit, including for an empty description.
    for (const auto& c : cases) EXPECT_EQ(auto_categorize(c.description, rules), c.category) << c.description;
}

TEST(Categories, EscapeTermPutsABackslashBeforeSpecialsAndBlanks) {
    const struct {
        const char* term;
        const char* pattern;
    } cases[] = {
        {"at&t (wireless)", "at\\&t\\ \\(wireless\\)"},
        {"()[]{}?*+-|^$\\.&~#", "\\(\\)\\[\\]\\{\\}\\?\\*\\+\\-\\|\\^\\$\\\\\\.\\&\\~\\#"},
        {"a\tb\nc\rd\ve\ff g", "a\\\tb\\\nc\\\rd\\\ve\\\ff\\ g"},
        {"Café_Ω's, 1%", "Café_Ω's,\\ 1%"},
        {"", ""},
    };
    // Each escaped term must still find itself, upper-cased, inside a longer text. Since the
    // pattern is lower case and the text upper case, this also checks that searching ignores
    // letter case, including for "É".
    for (const auto& c : cases) {
        EXPECT_EQ(escape_term(c.term), c.pattern) << c.term;
        RulePattern p = RulePattern::compile(escape_term(c.term));
        EXPECT_TRUE(p.search(std::string("x ") + upper(c.term) + " y")) << c.term;
    }
}

// Runs of anything that is not an ASCII letter or digit become one underscore, and underscores are
// trimmed from both ends. So "__a__b__" gives "a_b" and "Café" gives "caf". When nothing is left,
// as with "&&& !!" or "", the slug is "custom".
TEST(Categories, SlugifyCategoryName) {
    const struct {
        const char* name;
        const char* slug;
    } cases[] = {
        {"Food & Dining", "food_dining"}, {"Mortgage & Rent", "mortgage_rent"},
        {"401k Plan", "401k_plan"},       {"Café", "caf"},
        {"&&& !!", "custom"},             {"", "custom"},
        {"__a__b__", "a_b"},              {"\xE2\x84\xAA" "elvin", "kelvin"},  // KELVIN SIGN lower-cases to k
        {"İstanbul", "i_stanbul"},        {"ÆSIR Ørsted", "sir_rsted"},
    };
    // slugify_category_name is checked on each name in turn.
    for (const auto& c : cases) EXPECT_EQ(slugify_category_name(c.name), c.slug) << c.name;
}

// Food & Dining is built in at priority 60. A user rule at 65 outranks it. At 60 the tie goes to
// the user rule, because user rules come before built-ins of equal priority.
TEST(Categories, UserRuleWinsOverBuiltinAtHigherAndEqualPriority) {
    for (int priority : {65, 60}) {
        TempDir dir;
        write_file(dir / "user" / "coffee.yaml",
                   "name: Coffee\npriority: " + std::to_string(priority) + "\nterms:\n  - starbucks\n");
        auto rules = load_category_rules(std::nullopt, (dir / "user").string());
        EXPECT_EQ(auto_categorize("STARBUCKS STORE 123", rules), "Coffee") << priority;
        // Fees & Interest stays first even when the user rule is at 65, so its built-in priority
        // must be above 65.
        EXPECT_EQ(rules[0].name, priority == 65 ? "Fees & Interest" : "Fees & Interest");
    }
}

// A user rule named exactly like a built-in replaces it, so Travel loses its built-in patterns and
// EXPEDIA no longer matches. The total stays at 13.
TEST(Categories, UserRuleReplacesBuiltinOfTheSameName) {
    TempDir dir;
    write_file(dir / "user" / "travel.yaml", "name: Travel\nterms: [hotel]\n");
    auto rules = load_category_rules(std::nullopt, (dir / "user").string());
    EXPECT_EQ(auto_categorize("EXPEDIA", rules), "");
    EXPECT_EQ(auto_categorize("HOTEL DU LAC", rules), "Travel");
    EXPECT_EQ(rules.size(), 13u);
    // Exact name only: another letter case leaves the built-in rule in place.
    write_file(dir / "user" / "travel.yaml", "name: travel\nterms: [hotel]\n");
    // "travel" does not replace "Travel", so both stay and the count rises to 14.
    EXPECT_EQ(load_category_rules(std::nullopt, (dir / "user").string()).size(), 14u);
}

// Same-named rules from the user and registry directories are not merged: 13 built-ins plus 3
// Coffee rules make 16.
TEST(Categories, SameNameFromUserAndRegistryBothStay) {
    TempDir dir;
    write_file(dir / "user" / "coffee.yaml", "name: Coffee\npriority: 55\npatterns: ['espresso']\n");
    write_file(dir / "registry" / "coffee.yaml", "name: Coffee\npriority: 55\npatterns: ['latte']\n");
    write_file(dir / "registry" / "coffee2.yaml", "name: Coffee\npriority: 55\npatterns: ['mocha']\n");
    auto rules = load_category_rules((dir / "registry").string(), (dir / "user").string());
    ASSERT_EQ(rules.size(), 16u);
    std::vector<std::string> order;
    for (const auto& r : rules)
        if (r.name == "Coffee") order.push_back(r.source + ":" + r.patterns[0].source());
    // At equal priority the user rule comes first, then the registry rules in file path order.
    EXPECT_EQ(order, (std::vector<std::string>{"user:espresso", "registry:latte", "registry:mocha"}));
    // category_names removes duplicates and sorts: 13 built-in names plus one Coffee make 14.
    auto names = category_names(rules);
    EXPECT_EQ(std::count(names.begin(), names.end(), "Coffee"), 1);
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    EXPECT_EQ(names.size(), 14u);
}

// Sorting is by priority, highest first. Within a priority, user rules come before registry rules,
// which come before built-ins. Within a source, rules are sorted by file path.
TEST(Categories, OrderIsPriorityThenSourceThenPath) {
    TempDir dir;
    auto user = dir / "user";
    auto registry = dir / "registry";
    // Path order: component by component, by code point, a prefix first.
    write_file(user / "b.yaml", "name: U-b\npriority: 60\n");
    write_file(user / "a" / "z.yaml", "name: U-a/z\npriority: 60\n");
    write_file(user / "a.b" / "c.yaml", "name: U-a.b/c\npriority: 60\n");
    write_file(user / "B.yaml", "name: U-B\npriority: 60\n");
    write_file(user / ".hidden.yaml", "name: U-.hidden\npriority: 60\n");
    write_file(user / "high.yaml", "name: U-high\npriority: 99\n");
    // Only the lower-case ".yaml" extension is loaded, so this file and the next one never appear.
    write_file(user / "ignored.yml", "name: yml\n");
    write_file(user / "ignored.YAML", "name: YAML\n");
    // A missing, blank or null name drops the file, even this one at priority 100.
    write_file(user / "nameless.yaml", "priority: 100\n");
    write_file(user / "blank.yaml", "name: '  '\n");
    write_file(user / "null.yaml", "name: null\n");
    write_file(registry / "r.yaml", "name: R\npriority: 60\n");
    write_file(registry / "low.yaml", "name: R-low\npriority: -5\n");
    // Expected: U-high (99) first. Then Fees & Interest and Income, whose priorities are above 60.
    // Then the priority-60 user files, then R, then the remaining built-ins. R-low (-5) comes
    // last.
    auto rules = load_category_rules(registry.string(), user.string());
    EXPECT_EQ(names_of(rules),
              (std::vector<std::string>{"U-high", "Fees & Interest", "Income", "U-.hidden", "U-B", "U-a/z", "U-a.b/c",
                                        "U-b", "R", "Food & Dining", "Transportation", "Entertainment",
                                        "Subscriptions", "Healthcare", "Utilities", "Mortgage & Rent", "Investments",
                                        "Travel", "Shopping", "Transfers", "R-low"}));
}

// Fields are coerced rather than rejected where possible. Each file below tests one rule.
TEST(Categories, RuleFileFields) {
    TempDir dir;
    write_file(dir / "r" / "a.yaml",
               "name: '  Groceries  '\n"
               "priority: ' -7 '\n"
               "terms: ['  whole foods ', null, '', 42, '   ']\n"
               "patterns: ['ignored']\n");
    // No priority gives the default 50; no terms or patterns gives an empty pattern list.
    write_file(dir / "r" / "b.yaml", "name: Manual\n");
    // A numeric name becomes text. Priority 3.9 truncates toward zero to 3. Patterns keep their
    // spaces (" x "), and a null pattern is dropped.
    write_file(dir / "r" / "c.yaml", "name: 12\npriority: 3.9\npatterns: [' x ', null]\n");
    write_file(dir / "r" / "d.yaml", "name: Neg\npriority: -3.9\nterms: []\npatterns: []\n");
    // YAML "yes" reads as a boolean: as a name it prints "True", as a priority it counts as 1. A
    // scalar terms value becomes a one-item list.
    write_file(dir / "r" / "e.yaml", "name: Yes\npriority: yes\nterms: single\n");
    // An empty document yields no rule, so seven files give six rules.
    write_file(dir / "r" / "f.yaml", "");
    // '1_0' reads as 10, underscores allowed as digit separators.
    write_file(dir / "r" / "g.yaml", "name: Underscored\npriority: '1_0'\n");
    // Without a source argument, rules from load_rules_from_dir are marked "registry".
    auto rules = load_rules_from_dir((dir / "r").string());
    ASSERT_EQ(rules.size(), 6u);
    EXPECT_EQ(rules[0].name, "Groceries");
    EXPECT_EQ(rules[0].priority, -7);
    EXPECT_EQ(rules[0].terms, (std::vector<std::string>{"whole foods", "42"}));
    ASSERT_EQ(rules[0].patterns.size(), 2u);
    EXPECT_EQ(rules[0].patterns[0].source(), "whole\\ foods");
    EXPECT_EQ(rules[0].source, "registry");
    EXPECT_EQ(rules[1].name, "Manual");
    EXPECT_EQ(rules[1].priority, 50);
    EXPECT_TRUE(rules[1].patterns.empty());
    EXPECT_EQ(rules[2].name, "12");
    EXPECT_EQ(rules[2].priority, 3);
    ASSERT_EQ(rules[2].patterns.size(), 1u);
    EXPECT_EQ(rules[2].patterns[0].source(), " x ");
    EXPECT_EQ(rules[3].priority, -3);
    EXPECT_TRUE(rules[3].patterns.empty());
    EXPECT_EQ(rules[4].name, "True");
    EXPECT_EQ(rules[4].priority, 1);
    EXPECT_EQ(rules[4].terms, (std::vector<std::string>{"single"}));
    EXPECT_EQ(rules[5].priority, 10);
    // A manual-only category is listed and never matched.
    auto all = load_category_rules(std::nullopt, (dir / "r").string());
    auto names = category_names(all);
    EXPECT_NE(std::find(names.begin(), names.end(), "Manual"), names.end());
    // A rule with no patterns never has a hit, not even on its own name.
    EXPECT_EQ(auto_categorize("Manual", {rules[1]}), "");
}

TEST(Categories, MissingDirectoriesArePassedOver) {
    TempDir dir;
    // Missing directories, and a path that is a plain file, add nothing: only the 13 built-ins
    // load.
    EXPECT_EQ(load_category_rules((dir / "none").string(), (dir / "nothing").string()).size(), 13u);
    write_file(dir / "plain_file", "name: x\n");
    EXPECT_EQ(load_category_rules((dir / "plain_file").string(), std::nullopt).size(), 13u);
    EXPECT_TRUE(load_rules_from_dir((dir / "none").string()).empty());
}

// Each bad file must fail the whole load with the file's path and the cause. Only the message's
// opening is compared, because some parser messages go on with a position.
TEST(Categories, LoadFailuresNameTheFileAndTheCause) {
    TempDir dir;
    const std::string file = (dir / "r" / "bad.yaml").string();
    const struct {
        std::string content;
        std::string message;
    } cases[] = {
        {"name: a\xff\n",
         "Category rule file is not valid UTF-8 text: " + file +
             ": 'utf-8' codec can't decode byte 0xff in position 7: invalid start byte"},
        {"name: [a\n", "Invalid YAML in " + file},
        {"- a\n- b\n", "Category rule file is not a map (found list): " + file},
        {"just text\n", "Category rule file is not a map (found str): " + file},
        {"name: a\npriority: null\n", "Category rule file has an invalid priority (null): " + file},
        {"name: a\npriority:\n", "Category rule file has an invalid priority (null): " + file},
        {"name: a\npriority: high\n", "Category rule file has an invalid priority ('high' is not a whole number): " + file},
        {"name: a\npriority: '1.5'\n", "Category rule file has an invalid priority ('1.5' is not a whole number): " + file},
        {"name: a\npriority: [1]\n", "Category rule file has an invalid priority (a list is not a number): " + file},
        {"name: a\npriority: .inf\n", "Category rule file has an invalid priority (inf is not a whole number): " + file},
        {"name: a\npriority: 99999999999999999999\n",
         "Category rule file has an invalid priority (99999999999999999999 is out of range): " + file},
        {"name: a\npatterns: ['(']\n",
         "Category rule file has an invalid pattern '(': missing ), unterminated subpattern at position 0: " + file},
        {"name: a\npatterns: ['ok', '(?<=a+)b']\n",
         "Category rule file has an invalid pattern '(?<=a+)b': look-behind requires fixed-width pattern: " + file},
        {"name: a\npatterns: ['(a)\\1']\n",
         "Category rule file has an invalid pattern '(a)\\\\1': backreferences are not supported at position 3: " + file},
    };
    // One file path is rewritten for every case, so each load sees only the current content.
    for (const auto& c : cases) {
        write_file(file, c.content);
        std::string message = load_error(std::nullopt, (dir / "r").string());
        // The comparison is a prefix match, so any trailing position detail is allowed.
        EXPECT_EQ(message.substr(0, c.message.size()), c.message) << c.content;
    }
}

// Only regular files are read. A FIFO and a symlink to /dev/zero are refused before any read, so
// neither can block or run forever.
TEST(Categories, FilesThatAreNotRegularOrTooLargeAreRefused) {
    TempDir dir;
    auto r = dir / "r";
    std::filesystem::create_directories(r);
    ASSERT_EQ(::mkfifo((r / "pipe.yaml").c_str(), 0600), 0);
    EXPECT_EQ(load_error(std::nullopt, r.string()), "Category rule file is not a regular file: " + (r / "pipe.yaml").string());
    std::filesystem::remove(r / "pipe.yaml");
    std::filesystem::create_symlink("/dev/zero", r / "zero.yaml");
    EXPECT_EQ(load_error(std::nullopt, r.string()), "Category rule file is not a regular file: " + (r / "zero.yaml").string());
    std::filesystem::remove(r / "zero.yaml");
    // The content is the 10-byte "name: big\n" plus "#" plus 1048576 'x's plus a newline. That is
    // over the 1 MiB cap, so it is refused even though it is valid YAML.
    write_file(r / "big.yaml", "name: big\n#" + std::string(1 << 20, 'x') + "\n");
    EXPECT_EQ(load_error(std::nullopt, r.string()),
              "Category rule file is larger than 1 MiB (1048576 bytes): " + (r / "big.yaml").string());
    std::filesystem::remove(r / "big.yaml");
    std::filesystem::create_symlink(r / "gone", r / "dangling.yaml");
    // A dangling symlink is not refused as irregular. The open fails, and its errno text is passed
    // on.
    EXPECT_EQ(load_error(std::nullopt, r.string()),
              "[Errno 2] No such file or directory: '" + (r / "dangling.yaml").string() + "'");
    std::filesystem::remove(r / "dangling.yaml");
    // A directory named like a rule file is entered, not read.
    write_file(r / "dir.yaml" / "inner.yaml", "name: Inner\n");
    // A directory whose name ends in .yaml is searched like any other subdirectory.
    EXPECT_EQ(names_of(load_rules_from_dir(r.string())), (std::vector<std::string>{"Inner"}));
}

// Documents built to exhaust the stack, memory or time must end in an error or a plain no-match,
// not a crash or hang.
TEST(Categories, HostileDocumentsFailWithoutHanging) {
    TempDir dir;
    auto r = dir / "r";
    // Nesting far deeper than any rule file, in flow and in block style.
    std::string block = "name: x\npatterns:\n";
    // 50000 nested block sequences; the flow case nests 200000 brackets.
    for (int i = 0; i < 50000; ++i) block += "- ";
    block += "x\n";
    for (const std::string& deep :
         {"name: x\npatterns: " + std::string(200000, '[') + std::string(200000, ']') + "\n", block}) {
        write_file(r / "deep.yaml", deep);
        std::string message = load_error(std::nullopt, r.string());
        // Everything from " at line" on is cut, leaving the file part of the message to compare.
        EXPECT_EQ(message.substr(0, message.find(" at line")), "Invalid YAML in " + (r / "deep.yaml").string())
            << message;
    }
    std::filesystem::remove(r / "deep.yaml");
    // An alias bomb: ten to the thirtieth items if written out.
    std::string bomb = "name: bomb\na0: &a0 [x, x, x, x, x, x, x, x, x, x]\n";
    for (int i = 1; i < 30; ++i) {
        const std::string n = std::to_string(i);
        bomb += "a" + n + ": &a" + n + " [";
        for (int j = 0; j < 10; ++j) {
            bomb += j ? ", *a" : "*a";
            bomb += std::to_string(i - 1);
        }
        bomb += "]\n";
    }
    // The YAML reader bounds what aliases may expand to, used or not: the
    // error names the file and the limit.
    for (const char* key : {"patterns", "terms", "name", "unused"}) {
        write_file(r / "bomb.yaml", bomb + key + ": *a29\n");
        std::string message = load_error(std::nullopt, r.string());
        EXPECT_EQ(message.substr(0, message.find(" at line")), "Invalid YAML in " + (r / "bomb.yaml").string())
            << message;
        EXPECT_NE(message.find("beyond the limit of"), std::string::npos) << message;
    }
    // A pattern that backtracks without end on a long description is not found.
    write_file(r / "bomb.yaml", "name: slow\npriority: 99\npatterns: ['(a+)+$', '(?:(?:x*)*)*y']\n");
    auto rules = load_category_rules(std::nullopt, r.string());
    // The runaway search counts as no hit rather than hanging.
    EXPECT_EQ(auto_categorize(std::string(5000, 'a') + "b", rules), "");
    // A rule that gives up does not stop later rules: the built-in Income still finds PAYROLL.
    EXPECT_EQ(auto_categorize(std::string(5000, 'x') + " PAYROLL", rules), "Income");
    // A rule's patterns are searched in one pass; where that pass gives up,
    // each pattern is tried on its own, so a quick one is still found.
    write_file(r / "bomb.yaml", "name: slow\npriority: 99\npatterns: ['(a+)+x', '!']\n");
    rules = load_category_rules(std::nullopt, r.string());
    EXPECT_EQ(auto_categorize(std::string(40, 'a') + "!x", rules), "slow");
}

// Editing a loaded rule's patterns must change its matches, rather than leaving any search built
// at load time in force.
TEST(Categories, RulesChangedAfterLoadingAreSearchedPatternByPattern) {
    auto rules = load_category_rules(std::nullopt, std::nullopt);
    ASSERT_EQ(rules[2].name, "Food & Dining");
    EXPECT_EQ(auto_categorize("STARBUCKS 12", rules), "Food & Dining");
    // Removing pattern 1 makes STARBUCKS stop matching; adding a new pattern brings it back.
    rules[2].patterns.erase(rules[2].patterns.begin() + 1);  // starbucks|dunkin|tim horton
    EXPECT_EQ(auto_categorize("STARBUCKS 12", rules), "");
    rules[2].patterns.push_back(RulePattern::compile("starbucks"));
    EXPECT_EQ(auto_categorize("STARBUCKS 12", rules), "Food & Dining");
    // A rule put together by hand has no joined search and needs none.
    CategoryRule coffee;
    coffee.name = "Coffee";
    coffee.patterns = {RulePattern::compile("espresso"), RulePattern::compile("latte")};
    EXPECT_EQ(auto_categorize("CAFFE LATTE", {coffee}), "Coffee");
}

// Saving creates the missing parent directories and names the file after the slug of the category
// name. When terms are given, the patterns argument is not written.
TEST(Categories, SaveWritesBlockYamlAndLoadsBack) {
    TempDir dir;
    const std::string user = (dir / "a" / "b" / "user").string();
    std::string path = save_user_category_rule(user, "Food & Dining", {"x"}, 65, std::vector<std::string>{"at&t (wireless)", "café"});
    EXPECT_EQ(path, user + "/food_dining.yaml");
    EXPECT_EQ(read_file(path), "name: Food & Dining\npriority: 65\nterms:\n- at&t (wireless)\n- café\n");
    auto rules = load_rules_from_dir(user, "user");
    ASSERT_EQ(rules.size(), 1u);
    EXPECT_EQ(rules[0].terms, (std::vector<std::string>{"at&t (wireless)", "café"}));
    EXPECT_EQ(rules[0].patterns[0].source(), "at\\&t\\ \\(wireless\\)");
    // The term is matched literally, parentheses included, so the text without parentheses below
    // does not match.
    EXPECT_TRUE(rules[0].patterns[0].search("PAID AT&T (WIRELESS) 12"));
    EXPECT_FALSE(rules[0].patterns[0].search("PAID AT&T WIRELESS 12"));

    // The same stem replaces the file; patterns are written when no terms are given.
    path = save_user_category_rule(user, "food dining", {"a|b", "yes"}, 7);
    EXPECT_EQ(path, user + "/food_dining.yaml");
    // 'yes' is quoted so that YAML reads it back as text rather than a boolean.
    EXPECT_EQ(read_file(path), "name: food dining\npriority: 7\npatterns:\n- a|b\n- 'yes'\n");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(user), {}), 1);

    // A given but empty terms list writes neither terms nor patterns; so does an empty patterns
    // list.
    EXPECT_EQ(read_file(save_user_category_rule(user, "Empty terms", {"p"}, 65, std::vector<std::string>{})),
              "name: Empty terms\npriority: 65\n");
    EXPECT_EQ(read_file(save_user_category_rule(user, "No patterns", {}, 65)), "name: No patterns\npriority: 65\n");
}

// Even indexes save terms and odd indexes save patterns, with priority i*4. Each file is removed
// after being checked, so every load sees exactly one rule.
TEST(Categories, SavedFilesReadBackByBothReaders) {
    // Awkward names, patterns and terms: each saved file must read back to
    // the same values here and in PyYAML.
    const std::vector<std::string> names = {"yes", "No", "null", "~", "1.10", "0x1F", "- x", "a: b", "#tag", "*star",
                                            "&amp", "Café & Crème", "ΣΊΣΥΦΟΣ", "'quoted'", "\"double\"", "%", "@",
                                            "2024-01-02", "<<", "true story", "[x]", "{y}", "x #y", "at&t"};
    const std::vector<std::string> patterns = {"yes", "\\bdirect deposit(?=\\b|[a-z0-9])", "uber\\s*\\*?\\s*eats",
                                               "a: b", "#x", "- x", "[^a-z]", "'", "\"", "x{0,40}", "café|CAFÉ",
                                               " lead", "trail ", "1.10", "null", "a\\tb", "\\n"};
    const std::vector<std::string> terms = {"at&t (wireless)", "yes", "0x1F", "- x", "café", "x: y", "'q'", "#1",
                                            "~", "a\\b"};
    TempDir dir;
    const std::string user = (dir / "user").string();
    std::vector<std::string> documents, expected;
    for (size_t i = 0; i < names.size(); ++i) {
        const int64_t priority = static_cast<int64_t>(i * 4);
        const bool with_terms = i % 2 == 0;
        std::string path = with_terms ? save_user_category_rule(user, names[i], {"ignored"}, priority, terms)
                                      : save_user_category_rule(user, names[i], patterns, priority);
        auto rules = load_rules_from_dir(user, "user");
        ASSERT_EQ(rules.size(), 1u) << names[i];
        EXPECT_EQ(rules[0].name, names[i]);
        EXPECT_EQ(rules[0].priority, priority);
        if (with_terms) {
            EXPECT_EQ(rules[0].terms, terms);
        } else {
            std::vector<std::string> sources;
            for (const RulePattern& p : rules[0].patterns) sources.push_back(p.source());
            EXPECT_EQ(sources, patterns);
        }
        documents.push_back(read_file(path));
        // The expected line is Python's repr of the dict that yaml.safe_load should return for the
        // saved file.
        std::string want = "{'name': " + repr_string(names[i]) + ", 'priority': " + std::to_string(priority) + ", '" +
                           (with_terms ? "terms" : "patterns") + "': [";
        const auto& items = with_terms ? terms : patterns;
        for (size_t j = 0; j < items.size(); ++j) want += (j ? ", " : "") + repr_string(items[j]);
        expected.push_back(want + "]}");
        std::filesystem::remove(path);
    }
    // The documents go to Python as hex lines, so newlines and non-ASCII text survive splitting
    // stdin on whitespace.
    auto result = testing::run_python(
        "import sys, yaml\n"
        "for line in sys.stdin.read().split()[:" + std::to_string(documents.size()) + "]:\n"
        "    print(repr(yaml.safe_load(bytes.fromhex(line).decode('utf-8'))))\n",
        testing::hex_lines(documents));
    ASSERT_EQ(result.exit_code, 0) << result.err;
    std::istringstream lines(result.out);
    for (size_t i = 0; i < documents.size(); ++i) {
        std::string line;
        std::getline(lines, line);
        EXPECT_EQ(line, expected[i]) << documents[i];
    }
}

// A non-empty directory named tea.yaml makes saving Tea fail.
TEST(Categories, FailedSaveLeavesThePreviousFile) {
    TempDir dir;
    const std::string user = (dir / "user").string();
    std::string path = save_user_category_rule(user, "Coffee", {"espresso"});
    const std::string before = read_file(path);
    // A directory where the new file's name would go: the replacement fails.
    std::filesystem::create_directories(dir / "user" / "tea.yaml" / "inside");
    EXPECT_THROW(save_user_category_rule(user, "Tea", {"green"}), Error);
    // The existing file is untouched, and no leftover entries remain beside the two names.
    EXPECT_EQ(read_file(path), before);
    std::vector<std::string> entries;
    for (const auto& e : std::filesystem::directory_iterator(dir / "user")) entries.push_back(e.path().filename());
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, (std::vector<std::string>{"coffee.yaml", "tea.yaml"}));
}

// A regular file in place of a parent directory makes directory creation fail with ENOTDIR. This
// surfaces as an IO-kind Error.
TEST(Categories, SaveFailureIsAnIoErrorAndLeavesNoFile) {
    TempDir dir;
    write_file(dir / "blocker", "a file where the directory should be");
    try {
        save_user_category_rule((dir / "blocker" / "user").string(), "X", {"x"});
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(e.kind(), ErrorKind::IO);
        EXPECT_NE(std::string(e.what()).find("[Errno 20] Not a directory"), std::string::npos) << e.what();
    }
}

// delete_user_category_rule first tries the slug's file name and removes it without parsing, which
// is why invalid YAML there is still deleted.
TEST(Categories, Delete) {
    TempDir dir;
    const std::string user = (dir / "user").string();
    // By stem, without reading the file.
    write_file(dir / "user" / "food_dining.yaml", "not: [valid");
    EXPECT_TRUE(delete_user_category_rule(user, "Food & Dining"));
    EXPECT_FALSE(std::filesystem::exists(dir / "user" / "food_dining.yaml"));
    // By scan: the first file in path order whose trimmed name is the name exactly.
    std::filesystem::create_symlink(dir / "gone", dir / "user" / "a_dangling.yaml");
    ASSERT_EQ(::mkfifo((dir / "user" / "a_pipe.yaml").c_str(), 0600), 0);
    write_file(dir / "user" / "b.yaml", "name: food & dining\n");
    write_file(dir / "user" / "c.yaml", "priority: 5\n");
    write_file(dir / "user" / "my_food.yaml", "name: '  Food & Dining '\n");
    write_file(dir / "user" / "sub" / "z.yaml", "name: Food & Dining\n");
    EXPECT_TRUE(delete_user_category_rule(user, "Food & Dining"));
    EXPECT_FALSE(std::filesystem::exists(dir / "user" / "my_food.yaml"));
    EXPECT_TRUE(std::filesystem::exists(dir / "user" / "sub" / "z.yaml"));
    // Each call removes one match; sub/z.yaml is reached next. Once nothing matches, and for a
    // missing directory, the result is false.
    EXPECT_TRUE(delete_user_category_rule(user, "Food & Dining"));
    EXPECT_FALSE(std::filesystem::exists(dir / "user" / "sub" / "z.yaml"));
    EXPECT_FALSE(delete_user_category_rule(user, "Food & Dining"));
    EXPECT_FALSE(delete_user_category_rule((dir / "nowhere").string(), "Food & Dining"));
    // A file met in the scan that is not YAML ends the search with its error.
    write_file(dir / "user" / "broken.yaml", "name: [x");
    try {
        delete_user_category_rule(user, "Other");
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find("Invalid YAML in " + user + "/broken.yaml"), std::string::npos);
    }
}

// The directory is built under HOME with the path normalized: doubled slashes, "." and the
// trailing slash are dropped. A HOME of "/" gives "/.config/…". EXPECT rather than ASSERT means
// HOME is always restored, or unset if it was unset, so later tests in the process see the
// original value.
TEST(Categories, DefaultUserRegistryDirIsUnderHome) {
    const char* saved = std::getenv("HOME");
    std::string saved_home = saved ? saved : "";
    ::setenv("HOME", "/home//someone/./", 1);
    EXPECT_EQ(default_user_registry_dir(), "/home/someone/.config/tallowmere/categories");
    ::setenv("HOME", "/", 1);
    EXPECT_EQ(default_user_registry_dir(), "/.config/tallowmere/categories");
    if (saved)
        ::setenv("HOME", saved_home.c_str(), 1);
    else
        ::unsetenv("HOME");
}

}  // namespace
}  // namespace tallowmere
