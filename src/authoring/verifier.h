#pragma once
// Statement verification: parses one PDF (through the engine, or with one
// named plug-in) and compares its rows, position by position, with a
// hand-made answer sheet (XLSX or CSV).
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/value.h"
#include "adapters/xlsx_reader.h"

namespace tallowmere {

// The compared columns, in the order of the report's difference lines.
inline constexpr std::array<std::string_view, 4> COLUMNS = {"post_date", "description", "amount", "balance"};

// One row as compared: the normalised text of each column of COLUMNS.
struct ComparedRow {
    std::string post_date;
    std::string description;
    std::string amount;
    std::string balance;

    // The text of COLUMNS[column].
    const std::string& at(size_t column) const;

    friend bool operator==(const ComparedRow&, const ComparedRow&) = default;
};

struct RowMismatch {
    size_t position = 0;
    ComparedRow expected;
    ComparedRow actual;

    friend bool operator==(const RowMismatch&, const RowMismatch&) = default;
};

struct PositionedRow {
    size_t position = 0;
    ComparedRow row;

    friend bool operator==(const PositionedRow&, const PositionedRow&) = default;
};

// The outcome of one verification. exit_code: 0 every row matched, 1 the
// comparison found differences, 2 a setup error (`error`) stopped the run.
struct VerifyResult {
    std::string pdf_path;
    std::string answer_path;
    std::optional<std::string> parser_id;
    int64_t total_expected = 0;
    int64_t total_actual = 0;
    int64_t matched = 0;
    std::vector<RowMismatch> mismatched;
    std::vector<PositionedRow> missing;
    std::vector<PositionedRow> extra;
    std::vector<std::string> warnings;
    std::optional<std::string> error;
    int exit_code = 0;
};

// A refusal to read an answer sheet that verification reports as a setup
// error: an unsupported suffix, or a CSV sheet that is not UTF-8.
class AnswerSheetError : public Error {
public:
    using Error::Error;
};

// Answer sheets list one statement's transactions: sheets beyond these are
// refused (LimitError, a setup error) rather than read into memory.
constexpr size_t ANSWER_SHEET_ROW_LIMIT = 100'000;
constexpr size_t ANSWER_SHEET_BYTE_LIMIT = size_t{16} << 20;  // a CSV sheet's file

// A raw row: a map from column names to loose values (cell texts for answer
// sheets, the plug-in's values for parsed rows). A missing key is empty text.
using RawRow = Value;

// Runs the whole verification. Setup errors come back in the result; an
// unreadable workbook or CSV, a broken registry and errors from plug-in
// results the engine does not catch throw Error.
VerifyResult verify_statement(const std::string& pdf_path, const std::string& answer_path,
                              const std::string& registry_dir,
                              const std::optional<std::string>& parser_id_override = std::nullopt);

// The sheet's rows, sample rows ("EXAMPLE...") dropped, normalised. Throws
// AnswerSheetError for a suffix other than .xlsx / .csv (any case) and for a
// CSV sheet that is not valid UTF-8, LimitError for a sheet beyond the
// limits above or the workbook reader's.
std::vector<ComparedRow> load_answer_sheet(const std::string& path);

// The raw rows of one format, each a map from the four COLUMNS to cell text.
std::vector<RawRow> load_xlsx(const std::string& path);
std::vector<RawRow> load_csv(const std::string& path);

ComparedRow normalize_row(const RawRow& row);
std::string normalize_description(const Value& value);
std::string normalize_amount(const Value& value);
// A workbook cell as text: dates YYYY-MM-DD, times HH:MM:SS, other values by
// the text conversion, trimmed; an empty cell gives empty text.
std::string normalize_cell(const XlsxCell& cell, bool date1904);

}  // namespace tallowmere
