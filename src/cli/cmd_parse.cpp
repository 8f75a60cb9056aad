// The `parse` command: checks its inputs, runs the batch, writes the ledger
// and the report beside it.
#include <sys/stat.h>

#include <optional>
#include <ostream>
#include <vector>

#include "adapters/ledger.h"
#include "adapters/ledger_csv.h"
#include "base/fs.h"
#include "base/file_io.h"
#include "base/paths.h"
#include "base/pytext.h"
#include "cli/commands.h"
#include "core/batch_parse.h"
#include "core/registry.h"
#include "core/report.h"

namespace tallowmere {

namespace {

// Whether `path` names the same file as one of `files` (through links too).
bool is_one_of(const std::string& path, const std::vector<std::string>& files) {
    struct stat target {};
    if (stat(path.c_str(), &target) != 0) return false;
    for (const std::string& file : files) {
        struct stat st {};
        if (stat(file.c_str(), &st) == 0 && st.st_dev == target.st_dev && st.st_ino == target.st_ino) return true;
    }
    return false;
}

}  // namespace

int cmd_parse(const ParseArgs& args, std::ostream& out, std::ostream& err) {
    // An interrupt leaves no temporary ledger or report behind.
    remove_temporary_files_on_signals();
    const std::string input_path = normalize_path(args.input);
    const std::string registry_dir = normalize_path(args.registry);
    const std::string output_path = normalize_path(args.output);

    // The refusals come in this order: the input before the registry is
    // loaded, the registry before any file is looked for.
    if (!path_exists(input_path)) {
        err << "Input path not found: " << input_path << "\n";
        return 2;
    }
    const std::vector<LoadedParser> parsers = load_parsers(registry_dir);
    if (parsers.empty()) {
        err << "No parsers found in registry: " << registry_dir << "\n";
        return 2;
    }
    const std::vector<std::string> files = collect_pdf_files(input_path, args.glob);
    if (files.empty()) {
        err << "No PDF files found.\n";
        return 2;
    }
    // Writing the ledger or the report over a statement would destroy it.
    const std::string report_path = report_path_for(output_path);
    for (const auto& [what, path] : {std::pair{"Output", output_path}, std::pair{"Report", report_path}}) {
        if (is_one_of(path, files)) {
            err << what << " path is one of the input files: " << path << "\n";
            return 2;
        }
    }

    const std::string format =
        args.format ? validate_format(*args.format) : infer_format_from_extension(output_path).value_or("csv");
    if (auto warning = extension_warning(output_path, format)) err << *warning << "\n";

    // A CSV ledger takes each file's rows at once, as CSV records, and the rows
    // go; a workbook needs them all at the end.
    std::optional<CsvLedger> csv;
    if (format == "csv") csv.emplace(output_path);
    std::vector<std::vector<CanonicalTransaction>> rows_per_file;
    StreamProgress progress(err);
    const BatchOutcome outcome = run_batch(files, parsers, progress, [&](size_t, FileParseResultDetails& result) {
        if (csv) csv->append(result.rows);
        else rows_per_file.push_back(std::move(result.rows));
    });

    if (csv) csv->commit(output_path);
    else write_transactions(RowRange(rows_per_file), output_path, format);
    const ParseReport report = report_of(outcome);
    print_report_summary(report, out);
    out << std::flush;
    write_report_json(report, report_path);
    out << "Report saved: " << report_path << "\n"
        << "Output " << upper(format) << ": " << output_path << "\n"
        << std::flush;
    return 0;
}

}  // namespace tallowmere
