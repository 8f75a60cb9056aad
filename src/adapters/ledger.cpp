/*
 * Chooses a ledger format from a name or a path's extension and hands the rows to the CSV or XLSX
 * writer, or reads a ledger with the matching reader. validate_format normalises a user's name,
 * while write_transactions compares exactly, so it expects a name already validated or inferred.
 */
#include "adapters/ledger.h"

#include "base/error.h"
#include "adapters/ledger_csv.h"
#include "adapters/ledger_xlsx.h"
#include "base/paths.h"
#include "base/pytext.h"

namespace tallowmere {

const std::set<std::string> EXPORT_FORMATS = {"csv", "xlsx"};

// The name is stripped and lower-cased before the check, so " XLSX " gives "xlsx"; the error shows
// the normalised name, not what was typed.
std::string validate_format(const std::string& format_str) {
    std::string fmt = lower(strip(format_str));
    if (EXPORT_FORMATS.count(fmt) == 0) throw Error::bad_input("Invalid format: " + fmt + ". Must be one of: csv, xlsx");
    return fmt;
}

// Case does not matter: "out/Ledger.CSV" gives "csv", and a path with no extension gives none.
std::optional<std::string> infer_format_from_extension(const std::string& out_path) {
    std::string ext = lower(path_suffix(out_path));
    if (ext == ".csv") return "csv";
    if (ext == ".xlsx") return "xlsx";
    return std::nullopt;
}

void write_transactions(const RowRange& rows, const std::string& out_path,
                        const std::string& format) {
    if (format == "csv") return write_csv(rows, out_path);
    if (format == "xlsx") return write_xlsx(rows, out_path);
    throw Error::bad_input("Unsupported format: " + format);
}

// The format comes from the extension alone, never from the file's content; ".XLSX" counts as
// ".xlsx".
std::vector<CanonicalTransaction> read_transactions(const std::string& in_path) {
    std::string ext = lower(path_suffix(in_path));
    if (ext == ".csv") return read_csv(in_path);
    if (ext == ".xlsx") return read_xlsx(in_path);
    throw Error::bad_input("Unsupported import format: " + ext + ". Expected .csv or .xlsx");
}

}  // namespace tallowmere
