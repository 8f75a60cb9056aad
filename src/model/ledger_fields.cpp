/*
 * Holds the ledger's column tables and converts records to and from ledger rows. Writing goes
 * column by column through ledger_cell, which yields a view of a text field, a number passed
 * through round_to_cents, or nothing for an absent balance; row_to_dict turns those cells into a
 * Value map. Reading first builds a LedgerHeader that maps each column to one cell position. Then
 * make_row copies, or take_row moves, the cell texts into a CanonicalTransaction and parses the
 * three number columns with read_ledger_number. That reader tries a from_chars fast path on plain
 * ASCII decimals before the general to_number conversion.
 */
#include "model/ledger_fields.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <unordered_map>

#include "base/pytext.h"

namespace tallowmere {

// The order here must match LEDGER_TEXT_MEMBERS and the AMOUNT_COLUMN (6), BALANCE_COLUMN (7) and
// ROW_CONFIDENCE_COLUMN (13) constants, and the count must equal LEDGER_COLUMN_COUNT, since every
// loop indexes these tables by the same column number.
const std::vector<std::string> CSV_FIELDS = {
    "statement_start", "statement_end", "account_number", "account_last4", "post_date",    "description",
    "amount",          "balance",       "direction",      "source_file",   "parser_id",    "parser_version",
    "account_type",    "row_confidence", "review_flag",   "review_reason", "category",     "note",
};

const std::set<std::string> NUMERIC_FIELDS = {"amount", "balance", "row_confidence"};

// Defined after CSV_FIELDS in the same file, so dynamic initialization runs in that order and the
// lambda reads an already filled vector.
const std::map<std::string, std::string> CANONICAL_IMPORT_FIELD_MAP = [] {
    std::map<std::string, std::string> map;
    // Keys go through lower() so a lookup by a lower-cased header text finds its column; emplace
    // keeps the first entry should two names lower to the same key.
    for (const auto& name : CSV_FIELDS) map.emplace(lower(name), name);
    return map;
}();

namespace {

using TextMember = std::string CanonicalTransaction::*;

// The ASCII characters that Python's str.isspace() counts.
bool is_ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r') || (c >= '\x1c' && c <= '\x1f'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Plain ASCII decimal text as the writers produce it: [sign] digits [. digits]
// or [sign] . digits, then an optional exponent. Underscores, words and
// non-ASCII text take the general path.
bool is_plain_decimal(std::string_view s) {
    // Walks one index through sign, integer digits, fraction and exponent, and accepts only if it
    // stops at the end; "-12.50", "5." and ".5e-3" pass, while "1_000" fails because the index
    // stops at the underscore.
    size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t int_start = i;
    while (i < s.size() && is_digit(s[i])) ++i;
    bool int_digits = i > int_start;
    if (i < s.size() && s[i] == '.') {
        ++i;
        size_t frac_start = i;
        while (i < s.size() && is_digit(s[i])) ++i;
        // A point needs digits on at least one side, so "." and "-." are rejected here.
        if (!int_digits && i == frac_start) return false;
    } else if (!int_digits) {
        // Empty text, a bare sign or a word lands here, which also keeps read_ledger_number from
        // calling core.front() on empty text.
        return false;
    }
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        size_t exp_start = i;
        while (i < s.size() && is_digit(s[i])) ++i;
        // An exponent marker, after its optional sign, must be followed by at least one digit, so
        // "1e" and "1e+" fail.
        if (i == exp_start) return false;
    }
    return i == s.size();
}

}  // namespace

// Builds the map in CSV_FIELDS order from ledger_cell, so its numbers carry the same rounding as
// the ledger writers.
Value row_to_dict(const CanonicalTransaction& row) {
    Value::Map map;
    map.reserve(LEDGER_COLUMN_COUNT);
    for (size_t column = 0; column < LEDGER_COLUMN_COUNT; ++column) {
        LedgerCell cell = ledger_cell(row, column);
        switch (cell.kind) {
        // The cell's text is a view into row, so it is copied into an owned string before it goes
        // into the map.
        case LedgerCell::Kind::Text: map.emplace_back(CSV_FIELDS[column], std::string(cell.text)); break;
        case LedgerCell::Kind::Number: map.emplace_back(CSV_FIELDS[column], cell.number); break;
        // Only balance can be Empty: ledger_cell gives amount and row_confidence a value every
        // time.
        case LedgerCell::Kind::Empty: map.emplace_back(CSV_FIELDS[column], Value()); break;
        }
    }
    return Value(std::move(map));
}

// Example: headers ["Amount", "note", "amount "] are three distinct texts at positions 0, 1 and 2;
// both amount spellings trim and lower to amount, and the later one in first-occurrence order
// wins, so amount reads position 2 and note position 1. Columns no header names keep an empty
// optional.
LedgerHeader::LedgerHeader(const std::vector<std::string>& header_texts) {
    // Distinct texts in first-occurrence order, each with its rightmost position.
    std::vector<std::pair<std::string_view, size_t>> distinct;
    // The views point into header_texts and are used only inside this constructor.
    std::unordered_map<std::string_view, size_t> index_of;
    for (size_t pos = 0; pos < header_texts.size(); ++pos) {
        std::string_view text = header_texts[pos];
        // For a repeated text, emplace finds the existing slot, whose position is then moved to
        // this later one, so ["amount", "x", "amount"] feeds amount from position 2.
        auto [it, inserted] = index_of.emplace(text, distinct.size());
        if (inserted) distinct.emplace_back(text, pos);
        else distinct[it->second].second = pos;
    }
    for (const auto& [text, pos] : distinct) {
        auto it = CANONICAL_IMPORT_FIELD_MAP.find(lower(strip(text)));
        if (it == CANONICAL_IMPORT_FIELD_MAP.end()) continue;
        // Column names are distinct, so each header text sets at most one column; a later distinct
        // text naming the same column overwrites the earlier position.
        for (size_t column = 0; column < LEDGER_COLUMN_COUNT; ++column) {
            if (CSV_FIELDS[column] == it->second) m_source[column] = pos;
        }
    }
}

CanonicalTransaction LedgerHeader::make_row(const std::vector<std::string>& cells) const {
    // A static empty string lets cell_of return a reference both for columns without a header and
    // for rows shorter than the header.
    static const std::string empty;
    auto cell_of = [&](size_t column) -> const std::string& {
        const auto& pos = m_source[column];
        return pos && *pos < cells.size() ? cells[*pos] : empty;
    };
    CanonicalTransaction row;
    for (size_t column = 0; column < LEDGER_COLUMN_COUNT; ++column) {
        // Number columns have a null member and are skipped here; they are parsed below.
        if (TextMember member = LEDGER_TEXT_MEMBERS[column]) row.*member = cell_of(column);
    }
    // Numbers are taken as they stand: no second rounding, nothing derived.
    row.amount = read_ledger_number(cell_of(AMOUNT_COLUMN)).value_or(0.0);
    // Blank or missing balance text stays an empty optional, whereas amount and row_confidence
    // fall back to 0.0.
    row.balance = read_ledger_number(cell_of(BALANCE_COLUMN));
    row.row_confidence = read_ledger_number(cell_of(ROW_CONFIDENCE_COLUMN)).value_or(0.0);
    return row;
}

CanonicalTransaction LedgerHeader::take_row(std::vector<std::string>& cells) const {
    CanonicalTransaction row;
    // Numbers first: their texts stay in place for the error message.
    auto number_of = [&](size_t column) -> std::optional<double> {
        const auto& pos = m_source[column];
        return pos && *pos < cells.size() ? read_ledger_number(cells[*pos]) : std::nullopt;
    };
    row.amount = number_of(AMOUNT_COLUMN).value_or(0.0);
    row.balance = number_of(BALANCE_COLUMN);
    row.row_confidence = number_of(ROW_CONFIDENCE_COLUMN).value_or(0.0);
    for (size_t column = 0; column < LEDGER_COLUMN_COUNT; ++column) {
        TextMember member = LEDGER_TEXT_MEMBERS[column];
        const auto& pos = m_source[column];
        // Moving is possible because each position holds one header text and each text claims at
        // most one column, so no cell feeds two members; the moved-from strings stay in the
        // caller's vector.
        if (member && pos && *pos < cells.size()) row.*member = std::move(cells[*pos]);
    }
    return row;
}

// Example: pairs [("amount","1"), ("note","x"), ("amount","2")] put amount at its rightmost
// position 2, so the record gets amount 2.0 and note "x".
CanonicalTransaction row_from_dict(const std::vector<std::pair<std::string, std::string>>& values) {
    std::vector<std::string> headers, cells;
    headers.reserve(values.size());
    cells.reserve(values.size());
    for (const auto& [header, cell] : values) {
        headers.push_back(header);
        cells.push_back(cell);
    }
    return LedgerHeader(headers).make_row(cells);
}

double round_to_cents(double d) {
    // Below 2^52 / 100 the product's ulp is at most 0.5, so rounding the
    // rounded product can go wrong only when it lands exactly on a half; then
    // the exact product (53 + 7 bits fit an x87 extended mantissa) decides.
    // One correctly rounded division gives the double nearest to n / 100.
    if (std::fabs(d) < 4.5e13) {
        double product = d * 100.0;
        double cents = std::nearbyint(product);
        double diff = product - cents;
        // Example: 0.125 gives the exact product 12.5, a tie; under the default rounding mode
        // nearbyint gives 12 and the result is 0.12, while 0.375 gives 37.5, then 38 and 0.38.
        if (diff == 0.5 || diff == -0.5) {
            // A long double with at least 64 mantissa bits holds the exact product of a 53-bit
            // double and 100; with a narrower long double the tie is left to round2.
            if constexpr (std::numeric_limits<long double>::digits >= 64) {
                cents = static_cast<double>(std::nearbyint(static_cast<long double>(d) * 100.0L));
            } else {
                return round2(d);
            }
        }
        return cents / 100.0;
    }
    // Magnitudes from 4.5e13 (just under 2^52 / 100) upward fail the fabs test and take round2,
    // and so do NaN and infinity.
    return round2(d);
}

// Trims with is_ascii_space from both ends; for example " +1.5 " becomes "+1.5", passes
// is_plain_decimal, loses its sign and reads as 1.5.
std::optional<double> read_ledger_number(std::string_view text) {
    size_t b = 0, e = text.size();
    while (b < e && is_ascii_space(text[b])) ++b;
    while (e > b && is_ascii_space(text[e - 1])) --e;
    std::string_view core = text.substr(b, e - b);
    if (is_plain_decimal(core)) {
        // from_chars does not accept a leading '+'.
        if (core.front() == '+') core.remove_prefix(1);
        double value = 0.0;
        auto res = std::from_chars(core.data(), core.data() + core.size(), value);
        // from_chars reports out-of-range text such as "1e999" as an error, which then takes the
        // general path below.
        if (res.ec == std::errc() && res.ptr == core.data() + core.size()) return value;
    }
    // Everything else (non-ASCII blanks, underscores, words, overflow, errors)
    // goes through the general numeric conversion.
    std::string trimmed = strip(text);
    // Text that is empty after strip, such as "" or "   ", gives no number.
    if (trimmed.empty()) return std::nullopt;
    return to_number(Value(std::move(trimmed)));
}

}  // namespace tallowmere
