#pragma once
// The ledger file formats: choosing a format and writing or reading a ledger in
// either. The columns and the row conversion come from ledger_fields.h.
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "model/ledger_fields.h"
#include "model/models.h"

namespace tallowmere {

// The format names, lower case: "csv", "xlsx".
extern const std::set<std::string> EXPORT_FORMATS;

// The trimmed, lower-cased name when it is a format; else throws
// Error("Invalid format: {fmt}. Must be one of: csv, xlsx").
std::string validate_format(const std::string& format_str);

// "csv" or "xlsx" from the lower-cased extension of the path's last component,
// or none.
std::optional<std::string> infer_format_from_extension(const std::string& out_path);

// Writes with write_csv for exactly "csv", write_xlsx for exactly "xlsx"; any
// other value throws Error("Unsupported format: {format}").
void write_transactions(const RowRange& rows, const std::string& out_path,
                        const std::string& format);

// Reads by the lower-cased extension (.csv or .xlsx); anything else throws
// Error("Unsupported import format: {ext}. Expected .csv or .xlsx").
std::vector<CanonicalTransaction> read_transactions(const std::string& in_path);

}  // namespace tallowmere
