#pragma once
// XLSX ledgers: one sheet "Transactions" with the ledger columns (libxlsxwriter
// to write, xlsx_reader to read back).
#include <string>
#include <vector>

#include "model/models.h"

namespace tallowmere {

// Writes the workbook through a temporary file that replaces `out_path` at the
// end; parent directories are created first. Text cells hold text whatever it
// looks like; the three number columns are number cells with the format "0.00"
// in every data row (an absent balance is a blank cell with that format).
// Throws Error.
void write_xlsx(const RowRange& rows, const std::string& out_path);

// Reads the active sheet: row 1 is the header, every later row up to the last
// used one is a record (empty rows included). All rows or an Error.
std::vector<CanonicalTransaction> read_xlsx(const std::string& in_path);

}  // namespace tallowmere
