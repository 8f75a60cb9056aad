#pragma once
// A small read-only XLSX reader (libzip + pugixml, and a streaming tokenizer for
// the large parts): the active sheet's cells with their types and number formats.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallowmere {

struct XlsxCell {
    enum class Type { Empty, Number, Text, Bool, Error };
    Type type = Type::Empty;
    double number = 0.0;         // Number; Bool as 1.0 / 0.0
    std::string text;            // Text; an Error cell's code such as "#DIV/0!"
    int num_fmt_id = 0;          // the cell style's number format id
    std::string number_format = "General";  // its format code ("0.00", "yyyy-mm-dd", built-ins resolved)
};

struct XlsxSheet {
    std::string name;
    // Row 1 at index 0, up to the last used row; rows missing from the XML are
    // empty vectors. Each row holds cells from column A up to its last cell.
    std::vector<std::vector<XlsxCell>> rows;
    size_t column_count = 0;  // columns from A to the last used column
};

struct XlsxWorkbook {
    bool date1904 = false;
    XlsxSheet active_sheet;
};

// Bounds that keep a hostile file from exhausting memory.
struct XlsxReadLimits {
    // Bytes inflated from all parts together, counted as they are inflated
    // (a ZIP's own size fields are not trusted).
    uint64_t max_inflated_bytes = uint64_t{512} << 20;
    // Entries of the shared-strings part, and the bytes of their text.
    size_t max_shared_strings = 8'000'000;
    size_t max_shared_text_bytes = size_t{64} << 20;
    // Number formats and cell formats of the styles part, each (a
    // spreadsheet program makes at most 65,490 cell formats).
    size_t max_styles = size_t{1} << 18;
    // Cells that read_xlsx_workbook may hold in its grid (empty slots count;
    // about 90 bytes each).
    size_t max_grid_cells = 4'000'000;
};

// Throws Error with a clear description: not a ZIP, no workbook, broken XML,
// missing parts, bad cell references; LimitError (naming the limit and its
// size) for parts that inflate beyond sane limits, texts, tags, strings or
// formats beyond them.
XlsxWorkbook read_xlsx_workbook(const std::string& path);
XlsxWorkbook read_xlsx_workbook(const std::string& path, const XlsxReadLimits& limits);

// The active sheet row by row, without holding the sheet in memory. A row
// counts (is "used") when it holds at least one cell element; a row or cell
// without a reference follows the previous one.
class XlsxSheetReader {
public:
    // Opens the workbook and reads its structure, styles and shared strings.
    // Throws Error as read_xlsx_workbook.
    explicit XlsxSheetReader(const std::string& path, const XlsxReadLimits& limits = {});
    ~XlsxSheetReader();
    XlsxSheetReader(const XlsxSheetReader&) = delete;
    XlsxSheetReader& operator=(const XlsxSheetReader&) = delete;

    const std::string& sheet_name() const;
    bool date1904() const;

    // The number of rows the sheet's <dimension> declares, bounded by what its
    // part could hold; 0 when unknown. A hint for reserving memory, known once
    // the first row has been read.
    size_t row_count_hint() const;

    // The next used row: its number (1-based, rising) and its cells from
    // column A to its last cell. False after the last one. Throws Error.
    bool next_row(uint32_t& row_number, std::vector<XlsxCell>& cells);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// Whether a number format shows a date or a time of day (openpyxl's test: the
// first section, quoted text and [...] other than [h] [m] [s] removed, holds
// one of d m y h s not preceded by a backslash).
bool is_date_format(std::string_view format_code);

struct XlsxDateTime {
    int year = 0, month = 0, day = 0;
    int hour = 0, minute = 0, second = 0, microsecond = 0;
    bool time_only = false;  // a serial in [0, 1): a time of day without a date
};

// A date serial as a calendar date and time (openpyxl's from_excel: the 1900
// system with its fictitious 29 February, or the 1904 system; times rounded to
// the millisecond). None for serials outside years 1 to 9999 or not finite.
std::optional<XlsxDateTime> excel_serial_to_datetime(double serial, bool date1904);

// A cell as text: empty for an empty cell; a text cell's text; a number as
// decimal text that reads back to the same double (whole numbers below 1e16
// without a fraction: 12, -3); a number with a date format as YYYY-MM-DD,
// YYYY-MM-DD HH:MM:SS (time not midnight) or HH:MM:SS (time only); a boolean
// as True / False; an error cell as its code.
std::string xlsx_cell_text(const XlsxCell& cell, bool date1904);

}  // namespace tallowmere
