#include "core/engine.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "base/error.h"
#include "base/paths.h"
#include "adapters/pdf_text.h"
#include "base/pytext.h"
#include "base/value.h"

namespace tallowmere {

namespace {

// How one file's parse ends. Each outcome fills the diagnostics its own way;
// finish() records what they all share.
enum class ParseOutcome {
    ExtractionFailed,    // no text, so no plug-in was called
    NothingChosen,       // no parser reached its threshold and there is no fallback
    FallbackUsed,        // no parser reached its threshold; the fallback read the file
    ChosenParserRaised,  // the chosen parser's parse() raised; the fallback is not tried
    ChosenParserNoRows,  // the chosen parser gave no rows; the fallback is not tried
    Matched,             // the chosen parser gave rows
};

// Only a chosen parser's rows make a match; every outcome counts the rows it has.
void finish(FileParseResultDetails& out, ParseOutcome outcome) {
    out.diagnostics.matched = outcome == ParseOutcome::Matched;
    out.diagnostics.row_count = static_cast<int64_t>(out.rows.size());
}

constexpr double DEFAULT_ROW_CONFIDENCE = 0.75;
constexpr double REVIEW_CONFIDENCE = 0.8;
constexpr double FALLBACK_ROW_CONFIDENCE = 0.25;
// Texts that every row takes one of, made once: a row copies a std::string
// for less than it takes to assign a literal.
const std::string LOW_CONFIDENCE_REASON = "low_confidence";
const std::string UNKNOWN_TEMPLATE_REASON = "unknown_template";
const std::string EMPTY_TEXT;
const std::string CREDIT = "credit";
const std::string DEBIT = "debit";
const std::string YES = "yes";
const std::string NO = "no";

// A text key: missing or null gives the default (null would otherwise read "None").
std::string text_member(const Value& map, const char* key, const std::string& missing = "") {
    const Value* v = map.find(key);
    return (v && !v->is_null()) ? to_text(*v) : missing;
}

// The members of one transaction that feed a row, found in one pass; as with
// Value::find, the last of a repeated key counts.
struct TransactionMembers {
    Value* post_date = nullptr;
    Value* description = nullptr;
    const Value* amount = nullptr;
    const Value* balance = nullptr;
    const Value* row_confidence = nullptr;
    Value* review_reason = nullptr;
};

TransactionMembers transaction_members(Value::Map& transaction) {
    TransactionMembers found;
    for (auto& [key, value] : transaction) {
        // Each wanted key has a length of its own: one comparison per member.
        const std::string_view name = key;
        switch (name.size()) {
        case 9: if (name == "post_date") found.post_date = &value; break;
        case 11: if (name == "description") found.description = &value; break;
        case 6: if (name == "amount") found.amount = &value; break;
        case 7: if (name == "balance") found.balance = &value; break;
        case 14: if (name == "row_confidence") found.row_confidence = &value; break;
        case 13: if (name == "review_reason") found.review_reason = &value; break;
        default: break;
        }
    }
    return found;
}

// A text member taken out of its value (which is not read again); missing or
// null gives the default.
void take_text_member(std::string& field, Value* v, const std::string& missing) {
    if (v && !v->is_null()) field = to_text(std::move(*v));
    else if (!missing.empty()) field = missing;
}

// Numeric conversion of a value a plug-in gave; a failure keeps the
// conversion's message and becomes a plug-in error naming the parser, the
// field and, where known, the file.
double plugin_number(const Value& v, const std::string& parser_id, const char* field, const std::string& file = {}) {
    try {
        return to_number(v);
    } catch (const Error& e) {
        std::string context = "parser " + parser_id + ", " + field;
        if (!file.empty()) context += ", " + file;
        throw Error::plugin(e.what(), context);
    }
}

// A number member: missing gives the default; anything present must convert.
double number_of(const Value* v, double missing, const ParserManifest& manifest, const char* field,
                 const std::string& file) {
    return v ? plugin_number(*v, manifest.parser_id, field, file) : missing;
}

// The transactions of a result already checked by plugin_transactions, for
// taking texts out of them; null when there are none. Shared parts of the
// result (a test's scripted value) are copied first, so only this result changes.
Value::List* owned_transactions(Value& result) {
    Value* transactions = nullptr;
    for (auto& [key, value] : result.mutable_map())
        if (key == "transactions") transactions = &value;
    return transactions ? &transactions->mutable_list() : nullptr;
}

// The rows of a parse result. Texts are moved out of `result`'s transactions;
// its other members stay as they were.
std::vector<CanonicalTransaction> build_rows(Value& result, const ParserManifest& manifest,
                                             const std::string& source_file, bool fallback) {
    const size_t count = plugin_transactions(result, manifest.parser_id).size();
    const std::string statement_start = text_member(result, "statement_start");
    const std::string statement_end = text_member(result, "statement_end");
    const std::string account_number = text_member(result, "account_number");
    const std::string last4 = account_last4(account_number);

    std::vector<CanonicalTransaction> rows;
    if (count == 0) return rows;
    rows.reserve(count);
    for (Value& txn : *owned_transactions(result)) {
        TransactionMembers members = transaction_members(txn.mutable_map());
        // Built where it stays: a row is large, and moving one costs as much as filling it.
        CanonicalTransaction& row = rows.emplace_back();
        row.statement_start = statement_start;
        row.statement_end = statement_end;
        row.account_number = account_number;
        row.account_last4 = last4;
        row.source_file = source_file;
        row.parser_id = manifest.parser_id;
        row.parser_version = manifest.version;
        row.account_type = manifest.account_type;
        take_text_member(row.post_date, members.post_date, EMPTY_TEXT);
        take_text_member(row.description, members.description, EMPTY_TEXT);
        row.amount = number_of(members.amount, 0.0, manifest, "amount", source_file);
        row.direction = row.amount >= 0.0 ? CREDIT : DEBIT;
        if (fallback) {
            // An unknown layout's balances are not trusted, and every row needs a look.
            row.row_confidence =
                number_of(members.row_confidence, FALLBACK_ROW_CONFIDENCE, manifest, "row_confidence", source_file);
            row.review_flag = YES;
            take_text_member(row.review_reason, members.review_reason, UNKNOWN_TEMPLATE_REASON);
        } else {
            const Value* balance = members.balance;
            if (balance && !balance->is_null() && !(balance->is_text() && balance->as_text().empty()))
                row.balance = plugin_number(*balance, manifest.parser_id, "balance", source_file);
            row.row_confidence =
                number_of(members.row_confidence, DEFAULT_ROW_CONFIDENCE, manifest, "row_confidence", source_file);
            // Written as "not at least" so that a NaN confidence is flagged too.
            bool flagged = !(row.row_confidence >= REVIEW_CONFIDENCE);
            row.review_flag = flagged ? YES : NO;
            take_text_member(row.review_reason, members.review_reason, flagged ? LOW_CONFIDENCE_REASON : EMPTY_TEXT);
        }
    }
    return rows;
}

// The fallback's own warnings. A list gives one warning per item (texts as
// they are, other items text-converted); null gives none; any other single
// value is taken as one warning rather than refusing the whole result.
std::vector<std::string> fallback_warnings(const Value& result) {
    std::vector<std::string> out;
    const Value* warnings = result.is_map() ? result.find("warnings") : nullptr;
    if (!warnings || warnings->is_null()) return out;
    if (!warnings->is_list()) {
        out.push_back(to_text(*warnings));
        return out;
    }
    for (const Value& w : warnings->as_list()) out.push_back(to_text(w));
    return out;
}

// NaN sorts after every number and equal to other NaNs, which keeps the order
// strict-weak and the sort well defined.
bool scores_higher(double a, double b) {
    if (std::isnan(a)) return false;
    if (std::isnan(b)) return true;
    return a > b;
}

void parse_with_fallback(const std::string& full_text, const std::string& pdf_path,
                         const std::vector<LoadedParser>& parsers, FileParseResultDetails& out) {
    FileParseDiagnostics& diag = out.diagnostics;
    if (diag.parser_candidates.empty()) {
        diag.warning_messages.push_back("No parser candidates were available.");
    } else {
        const ParserCandidateScore& top = diag.parser_candidates.front();
        diag.warning_messages.push_back("Best parser " + top.parser_id + " scored " + format_fixed(top.score, 2) +
                                        " below threshold " + format_fixed(top.threshold, 2) + ".");
    }

    std::optional<LoadedParser> fallback = find_fallback_parser(parsers);
    if (!fallback) return finish(out, ParseOutcome::NothingChosen);
    diag.selected_parser_id = fallback->manifest.parser_id;

    Value result;
    try {
        result = fallback->module->parse(full_text, pdf_path);
    } catch (const Error& e) {
        diag.warning_messages.push_back(std::string("Fallback parser raised an error: ") + e.what());
        result = Value(Value::Map{{"warnings", Value(Value::List{Value(std::string(e.what()))})}});
    }
    // Rows first: a malformed result must end the run before any warning is taken from it.
    out.rows = build_rows(result, fallback->manifest, diag.source_file, true);
    for (std::string& w : fallback_warnings(result)) diag.warning_messages.push_back(std::move(w));
    finish(out, ParseOutcome::FallbackUsed);
}

// Ledgers are UTF-8, so text that is not (a file name's undecodable bytes, a
// plug-in's lone surrogates) is written with U+FFFD in their place; the file's
// warnings say so.
void warn_of_text_not_utf8(FileParseResultDetails& out) {
    FileParseDiagnostics& diag = out.diagnostics;
    if (!is_valid_utf8(diag.source_file))
        diag.warning_messages.push_back(
            "The file name holds bytes that are not UTF-8; the ledger shows each as U+FFFD.");
    auto valid = [](const CanonicalTransaction& row) {
        return is_valid_utf8(row.post_date) && is_valid_utf8(row.description) && is_valid_utf8(row.review_reason);
    };
    // The statement's own texts are the same in every row.
    const bool statement_valid = out.rows.empty() || (is_valid_utf8(out.rows.front().statement_start) &&
                                                      is_valid_utf8(out.rows.front().statement_end) &&
                                                      is_valid_utf8(out.rows.front().account_number));
    if (!statement_valid || !std::all_of(out.rows.begin(), out.rows.end(), valid))
        diag.warning_messages.push_back("Parser " + diag.selected_parser_id.value_or("") +
                                        " gave text that is not UTF-8 (undecodable bytes or lone surrogates); the "
                                        "ledger shows each as U+FFFD.");
}

}  // namespace

// The plug-in's result must have the shape the contract names; anything else is
// a plug-in bug that ends the run rather than a statement problem.
const Value::List& plugin_transactions(const Value& result, const std::string& parser_id) {
    if (!result.is_map())
        throw Error::plugin("Parser " + parser_id + ": parse() must return a dict, not " + result.python_type_name(),
                            "parser " + parser_id);
    static const Value::List none;
    const Value* transactions = result.find("transactions");
    if (!transactions) return none;
    if (!transactions->is_list())
        throw Error::plugin("Parser " + parser_id + ": 'transactions' must be a list, not " +
                                transactions->python_type_name(),
                            "parser " + parser_id);
    const Value::List& list = transactions->as_list();
    for (size_t i = 0; i < list.size(); ++i) {
        if (!list[i].is_map())
            throw Error::plugin("Parser " + parser_id + ": transactions[" + std::to_string(i) +
                                    "] must be a dict, not " + list[i].python_type_name(),
                                "parser " + parser_id);
    }
    return list;
}

std::string extract_pdf_text(const std::string& pdf_path) {
    return join_pages(extract_pdf_pages(pdf_path).value_or_throw());
}

std::vector<std::pair<LoadedParser, double>> rank_parsers(const std::string& full_text,
                                                         const std::vector<LoadedParser>& parsers) {
    std::vector<std::pair<LoadedParser, double>> ranked;
    ranked.reserve(parsers.size());
    for (const LoadedParser& parser : parsers) {
        const std::string& id = parser.manifest.parser_id;
        ranked.emplace_back(parser, plugin_number(parser.module->detect(full_text), id, "detect() score"));
    }
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const auto& a, const auto& b) { return scores_higher(a.second, b.second); });
    return ranked;
}

ParserSelection select_parser(const std::string& full_text, const std::vector<LoadedParser>& parsers) {
    std::vector<LoadedParser> scored;
    for (const LoadedParser& parser : parsers)
        if (!parser.manifest.is_fallback) scored.push_back(parser);

    ParserSelection selection;
    auto ranked = rank_parsers(full_text, scored);
    if (ranked.empty()) return selection;

    // Only the best is tested, against its own threshold; a NaN never passes.
    const auto& [top, top_score] = ranked.front();
    if (top_score >= top.manifest.confidence_threshold) selection.chosen = top;

    for (const auto& [parser, score] : ranked) {
        bool selected = selection.chosen && parser.manifest.parser_id == selection.chosen->manifest.parser_id;
        selection.candidates.push_back(
            ParserCandidateScore{parser.manifest.parser_id, score, parser.manifest.confidence_threshold, selected});
    }
    return selection;
}

std::optional<LoadedParser> find_fallback_parser(const std::vector<LoadedParser>& parsers) {
    for (const LoadedParser& parser : parsers)
        if (parser.manifest.is_fallback) return parser;
    return std::nullopt;
}

FileParseResultDetails parse_file_detailed(const std::string& pdf_path, const std::vector<LoadedParser>& parsers) {
    return parse_extracted_detailed(extract_statement_text(pdf_path), pdf_path, parsers);
}

Result<std::string> extract_statement_text(const std::string& pdf_path) {
    Result<std::vector<std::string>> pages = extract_pdf_pages(pdf_path);
    if (!pages) return Result<std::string>::failure(pages.error());
    return join_pages(*pages);
}

FileParseResultDetails parse_extracted_detailed(const Result<std::string>& text, const std::string& pdf_path,
                                                const std::vector<LoadedParser>& parsers) {
    if (!text) {
        FileParseResultDetails out;
        out.diagnostics.source_file = path_name(pdf_path);
        out.diagnostics.warning_messages.push_back("Failed to extract PDF text.");
        out.diagnostics.error_message = text.error();
        finish(out, ParseOutcome::ExtractionFailed);
        warn_of_text_not_utf8(out);
        return out;
    }
    FileParseResultDetails out = parse_text_detailed(*text, pdf_path, parsers);
    warn_of_text_not_utf8(out);
    return out;
}

FileParseResultDetails parse_text_detailed(const std::string& full_text, const std::string& pdf_path,
                                           const std::vector<LoadedParser>& parsers) {
    FileParseResultDetails out;
    FileParseDiagnostics& diag = out.diagnostics;
    diag.source_file = path_name(pdf_path);

    ParserSelection selection = select_parser(full_text, parsers);
    diag.parser_candidates = selection.candidates;
    // The chosen parser is always the top candidate; without a choice the top one is reported.
    if (!diag.parser_candidates.empty()) {
        diag.selected_score = diag.parser_candidates.front().score;
        diag.selected_threshold = diag.parser_candidates.front().threshold;
    }

    if (!selection.chosen) {
        parse_with_fallback(full_text, pdf_path, parsers, out);
        return out;
    }

    const LoadedParser& chosen = *selection.chosen;
    diag.selected_parser_id = chosen.manifest.parser_id;
    Value result;
    try {
        result = chosen.module->parse(full_text, pdf_path);
    } catch (const Error& e) {
        diag.warning_messages.push_back("Selected parser " + chosen.manifest.parser_id +
                                        " raised an error during parse.");
        diag.error_message = e.what();
        finish(out, ParseOutcome::ChosenParserRaised);
        return out;
    }

    out.rows = build_rows(result, chosen.manifest, diag.source_file, false);
    if (out.rows.empty()) {
        diag.warning_messages.push_back("Selected parser " + chosen.manifest.parser_id + " produced zero rows.");
        finish(out, ParseOutcome::ChosenParserNoRows);
        return out;
    }
    finish(out, ParseOutcome::Matched);
    return out;
}

std::vector<FileParseResultDetails> parse_files(const std::vector<std::string>& pdf_paths,
                                                const std::vector<LoadedParser>& parsers) {
    std::vector<FileParseResultDetails> results;
    results.reserve(pdf_paths.size());
    for (const std::string& path : pdf_paths) results.push_back(parse_file_detailed(path, parsers));
    return results;
}

std::vector<CanonicalTransaction> parse_file(const std::string& pdf_path, const std::vector<LoadedParser>& parsers) {
    return parse_file_detailed(pdf_path, parsers).rows;
}

std::string account_last4(const std::string& account_number) {
    std::u32string digits;
    for (char32_t cp : utf8_to_u32(account_number))
        if (is_python_digit(cp)) digits += cp;
    if (digits.size() > 4) digits.erase(0, digits.size() - 4);
    return u32_to_utf8(digits);
}

}  // namespace tallowmere
