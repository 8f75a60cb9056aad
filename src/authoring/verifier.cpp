/*
 * Checks a PDF's parsed rows against a hand-made answer sheet. load_answer_sheet picks load_xlsx
 * or load_csv by suffix, and each returns raw maps of the four COLUMNS to cell text. It then drops
 * sample rows and normalises the rest with normalize_row. verify_statement checks the paths, loads
 * the sheet and the registry, and gets rows from either one forced plug-in or the engine. It cuts
 * each row to the same four columns with reduced_row, normalises them, and passes both lists to
 * compare_rows, which fills the counts and difference lists of the VerifyResult. Each setup
 * failure goes through the refuse lambda, which sets exit code 2.
 */
#include "authoring/verifier.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>

#include "core/engine.h"
#include "base/file_io.h"
#include "adapters/ledger_csv.h"
#include "base/paths.h"
#include "base/pytext.h"
#include "core/registry.h"

namespace tallowmere {

// Maps an index in COLUMNS order to its field; every index from 3 up returns balance.
const std::string& ComparedRow::at(size_t column) const {
    switch (column) {
    case 0: return post_date;
    case 1: return description;
    case 2: return amount;
    default: return balance;
    }
}

namespace {

// A missing key, or a null the plug-in gave, is empty text (as in the engine).
Value lookup(const RawRow& row, std::string_view column) {
    const Value* value = row.find(std::string(column));
    // A null value and a missing key both become empty text, so the normalisers never see a null
    // from here.
    return value && !value->is_null() ? *value : Value(std::string());
}

// Only null or zero-length text counts; text of blanks is not empty and goes on to the number
// conversion.
bool is_empty_value(const Value& value) { return value.is_null() || (value.is_text() && value.as_text().empty()); }

// ---- workbook cells ----

// openpyxl's is_timedelta_format: [h], [m] or [s] elapsed-time codes.
bool is_timedelta_format(std::string_view format) {
    // Only the first format section, up to the first ';', is tested, lower-cased; for "[H]:mm;@"
    // the tested text is "[h]:mm", which holds "[h]".
    std::string first = lower(format.substr(0, format.find(';')));
    for (std::string_view code : {"[h]", "[hh]", "[m]", "[mm]", "[s]", "[ss]"})
        if (first.find(code) != std::string::npos) return true;
    return false;
}

// Python's // for whole numbers.
int64_t floor_div(int64_t a, int64_t b) {
    int64_t q = a / b;
    // C++ division truncates toward zero, so a remainder with mixed signs steps down one: -7/2
    // gives -3, corrected to -4 as Python gives.
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Python's round(n, -3) for a whole number: to thousands, ties to even.
int64_t round_thousands_even(int64_t n) {
    int64_t q = floor_div(n, 1000), r = n - q * 1000;
    // After the floor division r is 0..999; 1500 becomes 2000 (q=1 is odd), 2500 becomes 2000 (q=2
    // is even), and -1500 gives q=-2, r=500, so -2000.
    if (r > 500 || (r == 500 && q % 2 != 0)) ++q;
    return q * 1000;
}

// str() of the timedelta openpyxl makes of an elapsed-time cell ("1 day,
// 12:00:00"). Durations beyond about 270,000 years are shown as an error cell.
std::string excel_timedelta_text(double value) {
    // The 1e8-day bound also keeps the microsecond count below the int64 range: 1e8 × 86400 × 1e6
    // is 8.64e18, under about 9.22e18.
    if (!std::isfinite(value) || std::fabs(value) > 1e8) return "#VALUE!";
    constexpr int64_t US_PER_SECOND = 1'000'000;
    constexpr int64_t US_PER_DAY = 86'400 * US_PER_SECOND;
    // The value is days, so 1.5 gives 129,600,000,000 microseconds; nearbyint rounds in the
    // current mode, to nearest by default.
    int64_t total = static_cast<int64_t>(std::nearbyint(value * 86400.0 * 1e6));
    // openpyxl keeps whole milliseconds.
    int64_t seconds = floor_div(total, US_PER_SECOND);
    // Only the sub-second part is rounded to thousands; 999,600 microseconds rounds to 1,000,000
    // and so carries into the next second.
    total = seconds * US_PER_SECOND + round_thousands_even(total - seconds * US_PER_SECOND);
    // Days are floored so that rest is always 0 up to one day. One hour negative (-3,600,000,000
    // µs) gives days=-1 and rest 82,800,000,000, shown as "-1 day, 23:00:00".
    int64_t days = floor_div(total, US_PER_DAY);
    int64_t rest = total - days * US_PER_DAY;
    int64_t secs = rest / US_PER_SECOND;
    int64_t micros = rest % US_PER_SECOND;
    char buf[64];
    std::string out;
    if (days != 0) {
        // Both 1 and -1 take the singular "day"; every other nonzero count takes "days".
        std::snprintf(buf, sizeof buf, "%lld day%s, ", static_cast<long long>(days),
                      (days == 1 || days == -1) ? "" : "s");
        out += buf;
    }
    // Hours are not padded and stay below 24 here, so 1.5 days reads "1 day, 12:00:00".
    std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", static_cast<long long>(secs / 3600),
                  static_cast<long long>(secs / 60 % 60), static_cast<long long>(secs % 60));
    out += buf;
    // After rounding, micros is a whole number of milliseconds, so a quarter second shows as
    // ".250000".
    if (micros != 0) {
        std::snprintf(buf, sizeof buf, ".%06lld", static_cast<long long>(micros));
        out += buf;
    }
    return out;
}

std::string header_name(const XlsxCell& cell) {
    // Only text cells can name a column; a number or date in the header row never matches.
    if (cell.type != XlsxCell::Type::Text) return {};
    // Trimmed and lower-cased, so " Post_Date " names the post_date column.
    return lower(strip(cell.text));
}

// ---- comparison ----

void compare_rows(const std::vector<ComparedRow>& expected, const std::vector<ComparedRow>& actual,
                  VerifyResult& result) {
    // Pairs are taken by position only. One row dropped early shifts every later pair, which then
    // counts as a mismatch, and the tail counts as missing or extra.
    size_t count = std::max(expected.size(), actual.size());
    for (size_t i = 0; i < count; ++i) {
        bool has_expected = i < expected.size();
        bool has_actual = i < actual.size();
        if (has_expected && has_actual) {
            // All four normalised columns must be equal; one differing column makes the whole pair
            // a mismatch.
            if (expected[i] == actual[i]) {
                ++result.matched;
            } else {
                result.mismatched.push_back({i, expected[i], actual[i]});
            }
        } else if (has_actual) {
            result.extra.push_back({i, actual[i]});
        } else {
            result.missing.push_back({i, expected[i]});
        }
    }
}

// Keeps only the COLUMNS keys the plug-in's map has; other keys are dropped, and absent ones stay
// absent, which lookup reads as empty.
RawRow reduced_row(const Value& transaction) {
    Value row = Value::map();
    for (std::string_view column : COLUMNS)
        if (const Value* value = transaction.find(std::string(column))) row.set(std::string(column), *value);
    return row;
}

RawRow reduced_row(const CanonicalTransaction& row) {
    return Value(Value::Map{{"post_date", row.post_date},
                            {"description", row.description},
                            {"amount", row.amount},
                            {"balance", row.balance ? Value(*row.balance) : Value()}});
}

// The raw rows of a forced plug-in's result: the maps of `transactions`. A
// result of another shape is a plug-in bug and ends the command, worded as the
// engine words it.
std::vector<RawRow> forced_rows(const Value& result, const std::string& parser_id) {
    std::vector<RawRow> rows;
    for (const Value& transaction : plugin_transactions(result, parser_id)) rows.push_back(reduced_row(transaction));
    return rows;
}

std::string available_ids(const std::vector<LoadedParser>& parsers) {
    // The set drops duplicate ids and sorts them, so the list reads alphabetically with each id
    // once.
    std::set<std::string> ids;
    for (const LoadedParser& parser : parsers) ids.insert(parser.manifest.parser_id);
    return join(std::vector<std::string>(ids.begin(), ids.end()), ", ");
}

}  // namespace

std::string normalize_cell(const XlsxCell& cell, bool date1904) {
    // Text cells, and numbers without a date format, use the reader's general text conversion,
    // trimmed.
    if (cell.type != XlsxCell::Type::Number || !is_date_format(cell.number_format))
        return strip(xlsx_cell_text(cell, date1904));
    // An elapsed-time format gives a duration, shown as Python shows a timedelta.
    if (is_timedelta_format(cell.number_format)) return excel_timedelta_text(cell.number);
    // date1904 selects the workbook's date epoch for the serial number.
    std::optional<XlsxDateTime> when = excel_serial_to_datetime(cell.number, date1904);
    if (!when) return "#VALUE!";  // outside the calendar: an error cell, as openpyxl makes it
    char buf[32];
    // When the reader marks a value as time only, only the time is printed; otherwise only the
    // date, and any time of day is dropped.
    if (when->time_only) {
        std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", when->hour, when->minute, when->second);
    } else {
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", when->year, when->month, when->day);
    }
    return buf;
}

std::string normalize_description(const Value& value) {
    // Runs of white space become single blanks and everything is lower-cased before the blanks are
    // trimmed.
    std::string collapsed = lower(join(split_whitespace(to_text(value)), " "));
    // After collapsing, the only white space left is single blanks.
    auto joins = [](char c) { return c == ',' || c == '-' || c == '/'; };
    std::string out;
    for (size_t i = 0; i < collapsed.size(); ++i) {
        // A blank next to ',', '-' or '/' is dropped, so "Foo , Bar - Baz" and "foo,bar-baz"
        // compare equal.
        if (collapsed[i] == ' ') {
            bool after = i > 0 && joins(collapsed[i - 1]);
            bool before = i + 1 < collapsed.size() && joins(collapsed[i + 1]);
            if (after || before) continue;
        }
        out += collapsed[i];
    }
    return out;
}

std::string normalize_amount(const Value& value) {
    // An absent amount or balance stays empty, so it never compares equal to "0.00".
    if (is_empty_value(value)) return "";
    try {
        // Any value to_number accepts is written with two decimals, so 12.5 and 12.50 compare
        // equal.
        return format_fixed(to_number(value), 2);
    } catch (const Error&) {
        // Text that is not a number is compared as its trimmed text.
        return strip(to_text(value));
    }
}

ComparedRow normalize_row(const RawRow& row) {
    ComparedRow out;
    // Post dates only have their white space collapsed; they are not parsed, so two ways of
    // writing one date stay different.
    out.post_date = join(split_whitespace(to_text(lookup(row, "post_date"))), " ");
    out.description = normalize_description(lookup(row, "description"));
    out.amount = normalize_amount(lookup(row, "amount"));
    out.balance = normalize_amount(lookup(row, "balance"));
    return out;
}

namespace {

// Being noreturn lets both loaders call it as a plain statement in the middle of a loop.
[[noreturn]] void too_many_rows(const std::string& path) {
    throw LimitError("Answer sheet holds more than " + std::to_string(ANSWER_SHEET_ROW_LIMIT) +
                         " rows, the limit for one statement: " + path,
                     path);
}

}  // namespace

std::vector<RawRow> load_xlsx(const std::string& path) {
    // Row by row: only the answer rows are kept, never the whole sheet.
    XlsxSheetReader reader(path);
    const bool date1904 = reader.date1904();
    std::vector<XlsxCell> cells;
    uint32_t number = 0;
    std::vector<RawRow> out;
    bool found_header = false;
    // The first row with a cell named post_date is the header, and rows above it are ignored.
    // Because found_header is tested first, no row is read past it, so `cells` still holds the
    // header after the loop.
    while (!found_header && reader.next_row(number, cells))
        for (const XlsxCell& cell : cells)
            if (header_name(cell) == "post_date") found_header = true;
    if (!found_header) return out;

    // A name given twice: the column further right wins.
    std::map<std::string, size_t, std::less<>> columns;
    for (size_t c = 0; c < cells.size(); ++c) {
        std::string name = header_name(cells[c]);
        // Maps each lower-cased header name to its cell index; blank and non-text headers are left
        // out.
        if (!name.empty()) columns[name] = c;
    }

    while (reader.next_row(number, cells)) {
        bool all_empty = std::all_of(cells.begin(), cells.end(),
                                     [](const XlsxCell& cell) { return cell.type == XlsxCell::Type::Empty; });
        // Rows with only empty cells are skipped and do not count toward the row limit.
        if (all_empty) continue;
        Value row = Value::map();
        for (std::string_view column : COLUMNS) {
            auto it = columns.find(column);
            std::string text;
            // A short row, whose cells end before a mapped column, gives empty text for that
            // column.
            if (it != columns.end() && it->second < cells.size())
                text = normalize_cell(cells[it->second], date1904);
            row.set(std::string(column), text);
        }
        // A row with neither a date nor a description, such as a totals line with only an amount,
        // is skipped and not counted.
        if (row.find("post_date")->as_text().empty() && row.find("description")->as_text().empty()) continue;
        // The check comes before the push, so 100,000 kept rows load and the next kept row throws.
        if (out.size() == ANSWER_SHEET_ROW_LIMIT) too_many_rows(path);
        out.push_back(std::move(row));
    }
    return out;
}

std::vector<RawRow> load_csv(const std::string& path) {
    std::string bytes = read_regular_file_limited(path, ANSWER_SHEET_BYTE_LIMIT);
    // A sheet that does not decode is refused as bad input, naming the path, before any parsing.
    if (auto error = text_stream_decode_error(bytes)) throw AnswerSheetError(*error, ErrorKind::BadInput, path);
    std::vector<std::vector<std::string>> records = parse_csv_records(bytes);
    std::vector<RawRow> out;
    if (records.empty()) return out;

    // The exact header names; a name given twice: the later column wins.
    std::map<std::string, size_t, std::less<>> columns;
    // CSV headers must match the column names exactly: unlike workbook headers, they are neither
    // trimmed nor lower-cased.
    for (size_t c = 0; c < records[0].size(); ++c) columns[records[0][c]] = c;

    for (size_t r = 1; r < records.size(); ++r) {
        const auto& fields = records[r];
        if (fields.empty()) continue;  // a blank line
        // The limit counts only kept rows; blank lines skipped above do not count.
        if (out.size() == ANSWER_SHEET_ROW_LIMIT) too_many_rows(path);
        Value row = Value::map();
        for (std::string_view column : COLUMNS) {
            auto it = columns.find(column);
            // A missing column, or a row too short to reach it, gives empty text.
            bool present = it != columns.end() && it->second < fields.size();
            row.set(std::string(column), present ? fields[it->second] : std::string());
        }
        out.push_back(std::move(row));
    }
    return out;
}

std::vector<ComparedRow> load_answer_sheet(const std::string& path) {
    std::string suffix = path_suffix(path);
    // The kind test ignores case, so ".CSV" loads, while the refusal message quotes the suffix as
    // written.
    std::string kind = lower(suffix);
    // A FIFO would hang the read, a device such as /dev/zero never end it.
    struct stat st {};
    // A path that stat cannot read, or a directory, is passed on to the loaders to report; only
    // other non-regular files are refused here.
    if ((kind == ".xlsx" || kind == ".csv") && ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) &&
        !S_ISDIR(st.st_mode))
        throw AnswerSheetError("Answer sheet is not a regular file: " + path);
    std::vector<RawRow> raw;
    if (kind == ".xlsx") {
        raw = load_xlsx(path);
    } else if (kind == ".csv") {
        raw = load_csv(path);
    } else {
        throw AnswerSheetError("Unsupported answer sheet format: " + repr_string(suffix) + ". Use .xlsx or .csv.",
                               ErrorKind::BadInput, path);
    }
    std::vector<ComparedRow> rows;
    for (const RawRow& row : raw) {
        // Sample rows the sheet's template carries; the test is on the text as read.
        if (to_text(lookup(row, "description")).starts_with("EXAMPLE")) continue;
        rows.push_back(normalize_row(row));
    }
    return rows;
}

VerifyResult verify_statement(const std::string& pdf_path, const std::string& answer_path,
                              const std::string& registry_dir, const std::optional<std::string>& parser_id_override) {
    VerifyResult result;
    result.pdf_path = pdf_path;
    result.answer_path = answer_path;
    // An empty override string counts as no override, so the engine chooses the parser.
    bool forced = parser_id_override && !parser_id_override->empty();
    if (forced) result.parser_id = *parser_id_override;
    // Returns a copy of the result with parsed and matched counts cleared; total_expected, the
    // parser id and the warnings are kept if already set.
    auto refuse = [&result](std::string message) {
        result.error = std::move(message);
        result.total_actual = 0;
        result.matched = 0;
        result.exit_code = 2;
        return result;
    };

    if (!path_exists(pdf_path)) return refuse("PDF not found: " + pdf_path);
    if (!path_exists(answer_path)) return refuse("Answer sheet not found: " + answer_path);
    std::vector<ComparedRow> expected;
    try {
        expected = load_answer_sheet(answer_path);
    } catch (const AnswerSheetError& e) {
        return refuse(e.what());
    } catch (const LimitError& e) {
        // A sheet refused for its size, as one refused for its kind: it was
        // not read, so nothing can be verified.
        return refuse(e.what());
    }
    result.total_expected = static_cast<int64_t>(expected.size());

    // The registry is checked after the sheet, so a bad sheet is reported before a missing
    // registry.
    if (!path_exists(registry_dir)) return refuse("Registry directory not found: " + registry_dir);
    std::vector<LoadedParser> parsers = load_parsers(registry_dir);
    if (parsers.empty()) return refuse("No parsers found in registry: " + registry_dir);

    std::vector<RawRow> actual_raw;
    if (forced) {
        const std::string& id = *parser_id_override;
        // With two packages of one id, the later one in registry order is used.
        auto found = std::find_if(parsers.rbegin(), parsers.rend(),
                                  [&id](const LoadedParser& p) { return p.manifest.parser_id == id; });
        if (found == parsers.rend())
            return refuse("Parser " + repr_string(id) + " not found in registry.\nAvailable: " +
                          available_ids(parsers));
        std::string full_text;
        try {
            full_text = extract_pdf_text(pdf_path);
        } catch (const std::exception& e) {
            // Any std::exception from extraction becomes a refusal, not a thrown error.
            return refuse(std::string("Failed to extract PDF text: ") + e.what());
        }
        Value parsed;
        try {
            // Only Error from the plug-in becomes a refusal; other exceptions leave this function.
            parsed = found->module->parse(full_text, pdf_path);
        } catch (const Error& e) {
            return refuse("Parser " + repr_string(id) + " raised an error: " + e.what());
        }
        actual_raw = forced_rows(parsed, id);
    } else {
        FileParseResultDetails details = parse_file_detailed(pdf_path, parsers);
        // The id and warnings are copied before the match check, so a refusal still reports them.
        result.parser_id = details.diagnostics.selected_parser_id;
        result.warnings = details.diagnostics.warning_messages;
        if (!details.diagnostics.matched) {
            const auto& message = details.diagnostics.error_message;
            // Falls back to a fixed message when the engine gives none or an empty one.
            return refuse(message && !message->empty() ? *message : "No parser matched the PDF.");
        }
        for (const CanonicalTransaction& row : details.rows) actual_raw.push_back(reduced_row(row));
    }

    // Every parsed row counts: sample rows exist only in answer sheets.
    std::vector<ComparedRow> actual;
    for (const RawRow& row : actual_raw) actual.push_back(normalize_row(row));
    result.total_actual = static_cast<int64_t>(actual.size());
    compare_rows(expected, actual, result);
    // Both totals must equal matched: extra parsed rows make the result 1 even when every expected
    // row matched, and an empty sheet with no parsed rows gives 0.
    bool exact = result.matched == result.total_expected && result.matched == result.total_actual;
    result.exit_code = exact ? 0 : 1;
    return result;
}

}  // namespace tallowmere
