/*
 * Builds fixed fixture objects for the session tests, so that each test varies only the fields it
 * cares about. Rows from session_tx can be passed to parse_result, which wraps them in a
 * diagnostics record for a successful match. term_rule and pattern_rule build CategoryRule values
 * by hand, and builtin_rules loads the defaults instead. row_categories reads a finished
 * ReviewSession back out so tests can compare it with a plain list.
 */
#pragma once
// Helpers shared by the session tests: rows, parse results, rules, and the
// document's rows flattened.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/categories.h"
#include "model/models.h"
#include "review/session.h"

namespace tallowmere::testing {

// Every field except description, category, post_date and review_flag is fixed, so each row is a
// 12.5 debit on the same account and statement period, and tests can tell rows apart only through
// those four arguments.
inline CanonicalTransaction session_tx(std::string description, std::string category = "",
                                       std::string post_date = "2024-01-05", std::string review_flag = "no") {
    CanonicalTransaction row;
    row.statement_start = "2024-01-01";
    row.statement_end = "2024-01-31";
    row.account_number = "000123456789";
    row.account_last4 = "6789";
    row.post_date = std::move(post_date);
    row.description = std::move(description);
    row.amount = -12.5;
    row.balance = 100.25;
    row.direction = "debit";
    row.source_file = "statement.pdf";
    row.parser_id = "acme_checking";
    row.parser_version = "1.2.0";
    row.row_confidence = 0.95;
    row.review_flag = std::move(review_flag);
    row.review_reason = "";
    row.account_type = "checking";
    row.category = std::move(category);
    return row;
}

// A matched statement's parse result; rows keep their own source_file unless
// `own_source` is false, when they take the file's name.
inline FileParseResultDetails parse_result(const std::string& source_file, std::vector<CanonicalTransaction> rows,
                                           std::string parser_id = "acme_checking", bool own_source = false) {
    FileParseResultDetails result;
    // By default source_file is overwritten so that the rows agree with diagnostics.source_file;
    // passing true keeps each row's own value, such as session_tx's "statement.pdf".
    if (!own_source)
        for (auto& row : rows) row.source_file = source_file;
    result.diagnostics.source_file = source_file;
    result.diagnostics.matched = true;
    result.diagnostics.selected_parser_id = parser_id;
    result.diagnostics.selected_score = 0.9;
    result.diagnostics.selected_threshold = 0.5;
    // The count is taken here, before the rows are moved out of the parameter.
    result.diagnostics.row_count = static_cast<int64_t>(rows.size());
    // The only candidate repeats the selected parser's score and threshold with its flag set, so
    // the diagnostics describe a single matching parser.
    result.diagnostics.parser_candidates = {ParserCandidateScore{parser_id, 0.9, 0.5, true}};
    result.rows = std::move(rows);
    return result;
}

inline CategoryRule term_rule(std::string name, std::vector<std::string> terms, int64_t priority = 65,
                              std::string source = "user") {
    CategoryRule rule;
    rule.name = std::move(name);
    rule.priority = priority;
    // Each term goes through escape_term before it is compiled, unlike pattern_rule, which
    // compiles its strings as given; the loop must run before terms is moved into the rule.
    for (const auto& term : terms) rule.patterns.push_back(RulePattern::compile(escape_term(term)));
    rule.terms = std::move(terms);
    rule.source = std::move(source);
    return rule;
}

inline CategoryRule pattern_rule(std::string name, const std::vector<std::string>& patterns, int64_t priority = 65,
                                 std::string source = "user") {
    CategoryRule rule;
    rule.name = std::move(name);
    rule.priority = priority;
    for (const auto& pattern : patterns) rule.patterns.push_back(RulePattern::compile(pattern));
    rule.source = std::move(source);
    return rule;
}

// Both arguments are nullopt, so the result depends only on what load_category_rules does without
// either input.
inline std::vector<CategoryRule> builtin_rules() { return load_category_rules(std::nullopt, std::nullopt); }

// (row_id, category) of every row, in document order.
inline std::vector<std::pair<std::string, std::string>> row_categories(const ReviewSession& session) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& file : session.files)
        for (const auto& row : file.rows) out.emplace_back(row.row_id, row.category);
    return out;
}

}  // namespace tallowmere::testing
