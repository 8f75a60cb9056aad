/*
 * Turns the records into Value maps with one member per field in declaration order, writing an
 * empty optional as a null Value. The nested forms reuse the simpler overloads: diagnostics map
 * each candidate score through its own to_map, and FileParseResultDetails maps every row and then
 * the diagnostics. Unlike row_to_dict, the transaction map keeps numbers unrounded and puts
 * account_type after review_reason, as the struct declares it.
 */
#include "model/models.h"

namespace tallowmere {

namespace {
// One overload per optional type the records use; a set value is wrapped, an empty one becomes a
// null Value.
Value optional_value(const std::optional<double>& v) { return v ? Value(*v) : Value(); }
Value optional_value(const std::optional<std::string>& v) { return v ? Value(*v) : Value(); }
}  // namespace

Value to_map(const CanonicalTransaction& r) {
    return Value(Value::Map{
        {"statement_start", r.statement_start},
        {"statement_end", r.statement_end},
        {"account_number", r.account_number},
        {"account_last4", r.account_last4},
        {"post_date", r.post_date},
        {"description", r.description},
        {"amount", r.amount},
        {"balance", optional_value(r.balance)},
        {"direction", r.direction},
        {"source_file", r.source_file},
        {"parser_id", r.parser_id},
        {"parser_version", r.parser_version},
        {"row_confidence", r.row_confidence},
        {"review_flag", r.review_flag},
        {"review_reason", r.review_reason},
        {"account_type", r.account_type},
        {"category", r.category},
        {"note", r.note},
    });
}

Value to_map(const ParserManifest& m) {
    return Value(Value::Map{
        {"parser_id", m.parser_id},
        {"version", m.version},
        {"confidence_threshold", m.confidence_threshold},
        {"path", m.path},
        {"account_type", m.account_type},
        {"is_fallback", m.is_fallback},
    });
}

Value to_map(const ParserCandidateScore& c) {
    return Value(Value::Map{
        {"parser_id", c.parser_id},
        {"score", c.score},
        {"threshold", c.threshold},
        {"selected", c.selected},
    });
}

Value to_map(const FileParseDiagnostics& d) {
    // Candidate scores keep their order, each written as its own map.
    Value::List candidates;
    for (const auto& c : d.parser_candidates) candidates.push_back(to_map(c));
    Value::List warnings;
    for (const auto& w : d.warning_messages) warnings.emplace_back(w);
    return Value(Value::Map{
        {"source_file", d.source_file},
        {"matched", d.matched},
        {"selected_parser_id", optional_value(d.selected_parser_id)},
        {"selected_score", optional_value(d.selected_score)},
        {"selected_threshold", optional_value(d.selected_threshold)},
        {"row_count", Value(d.row_count)},
        {"parser_candidates", Value(std::move(candidates))},
        {"warning_messages", Value(std::move(warnings))},
        {"error_message", optional_value(d.error_message)},
    });
}

Value to_map(const FileParseResultDetails& details) {
    // Rows keep their order, each becoming the transaction map above.
    Value::List rows;
    for (const auto& r : details.rows) rows.push_back(to_map(r));
    return Value(Value::Map{
        {"rows", Value(std::move(rows))},
        {"diagnostics", to_map(details.diagnostics)},
    });
}

}  // namespace tallowmere
