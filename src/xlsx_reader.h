#pragma once
// A small read-only XLSX reader (libzip + pugixml): the active sheet's cells
// with their types and number formats.
#include <string>
#include <vector>

namespace tallowmere {

struct XlsxCell {
    enum class Type { Empty, Number, Text, Bool, Error };
    Type type = Type::Empty;
    double number = 0.0;         // Number; Bool as 1.0 / 0.0
    std::string text;            // Text; an Error cell's code such as "#DIV/0!"
    int num_fmt_id = 0;          // the cell style's number format id
    std::string number_format;   // its format code ("General", "0.00", "yyyy-mm-dd", built-ins resolved)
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

// Throws Error with a clear description: not a ZIP, no workbook, broken XML,
// missing parts, bad cell references, parts that inflate beyond sane limits.
XlsxWorkbook read_xlsx_workbook(const std::string& path);

}  // namespace tallowmere
