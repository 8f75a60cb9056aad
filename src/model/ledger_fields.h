#pragma once
// The ledger's columns and the conversion of a record into one ledger row and
// of a row read from a file back into a record, shared by both file formats.
// (ledger.h, the format dispatch, includes this header.)
#include <array>
#include <cstddef>
#include <optional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/models.h"
#include "base/value.h"

namespace tallowmere {

// The 18 ledger columns in ledger order (account_type stands after
// parser_version, unlike in CanonicalTransaction).
extern const std::vector<std::string> CSV_FIELDS;
constexpr size_t LEDGER_COLUMN_COUNT = 18;
// The three number columns.
extern const std::set<std::string> NUMERIC_FIELDS;
// Lower-cased column name -> column name (all names are lower case already).
extern const std::map<std::string, std::string> CANONICAL_IMPORT_FIELD_MAP;

// Positions of the number columns in CSV_FIELDS.
constexpr size_t AMOUNT_COLUMN = 6;
constexpr size_t BALANCE_COLUMN = 7;
constexpr size_t ROW_CONFIDENCE_COLUMN = 13;

// One ledger cell of a record: text (viewing the record), a number rounded to
// two decimals, or nothing (an absent balance).
struct LedgerCell {
    enum class Kind { Text, Number, Empty };
    Kind kind = Kind::Empty;
    std::string_view text;
    double number = 0.0;
};

// The record's text field behind each column; null for the number columns.
inline constexpr std::array<std::string CanonicalTransaction::*, LEDGER_COLUMN_COUNT> LEDGER_TEXT_MEMBERS = {
    &CanonicalTransaction::statement_start,
    &CanonicalTransaction::statement_end,
    &CanonicalTransaction::account_number,
    &CanonicalTransaction::account_last4,
    &CanonicalTransaction::post_date,
    &CanonicalTransaction::description,
    nullptr,
    nullptr,
    &CanonicalTransaction::direction,
    &CanonicalTransaction::source_file,
    &CanonicalTransaction::parser_id,
    &CanonicalTransaction::parser_version,
    &CanonicalTransaction::account_type,
    nullptr,
    &CanonicalTransaction::review_flag,
    &CanonicalTransaction::review_reason,
    &CanonicalTransaction::category,
    &CanonicalTransaction::note,
};

// round2 without formatting and reading back, for the ledger writers' many
// numbers; falls back to round2 where the fast path cannot be exact.
double round_to_cents(double d);

// The cell of column `column` (index into CSV_FIELDS) of a record. Inline: the
// writers ask for every cell of every row.
inline LedgerCell ledger_cell(const CanonicalTransaction& row, size_t column) {
    LedgerCell cell;
    if (std::string CanonicalTransaction::* member = LEDGER_TEXT_MEMBERS[column]) {
        cell.kind = LedgerCell::Kind::Text;
        cell.text = row.*member;
        return cell;
    }
    std::optional<double> value;
    if (column == AMOUNT_COLUMN) value = row.amount;
    else if (column == ROW_CONFIDENCE_COLUMN) value = row.row_confidence;
    else value = row.balance;
    if (value) {
        cell.kind = LedgerCell::Kind::Number;
        cell.number = round_to_cents(*value);
    }
    return cell;
}

// The row values: a map in CSV_FIELDS order, texts unchanged, the three numbers
// rounded to two decimals, balance null when absent.
Value row_to_dict(const CanonicalTransaction& row);

// Which position of a row read from a file feeds each ledger column, worked out
// once from the header texts: distinct texts in first-occurrence order, each
// taking its rightmost position; trimmed and lower-cased texts that name a
// column claim it, a later one replacing an earlier one.
class LedgerHeader {
public:
    explicit LedgerHeader(const std::vector<std::string>& header_texts);
    // The position feeding a column, or none when no header names it.
    std::optional<size_t> source(size_t column) const { return m_source[column]; }

    // The record made from one row of cell texts, paired with the header by
    // position (missing cells are empty text). Throws Error with Python's
    // float() message when a number column holds text that is not a number.
    CanonicalTransaction make_row(const std::vector<std::string>& cells) const;
    // The same, moving the texts out of `cells` (no position feeds two columns).
    CanonicalTransaction take_row(std::vector<std::string>& cells) const;

private:
    std::array<std::optional<size_t>, LEDGER_COLUMN_COUNT> m_source;
};

// One record from (header text, cell text) pairs in header order; duplicate
// header texts keep the value of their rightmost occurrence at the place of
// their first one. Throws Error as LedgerHeader::make_row.
CanonicalTransaction row_from_dict(const std::vector<std::pair<std::string, std::string>>& values);

// A number column's text read as a number (Python's float() of the trimmed
// text); empty text gives none.
std::optional<double> read_ledger_number(std::string_view text);

}  // namespace tallowmere
