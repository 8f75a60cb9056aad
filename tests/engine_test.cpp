/*
 * Drives the statement engine with scripted in-memory plug-ins and checks each outcome of a file's
 * parse: which registered parser is scored, chosen or passed over, when the fallback runs, how
 * each raw transaction becomes a canonical row, and which warnings and errors come back.
 * make_registry pairs every Spec with a FakeModule and keeps the modules in spec order, so after
 * parse_text_detailed each test can read back how often detect and parse ran and with what
 * arguments. Expected diagnostics are compared through to_json(to_map(...)), so every field,
 * including candidate order, must match. Two tests go past the fakes: one checks digit handling
 * against a real Python run, and one hosts a real Python plug-in that switches the process locale.
 */
#include "core/engine.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>

#include "base/error.h"
#include "base/json_writer.h"
#include "adapters/plugin_host.h"
#include "test_support.h"

namespace tallowmere {
namespace {

// Passed as the full text to every detect and parse; the checks compare what each fake received
// against it, to show the engine hands it over unchanged.
const std::string TEXT = "STATEMENT TEXT\nline two";
// A full path: diagnostics and rows report only its last component, march.pdf, while parse
// receives the path as given.
const std::string PATH = "/statements/2024/march.pdf";
// Quiet NaN for scores and confidences; the checks use std::isnan for it, since NaN never equals
// itself.
const double NaN = std::numeric_limits<double>::quiet_NaN();

// What one fake plug-in does when called.
struct Script {
    // Returned by detect as a Value, so a case can also script text, integers or null to exercise
    // the engine's conversion to a number.
    Value score = 0.0;
    // When set, detect throws a PluginError with this message instead of returning the score.
    std::optional<std::string> detect_error;
    // Returned by parse; an empty map has no transactions and so yields zero rows.
    Value parse_result = Value::map();
    // When set, parse throws a PluginError with this message instead of returning parse_result.
    std::optional<std::string> parse_error;
};

// A plug-in with scripted answers that records how it was called.
class FakeModule : public PluginModule {
public:
    explicit FakeModule(Script script) : m_script(std::move(script)) {}

    bool has_member(const std::string& name) const override { return name == "detect" || name == "parse"; }

    // Counts and records the call before any scripted throw, so a test can see that detect ran
    // even when it raised.
    Value detect(const std::string& full_text) override {
        ++detect_calls;
        detect_text = full_text;
        if (m_script.detect_error) throw PluginError(*m_script.detect_error, "ValueError", "");
        return m_script.score;
    }

    // Records the text and source path before throwing, so the checks on parse_text and
    // parse_source also hold for raising scripts.
    Value parse(const std::string& full_text, const std::string& source_file) override {
        ++parse_calls;
        parse_text = full_text;
        parse_source = source_file;
        if (m_script.parse_error) throw PluginError(*m_script.parse_error, "RuntimeError", "");
        return m_script.parse_result;
    }

    // Public counters, read back through the shared_ptr kept in Registry::modules.
    int detect_calls = 0;
    int parse_calls = 0;
    std::string detect_text;
    std::string parse_text;
    std::string parse_source;

private:
    Script m_script;
};

// One registry entry: parser id, its confidence threshold, the script for its fake, and whether it
// is a fallback package.
struct Spec {
    std::string id;
    double threshold = 0.5;
    Script script;
    bool fallback = false;
};

// parsers and modules are parallel: modules[i] is the very object inside parsers[i], kept so its
// call records stay reachable.
struct Registry {
    std::vector<LoadedParser> parsers;
    std::vector<std::shared_ptr<FakeModule>> modules;
};

// Every manifest gets version 1.2, directory /registry/<id> and account type acct_<id>; these
// reappear on rows as provenance, so id bank gives account_type acct_bank. Specs keep their order,
// which decides ties and which fallback comes first.
Registry make_registry(const std::vector<Spec>& specs) {
    Registry r;
    for (const Spec& s : specs) {
        auto module = std::make_shared<FakeModule>(s.script);
        ParserManifest manifest{s.id, "1.2", s.threshold, "/registry/" + s.id, "acct_" + s.id, s.fallback};
        r.parsers.push_back(LoadedParser{manifest, module});
        r.modules.push_back(module);
    }
    return r;
}

// Wraps key/value members as one raw transaction; repeated keys stay in order, which the
// repeated_key_last_counts case relies on.
Value txn(Value::Map members) { return Value(std::move(members)); }

// Puts transactions after any extra members, so result_with(rows, {{"warnings", ...}}) gives a map
// holding warnings, then transactions.
Value result_with(Value::List transactions, Value::Map extra = {}) {
    Value::Map m = std::move(extra);
    m.emplace_back("transactions", Value(std::move(transactions)));
    return Value(std::move(m));
}

// A fake that returns score from detect and result from parse, with no errors.
Script scoring(Value score, Value result = Value::map()) { return Script{std::move(score), std::nullopt, std::move(result)}; }
// A fake whose parse throws error after its detect has returned score.
Script raising_in_parse(Value score, std::string error) {
    return Script{std::move(score), std::nullopt, Value::map(), std::move(error)};
}

// Two rows, a credit of 1.0 and a debit of -2.0, so a chosen package returning them gives
// row_count 2.
const Value TWO_ROWS = result_with({txn({{"amount", 1.0}}), txn({{"amount", -2.0}})});
// One row plus two warnings, used where the fallback's own warnings must be appended after the
// engine's.
const Value ONE_ROW_WITH_WARNINGS = result_with({txn({{"amount", 3.0}})}, {{"warnings", Value(Value::List{"w1", "w2"})}});

// selected defaults to false; only candidates sharing the chosen id are expected with true.
ParserCandidateScore cand(std::string id, double score, double threshold, bool selected = false) {
    return ParserCandidateScore{std::move(id), score, threshold, selected};
}

// One row of the outcome table: the registry, the diagnostics expected for the single file, and
// the ids whose parse must have been called.
struct OutcomeCase {
    std::string name;
    std::vector<Spec> specs;
    FileParseDiagnostics expected;
    std::vector<std::string> parsed;  // ids whose parse() must have run, once each
};

// Diagnostics for the one file; source_file is always march.pdf.
FileParseDiagnostics diag(bool matched, std::optional<std::string> id, std::optional<double> score,
                          std::optional<double> threshold, int64_t rows, std::vector<ParserCandidateScore> candidates,
                          std::vector<std::string> warnings, std::optional<std::string> error = std::nullopt) {
    // Arguments in member order: file name, matched, chosen id, its score and threshold, row
    // count, scored candidates, warnings, error message.
    return FileParseDiagnostics{"march.pdf", matched, std::move(id), score, threshold, rows, std::move(candidates),
                                std::move(warnings), std::move(error)};
}

// Each row of the outcome table (B to F) and the ranking rules that lead there.
TEST(Engine, OutcomesFollowTheRankingAndThresholds) {
    // Candidates list only non-fallback packages, sorted by score, with ties kept in registry
    // order. Only the top one is checked against its own threshold, so b in B_only_top_is_tested
    // clears 0.5 yet is never chosen. Scores print with two decimals: 0.125 gives 0.12 and 0.7
    // gives 0.70. A chosen package that raises or returns nothing ends the file without trying the
    // fallback. The fallback runs only when nothing is chosen, and only the first one in registry
    // order; when it raises, its message joins the warnings.
    const std::vector<OutcomeCase> cases = {
        {"F_chosen_gives_rows",
         {{"a", 0.8, scoring(0.9, TWO_ROWS)}, {"b", 0.5, scoring(0.5, TWO_ROWS)}, {"fb", 0.0, scoring(1.0, TWO_ROWS), true}},
         diag(true, "a", 0.9, 0.8, 2, {cand("a", 0.9, 0.8, true), cand("b", 0.5, 0.5)}, {}),
         {"a"}},
        {"E_chosen_gives_no_rows_fallback_not_tried",
         {{"a", 0.8, scoring(0.9, Value::map())}, {"fb", 0.0, scoring(0.0, TWO_ROWS), true}},
         diag(false, "a", 0.9, 0.8, 0, {cand("a", 0.9, 0.8, true)}, {"Selected parser a produced zero rows."}),
         {"a"}},
        {"D_chosen_raises_fallback_not_tried",
         {{"a", 0.8, raising_in_parse(0.9, "bad layout")}, {"fb", 0.0, scoring(0.0, TWO_ROWS), true}},
         diag(false, "a", 0.9, 0.8, 0, {cand("a", 0.9, 0.8, true)},
              {"Selected parser a raised an error during parse."}, "bad layout"),
         {"a"}},
        {"B_only_top_is_tested",
         {{"a", 0.9, scoring(0.7, TWO_ROWS)}, {"b", 0.5, scoring(0.6, TWO_ROWS)}},
         diag(false, std::nullopt, 0.7, 0.9, 0, {cand("a", 0.7, 0.9), cand("b", 0.6, 0.5)},
              {"Best parser a scored 0.70 below threshold 0.90."}),
         {}},
        {"B_no_parsers_at_all", {}, diag(false, std::nullopt, std::nullopt, std::nullopt, 0, {},
                                         {"No parser candidates were available."}), {}},
        {"C_fallback_after_low_score",
         {{"fb", 0.0, scoring(0.0, ONE_ROW_WITH_WARNINGS), true}, {"a", 0.9, scoring(0.7, TWO_ROWS)}},
         diag(false, "fb", 0.7, 0.9, 1, {cand("a", 0.7, 0.9)},
              {"Best parser a scored 0.70 below threshold 0.90.", "w1", "w2"}),
         {"fb"}},
        {"C_fallback_only_registry",
         {{"fb", 0.0, scoring(0.0, ONE_ROW_WITH_WARNINGS), true}, {"fb2", 0.0, scoring(0.0, TWO_ROWS), true}},
         diag(false, "fb", std::nullopt, std::nullopt, 1, {}, {"No parser candidates were available.", "w1", "w2"}),
         {"fb"}},
        {"C_fallback_raises",
         {{"a", 0.9, scoring(0.125, TWO_ROWS)}, {"fb", 0.0, raising_in_parse(0.0, "boom"), true}},
         diag(false, "fb", 0.125, 0.9, 0, {cand("a", 0.125, 0.9)},
              {"Best parser a scored 0.12 below threshold 0.90.", "Fallback parser raised an error: boom", "boom"}),
         {"fb"}},
        {"tie_tests_the_earlier_parser",
         {{"a", 0.9, scoring(0.8, TWO_ROWS)}, {"b", 0.5, scoring(0.8, TWO_ROWS)}},
         diag(false, std::nullopt, 0.8, 0.9, 0, {cand("a", 0.8, 0.9), cand("b", 0.8, 0.5)},
              {"Best parser a scored 0.80 below threshold 0.90."}),
         {}},
        {"tie_in_the_other_registry_order",
         {{"b", 0.5, scoring(0.8, TWO_ROWS)}, {"a", 0.9, scoring(0.8, TWO_ROWS)}},
         diag(true, "b", 0.8, 0.5, 2, {cand("b", 0.8, 0.5, true), cand("a", 0.8, 0.9)}, {}),
         {"b"}},
        {"score_equal_to_threshold_chooses",
         {{"a", 0.85, scoring(0.85, TWO_ROWS)}},
         diag(true, "a", 0.85, 0.85, 2, {cand("a", 0.85, 0.85, true)}, {}),
         {"a"}},
        {"score_as_text_is_converted",
         {{"a", 0.5, scoring(" 0.95 ", TWO_ROWS)}, {"b", 0.5, scoring(1, TWO_ROWS)}},
         diag(true, "b", 1.0, 0.5, 2, {cand("b", 1.0, 0.5, true), cand("a", 0.95, 0.5)}, {}),
         {"b"}},
        {"duplicate_ids_are_both_selected",
         {{"dup", 0.5, scoring(0.9, TWO_ROWS)}, {"other", 0.1, scoring(0.2, TWO_ROWS)},
          {"dup", 0.95, scoring(0.8, TWO_ROWS)}},
         diag(true, "dup", 0.9, 0.5, 2, {cand("dup", 0.9, 0.5, true), cand("dup", 0.8, 0.95, true), cand("other", 0.2, 0.1)},
              {}),
         {"dup"}},
    };
    // Each case builds a fresh registry, so call counts start at zero.
    for (const OutcomeCase& c : cases) {
        SCOPED_TRACE(c.name);
        Registry reg = make_registry(c.specs);
        FileParseResultDetails result = parse_text_detailed(TEXT, PATH, reg.parsers);
        EXPECT_EQ(to_json(to_map(result.diagnostics)), to_json(to_map(c.expected)));
        // row_count must also equal the number of rows actually returned.
        EXPECT_EQ(static_cast<int64_t>(result.rows.size()), c.expected.row_count);
        // modules[i] belongs to specs[i], so counts are checked per package even when ids repeat.
        for (size_t i = 0; i < c.specs.size(); ++i) {
            const Spec& s = c.specs[i];
            const FakeModule& m = *reg.modules[i];
            // Every non-fallback detect runs once, even after a perfect score; fallbacks are never scored.
            EXPECT_EQ(m.detect_calls, s.fallback ? 0 : 1) << s.id;
            if (!s.fallback) {
                EXPECT_EQ(m.detect_text, TEXT);
            }
            // One parse for the first package of a listed id with the same fallback flag, zero for
            // every other; in duplicate_ids_are_both_selected the later dup stays unparsed
            // although it is marked selected.
            bool should_parse = false;
            for (const std::string& id : c.parsed) {
                // With duplicate ids only the first package of that id runs.
                if (id == s.id) {
                    should_parse = true;
                    for (size_t k = 0; k < i; ++k)
                        if (c.specs[k].id == id && c.specs[k].fallback == s.fallback) should_parse = false;
                }
            }
            EXPECT_EQ(m.parse_calls, should_parse ? 1 : 0) << s.id;
            if (should_parse) {
                // parse gets the same text as detect, and the full PATH rather than the trimmed
                // march.pdf.
                EXPECT_EQ(m.parse_text, TEXT);
                EXPECT_EQ(m.parse_source, PATH);
            }
        }
    }
}

// A NaN score sorts after every number, never reaches a threshold (even zero),
// and is printed as Python prints it.
TEST(Engine, NaNScoreSortsLastAndNeverPasses) {
    // n2's score is the text nan, which converts to NaN just like n1's value.
    Registry reg = make_registry({{"n1", 0.0, scoring(NaN)}, {"low", 0.5, scoring(0.1)}, {"n2", 0.0, scoring("nan")},
                                  {"high", 0.5, scoring(0.3)}});
    // rank_parsers returns (parser, score) pairs, best first.
    auto ranked = rank_parsers(TEXT, reg.parsers);
    std::vector<std::string> order;
    for (const auto& [parser, score] : ranked) order.push_back(parser.manifest.parser_id);
    // Numbers sort in descending order, and the two NaN entries follow them in registry order.
    EXPECT_EQ(order, (std::vector<std::string>{"high", "low", "n1", "n2"}));

    // Even a zero threshold is not reached by NaN, so nothing is chosen, parse never runs, and the
    // warning prints the score as nan.
    Registry only_nan = make_registry({{"n", 0.0, scoring(NaN)}});
    FileParseResultDetails result = parse_text_detailed(TEXT, PATH, only_nan.parsers);
    EXPECT_FALSE(result.diagnostics.matched);
    EXPECT_EQ(result.diagnostics.warning_messages,
              (std::vector<std::string>{"Best parser n scored nan below threshold 0.00."}));
    EXPECT_EQ(only_nan.modules[0]->parse_calls, 0);
}

// rank_parsers ranks whatever it is given, fallbacks included; select_parser skips them.
TEST(Engine, RankAndSelectDirectly) {
    // fb has the highest score but is a fallback; a scores below its 0.6 threshold, b above its
    // 0.4.
    Registry reg = make_registry({{"fb", 0.0, scoring(0.99), true}, {"a", 0.6, scoring(0.5)}, {"b", 0.4, scoring(0.7)}});
    auto ranked = rank_parsers(TEXT, reg.parsers);
    ASSERT_EQ(ranked.size(), 3u);
    // rank_parsers does not filter out fallbacks: fb at 0.99 comes first, and a at 0.5 comes last.
    EXPECT_EQ(ranked[0].first.manifest.parser_id, "fb");
    EXPECT_DOUBLE_EQ(ranked[2].second, 0.5);

    // select_parser leaves fb out of both the choice and the candidates; b at 0.7 leads and passes
    // 0.4.
    ParserSelection selection = select_parser(TEXT, reg.parsers);
    ASSERT_TRUE(selection.chosen.has_value());
    EXPECT_EQ(selection.chosen->manifest.parser_id, "b");
    EXPECT_EQ(selection.candidates, (std::vector<ParserCandidateScore>{cand("b", 0.7, 0.4, true), cand("a", 0.5, 0.6)}));

    // The fallback is found by its flag, whatever its score; a registry without one gives nullopt.
    auto fallback = find_fallback_parser(reg.parsers);
    ASSERT_TRUE(fallback.has_value());
    EXPECT_EQ(fallback->manifest.parser_id, "fb");
    EXPECT_FALSE(find_fallback_parser(make_registry({{"a", 0.5, scoring(0.5)}}).parsers).has_value());
}

// A raw transaction and the row fields it must produce; confidence may be NaN, which is checked
// with isnan.
struct RowCase {
    std::string name;
    Value transaction;
    std::string direction;
    double amount;
    std::optional<double> balance;
    double confidence;
    std::string flag;
    std::string reason;
};

// How one raw transaction becomes a row, for the chosen package and for the fallback.
TEST(Engine, RowBuildingRules) {
    // For a chosen package, a missing confidence becomes 0.75. A row is flagged yes below 0.8 and
    // no at or above it, so 0.79 is flagged and 0.8 is not. A flagged row without a reason gets
    // low_confidence, but a present empty reason stays empty, and a null reason counts as missing.
    // A zero amount is credit and a negative one is debit. Text converts as Python float does, so
    // -1_000.5 gives -1000.5. Null or empty balance text gives no balance, and true converts to
    // 1.0.
    const std::vector<RowCase> chosen = {
        {"zero_amount_is_credit", txn({{"amount", 0}}), "credit", 0.0, std::nullopt, 0.75, "yes", "low_confidence"},
        {"negative_amount_is_debit", txn({{"amount", -0.01}}), "debit", -0.01, std::nullopt, 0.75, "yes", "low_confidence"},
        {"missing_amount", txn({}), "credit", 0.0, std::nullopt, 0.75, "yes", "low_confidence"},
        {"amount_as_text", txn({{"amount", "-1_000.5"}}), "debit", -1000.5, std::nullopt, 0.75, "yes", "low_confidence"},
        {"confidence_at_boundary", txn({{"row_confidence", 0.8}}), "credit", 0.0, std::nullopt, 0.8, "no", ""},
        {"confidence_below", txn({{"row_confidence", 0.79}}), "credit", 0.0, std::nullopt, 0.79, "yes", "low_confidence"},
        {"own_reason_on_flagged_row", txn({{"row_confidence", 0.5}, {"review_reason", "odd date"}}), "credit", 0.0,
         std::nullopt, 0.5, "yes", "odd date"},
        {"empty_reason_stays_empty", txn({{"row_confidence", 0.5}, {"review_reason", ""}}), "credit", 0.0,
         std::nullopt, 0.5, "yes", ""},
        {"reason_kept_on_unflagged_row", txn({{"row_confidence", 1}, {"review_reason", "checked"}}), "credit", 0.0,
         std::nullopt, 1.0, "no", "checked"},
        {"reason_null_is_missing", txn({{"row_confidence", 0.9}, {"review_reason", nullptr}}), "credit", 0.0,
         std::nullopt, 0.9, "no", ""},
        {"repeated_key_last_counts",
         txn({{"review_reason", "first"}, {"row_confidence", 0.5}, {"row_confidence", 0.9}, {"review_reason", "last"}}),
         "credit", 0.0, std::nullopt, 0.9, "no", "last"},
        {"nan_confidence_is_flagged", txn({{"row_confidence", "nan"}}), "credit", 0.0, std::nullopt, NaN, "yes",
         "low_confidence"},
        {"balance_empty_text", txn({{"balance", ""}, {"row_confidence", 0.9}}), "credit", 0.0, std::nullopt, 0.9, "no", ""},
        {"balance_null", txn({{"balance", nullptr}, {"row_confidence", 0.9}}), "credit", 0.0, std::nullopt, 0.9, "no", ""},
        {"balance_zero", txn({{"balance", 0}, {"row_confidence", 0.9}}), "credit", 0.0, 0.0, 0.9, "no", ""},
        {"balance_text", txn({{"balance", "12.5"}, {"row_confidence", 0.9}}), "credit", 0.0, 12.5, 0.9, "no", ""},
        {"balance_bool", txn({{"balance", true}, {"row_confidence", true}}), "credit", 0.0, 1.0, 1.0, "no", ""},
    };
    // For the fallback every row is flagged yes: confidence defaults to 0.25 and even 0.95 does
    // not clear the flag, balance is always dropped, and the reason is unknown_template unless the
    // row gives its own, even an empty one.
    const std::vector<RowCase> fallback = {
        {"defaults", txn({}), "credit", 0.0, std::nullopt, 0.25, "yes", "unknown_template"},
        {"balance_and_high_confidence_ignored", txn({{"amount", -5}, {"balance", 100.0}, {"row_confidence", 0.95}}),
         "debit", -5.0, std::nullopt, 0.95, "yes", "unknown_template"},
        {"own_reason", txn({{"review_reason", "guess"}}), "credit", 0.0, std::nullopt, 0.25, "yes", "guess"},
        {"empty_reason", txn({{"review_reason", ""}}), "credit", 0.0, std::nullopt, 0.25, "yes", ""},
    };
    // All cases go into one parse result so that row i answers case i; a threshold of 0.0 with
    // score 1.0 makes a the chosen package, while the fallback-only registry sends the same list
    // through the fallback.
    auto check = [](const std::vector<RowCase>& cases, bool as_fallback) {
        Value::List transactions;
        for (const RowCase& c : cases) transactions.push_back(c.transaction);
        Registry reg = as_fallback ? make_registry({{"fb", 0.0, scoring(0.0, result_with(transactions)), true}})
                                   : make_registry({{"a", 0.0, scoring(1.0, result_with(transactions))}});
        FileParseResultDetails result = parse_text_detailed(TEXT, PATH, reg.parsers);
        // A count mismatch stops this check before it indexes past the rows.
        ASSERT_EQ(result.rows.size(), cases.size());
        for (size_t i = 0; i < cases.size(); ++i) {
            const RowCase& c = cases[i];
            const CanonicalTransaction& row = result.rows[i];
            SCOPED_TRACE(c.name);
            EXPECT_EQ(row.direction, c.direction);
            EXPECT_EQ(row.amount, c.amount);
            EXPECT_EQ(row.balance, c.balance);
            // NaN never equals itself, so it needs isnan rather than EXPECT_EQ.
            if (std::isnan(c.confidence)) {
                EXPECT_TRUE(std::isnan(row.row_confidence));
            } else {
                EXPECT_EQ(row.row_confidence, c.confidence);
            }
            EXPECT_EQ(row.review_flag, c.flag);
            EXPECT_EQ(row.review_reason, c.reason);
        }
    };
    {
        SCOPED_TRACE("chosen");
        check(chosen, false);
    }
    {
        SCOPED_TRACE("fallback");
        check(fallback, true);
    }
}

// The file-level fields repeat on every row, with the producing package's provenance.
TEST(Engine, RowsCarryStatementFieldsAndProvenance) {
    // Statement dates, account number and warnings sit beside transactions; the first raw row
    // carries an unknown key, and the second has numbers for post_date and description.
    Value result = result_with({txn({{"post_date", "2024-03-01"}, {"description", "COFFEE"}, {"amount", -4.5},
                                     {"balance", 95.5}, {"row_confidence", 0.99}, {"ignored", "x"}}),
                                txn({{"post_date", 20240302}, {"description", 12.0}, {"amount", 10}})},
                               {{"statement_start", "2024-03-01"}, {"statement_end", "2024-03-31"},
                                {"account_number", "xxxx-xxxx-1234-5678"}, {"warnings", Value(Value::List{"not read"})}});
    Registry reg = make_registry({{"bank", 0.5, scoring(0.9, result)}});
    FileParseResultDetails out = parse_text_detailed(TEXT, PATH, reg.parsers);
    // Expected row in field order: statement dates, account number and its last four, post date,
    // description, amount, balance, direction, source file name, parser id and version,
    // confidence, flag, reason, account type.
    CanonicalTransaction first{"2024-03-01", "2024-03-31", "xxxx-xxxx-1234-5678", "5678", "2024-03-01", "COFFEE",
                               -4.5, 95.5, "debit", "march.pdf", "bank", "1.2", 0.99, "no", "", "acct_bank"};
    // Non-text post_date and description become text as Python would write them, so 20240302 and
    // 12.0 keep that form; with no confidence the row falls to 0.75 and is flagged.
    CanonicalTransaction second{"2024-03-01", "2024-03-31", "xxxx-xxxx-1234-5678", "5678", "20240302", "12.0",
                                10.0, std::nullopt, "credit", "march.pdf", "bank", "1.2", 0.75, "yes",
                                "low_confidence", "acct_bank"};
    EXPECT_EQ(out.rows, (std::vector<CanonicalTransaction>{first, second}));
    // A chosen package's own warnings are not read.
    EXPECT_TRUE(out.diagnostics.warning_messages.empty());

    // The same result Value is reused for a fallback-only registry; a source file with no
    // directory is reported as given.
    Registry fb = make_registry({{"fb", 0.0, scoring(0.0, result), true}});
    FileParseResultDetails fallback_out = parse_text_detailed(TEXT, "relative.pdf", fb.parsers);
    ASSERT_EQ(fallback_out.rows.size(), 2u);
    EXPECT_EQ(fallback_out.rows[0].parser_id, "fb");
    EXPECT_EQ(fallback_out.rows[0].account_type, "acct_fb");
    EXPECT_EQ(fallback_out.rows[0].source_file, "relative.pdf");
    EXPECT_EQ(fallback_out.rows[0].account_last4, "5678");
    // The first parse took nothing away from the scripted result.
    EXPECT_EQ(fallback_out.rows[0].post_date, "2024-03-01");
    EXPECT_EQ(fallback_out.rows[0].description, "COFFEE");
    // Fallback warnings follow the engine's own, unlike a chosen package's.
    EXPECT_EQ(fallback_out.diagnostics.warning_messages,
              (std::vector<std::string>{"No parser candidates were available.", "not read"}));
}

// The fallback's warnings when they are not a list of texts.
TEST(Engine, FallbackWarningsOfOtherShapes) {
    struct Case {
        std::string name;
        Value warnings;
        std::vector<std::string> expected;
    };
    // List items become text as Python's str writes them (True, None), a single text is one
    // warning, and null or an empty list add none. These results have no transactions key, and the
    // fallback returns zero rows without raising.
    const std::vector<Case> cases = {
        {"items_converted", Value(Value::List{"a", 2, 0.5, true, nullptr}), {"a", "2", "0.5", "True", "None"}},
        {"single_text", "only one", {"only one"}},
        {"null", nullptr, {}},
        {"empty_list", Value::list(), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Registry reg = make_registry({{"fb", 0.0, scoring(0.0, Value(Value::Map{{"warnings", c.warnings}})), true}});
        auto warnings = parse_text_detailed(TEXT, PATH, reg.parsers).diagnostics.warning_messages;
        // A fallback-only registry always opens with the no-candidates warning.
        std::vector<std::string> expected{"No parser candidates were available."};
        expected.insert(expected.end(), c.expected.begin(), c.expected.end());
        EXPECT_EQ(warnings, expected);
    }
}

// account_last4 keeps the characters counted as digits and returns the last four of them, or fewer
// when there are fewer; separators anywhere are skipped, as 1 2 3 4 5 6 giving 3456 shows.
TEST(Engine, LastFourDigits) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"xxxx-xxxx-1234-5678", "5678"},
        {"12", "12"},
        {"N/A", ""},
        {"", ""},
        {"acct 98765", "8765"},
        {"1 2 3 4 5 6", "3456"},
        {"\u00b9\u00b2-\u00b3", "\u00b9\u00b2\u00b3"},               // superscript digits
        {"no. \u2460\u2461\u2462\u2463\u2464", "\u2461\u2462\u2463\u2464"},  // circled digits
        {"\u0661\u0662\u0663\u0664\u0665", "\u0662\u0663\u0664\u0665"},    // Arabic-Indic digits
        {"\u00bd 12", "12"},                                            // a vulgar fraction is no digit
        {"IV-\u2163", ""},                                               // nor is a Roman numeral
    };
    for (const auto& [number, expected] : cases) EXPECT_EQ(account_last4(number), expected) << number;
}

// The same strings judged by Python's str.isdigit, so the table above stays honest.
TEST(Engine, LastFourDigitsMatchPython) {
    // The same hard inputs, plus one whose characters lie beyond U+FFFF and so take four UTF-8
    // bytes each.
    const std::vector<std::string> numbers = {"xxxx-xxxx-1234-5678", "\u00b9\u00b2-\u00b3", "no. \u2460\u2461\u2462\u2463\u2464",
                                              "\u0661\u0662\u0663\u0664\u0665", "\u00bd 12", "IV-\u2163", "\U0001D7D9\U0001D7DA x"};
    std::string input;
    // One string per line; none contains a newline, so lines map back to inputs one to one.
    for (const auto& n : numbers) input += n + "\n";
    // Reads and writes raw bytes and decodes UTF-8 itself, so Python's stream encoding cannot
    // change the result.
    auto py = testing::run_python(
        "import sys\n"
        "for line in sys.stdin.buffer.read().decode('utf-8').splitlines():\n"
        "    sys.stdout.buffer.write((''.join(c for c in line if c.isdigit())[-4:] + '\\n').encode('utf-8'))\n",
        input);
    // A failed Python run reports its stderr instead of comparing output.
    ASSERT_EQ(py.exit_code, 0) << py.err;
    std::string got;
    // Built like the Python output, with a newline after each entry, so one string comparison
    // covers every input.
    for (const auto& n : numbers) got += account_last4(n) + "\n";
    EXPECT_EQ(got, py.out);
}

// Errors that are not a statement's problem leave the engine uncaught, as
// plug-in errors naming the parser (and the field and file) in their context.
TEST(Engine, UncaughtErrors) {
    struct Case {
        std::string name;
        std::vector<Spec> specs;
        std::string message;
        std::string context;
    };
    // detect throws before returning, so no score conversion takes place.
    Script detect_raises;
    detect_raises.detect_error = "detect exploded";
    // Messages follow Python's float() wording. Context names the parser, and for row fields also
    // the field and the file name. A failing detect keeps the plug-in's own message with an empty
    // context. A result or transaction of the wrong type is named by its Python type, so a 7 at
    // transactions[1] gives int. Comma decimals and whitespace-only text do not convert, although
    // empty balance text counts as missing.
    const std::vector<Case> cases = {
        {"detect_raises", {{"a", 0.5, detect_raises}}, "detect exploded", ""},
        {"score_not_a_number", {{"a", 0.5, scoring("high")}}, "could not convert string to float: 'high'",
         "parser a, detect() score"},
        {"score_null", {{"a", 0.5, scoring(nullptr)}}, "float() argument must be a string or a real number, not 'NoneType'",
         "parser a, detect() score"},
        {"result_not_a_map", {{"a", 0.5, scoring(1.0, Value(Value::List{}))}}, "Parser a: parse() must return a dict, not list",
         "parser a"},
        {"fallback_result_not_a_map", {{"fb", 0.5, scoring(1.0, "rows"), true}}, "Parser fb: parse() must return a dict, not str",
         "parser fb"},
        {"transactions_not_a_list", {{"a", 0.5, scoring(1.0, Value(Value::Map{{"transactions", "none"}}))}},
         "Parser a: 'transactions' must be a list, not str", "parser a"},
        {"transactions_null", {{"a", 0.5, scoring(1.0, Value(Value::Map{{"transactions", nullptr}}))}},
         "Parser a: 'transactions' must be a list, not NoneType", "parser a"},
        {"transaction_not_a_map", {{"a", 0.5, scoring(1.0, result_with({txn({}), Value(7)}))}},
         "Parser a: transactions[1] must be a dict, not int", "parser a"},
        {"amount_does_not_convert", {{"a", 0.5, scoring(1.0, result_with({txn({{"amount", "12,50"}})}))}},
         "could not convert string to float: '12,50'", "parser a, amount, march.pdf"},
        {"confidence_does_not_convert", {{"a", 0.5, scoring(1.0, result_with({txn({{"row_confidence", "$5"}})}))}},
         "could not convert string to float: '$5'", "parser a, row_confidence, march.pdf"},
        {"balance_does_not_convert", {{"a", 0.5, scoring(1.0, result_with({txn({{"balance", " "}})}))}},
         "could not convert string to float: ' '", "parser a, balance, march.pdf"},
        {"fallback_amount_does_not_convert",
         {{"fb", 0.5, scoring(1.0, result_with({txn({{"amount", Value::list()}})})), true}},
         "float() argument must be a string or a real number, not 'list'", "parser fb, amount, march.pdf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Registry reg = make_registry(c.specs);
        // Only Error is caught: any other exception type escapes and fails the test, and a normal
        // return is recorded as a failure too.
        try {
            parse_text_detailed(TEXT, PATH, reg.parsers);
            ADD_FAILURE() << "no error";
        } catch (const Error& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
            // Each of these, type errors included, is reported as a plug-in error.
            EXPECT_EQ(e.kind(), ErrorKind::Plugin);
            EXPECT_EQ(e.context(), c.context);
        }
    }
}

// A file whose text cannot be extracted reaches no plug-in (row A), and
// parse_files keeps the given order.
TEST(Engine, UnreadableFileGivesRowA) {
    testing::TempDir dir;
    // Text that is not a PDF, and an empty file: two distinct extraction failures.
    testing::write_file(dir / "notes.pdf", "plain text, not a PDF\n");
    testing::write_file(dir / "empty.pdf", "");
    Registry reg = make_registry({{"a", 0.0, scoring(1.0, TWO_ROWS)}, {"fb", 0.0, scoring(0.0, TWO_ROWS), true}});
    // Results come back in the order the paths were given.
    auto results = parse_files({(dir / "notes.pdf").string(), (dir / "empty.pdf").string()}, reg.parsers);
    ASSERT_EQ(results.size(), 2u);
    // Row A: not matched, no parser, no candidates, one set warning, and the extraction error as
    // the message.
    EXPECT_EQ(to_json(to_map(results[0].diagnostics)),
              to_json(to_map(FileParseDiagnostics{"notes.pdf", false, std::nullopt, std::nullopt, std::nullopt, 0, {},
                                                  {"Failed to extract PDF text."},
                                                  "Cannot open PDF: notes.pdf is not a PDF file"})));
    EXPECT_EQ(results[1].diagnostics.source_file, "empty.pdf");
    EXPECT_EQ(results[1].diagnostics.error_message, "Cannot open PDF: empty.pdf is empty");
    EXPECT_TRUE(results[0].rows.empty());
    // Extraction fails before any plug-in is reached.
    for (const auto& m : reg.modules) {
        EXPECT_EQ(m->detect_calls, 0);
        EXPECT_EQ(m->parse_calls, 0);
    }
    // parse_file gives only the rows, so an unreadable file yields none rather than throwing.
    EXPECT_TRUE(parse_file((dir / "notes.pdf").string(), reg.parsers).empty());
    // Called directly, extraction throws: the message names the file, the context holds its full
    // path, and the kind is BadInput, not Plugin.
    try {
        extract_pdf_text((dir / "notes.pdf").string());
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot open PDF: notes.pdf is not a PDF file");
        EXPECT_EQ(e.kind(), ErrorKind::BadInput);
        EXPECT_EQ(e.context(), (dir / "notes.pdf").string());
    }
}

// A locale whose decimal point is a comma, made from a small definition, in
// `dir`; false when the system cannot make one.
bool make_decimal_comma_locale(const std::filesystem::path& dir, const std::string& name) {
    // Only LC_NUMERIC is defined: a comma as the decimal point and a point as the thousands
    // separator.
    testing::write_file(dir / "comma.def",
                        "LC_NUMERIC\ndecimal_point \",\"\nthousands_sep \".\"\ngrouping 3;3\nEND LC_NUMERIC\n");
    // Warns (and exits 1) about the categories the definition leaves out.
    testing::run_command({"localedef", "-c", "-i", (dir / "comma.def").string(), "-f", "ANSI_X3.4-1968",
                          (dir / name).string()});
    // Success is judged by the compiled LC_NUMERIC file existing, since localedef exits 1 here
    // even when it writes the locale.
    return std::filesystem::exists(dir / name / "LC_NUMERIC");
}

// A plug-in may switch the process's locale (say, to read month names); the
// conversions and the warning's numbers must still read and write a point.
TEST(Engine, PluginThatSetsADecimalCommaLocale) {
    testing::TempDir dir;
    // Skipped rather than failed where localedef is missing or refuses the definition.
    if (!make_decimal_comma_locale(dir.path(), "xx_COMMA")) GTEST_SKIP() << "localedef cannot make a locale here";
    ::setenv("LOCPATH", dir.path().c_str(), 1);
    // detect switches the whole process's locale, then returns its score as text, so the engine
    // must convert 0.7 under the comma locale; the plug-in's own values all use points.
    testing::write_file(dir / "parser.py", R"(
import locale
def detect(full_text):
    locale.setlocale(locale.LC_ALL, 'xx_COMMA')
    return '0.7'
def parse(full_text, source_file):
    return {'transactions': [{'amount': '-12.5', 'balance': '1_000.25', 'row_confidence': '0.95'}]}
)");
    // One hosted module serves both manifests below.
    auto module = host_python_module((dir / "parser.py").string(), "tallowmere_parser_comma");
    ParserManifest low{"comma", "1", 0.9, dir.path().string(), "unknown", false};
    ParserManifest fallback{"fb", "1", 0.0, dir.path().string(), "unknown", true};
    // comma scores 0.7 against 0.9, so it is not chosen, and the fallback, backed by the same
    // module, does the parse.
    FileParseResultDetails out =
        parse_text_detailed(TEXT, PATH, {LoadedParser{low, module}, LoadedParser{fallback, module}});
    // Copied into a std::string because the pointer setlocale returns may be overwritten by the
    // next call.
    const std::string locale_in_force = std::setlocale(LC_NUMERIC, nullptr);
    // Restored before any ASSERT, so a failure cannot leave the comma locale in place for later
    // tests.
    std::setlocale(LC_ALL, "C");
    ::unsetenv("LOCPATH");
    // Confirms the plug-in's switch reached the C library; without it the checks below would prove
    // nothing.
    ASSERT_EQ(locale_in_force, "xx_COMMA");

    // The warning's numbers still print with points.
    EXPECT_EQ(out.diagnostics.warning_messages, (std::vector<std::string>{"Best parser comma scored 0.70 below threshold 0.90."}));
    ASSERT_EQ(out.rows.size(), 1u);
    // Text with points converts correctly despite the comma locale; balance is not checked because
    // the fallback drops it.
    EXPECT_EQ(out.rows[0].amount, -12.5);
    EXPECT_EQ(out.rows[0].row_confidence, 0.95);
}

}  // namespace
}  // namespace tallowmere
