#include "batch_parse.h"

#include <sys/stat.h>

#include <iterator>
#include <optional>
#include <ostream>
#include <vector>

#include "commands.h"
#include "engine.h"
#include "ledger.h"
#include "ledger_csv.h"
#include "paths.h"
#include "pytext.h"
#include "registry.h"
#include "report.h"

namespace tallowmere {

std::string report_path_for(const std::string& output_path) {
    std::string name = path_name(output_path);
    std::string stem = name.substr(0, name.size() - path_suffix(output_path).size());
    size_t slash = output_path.rfind('/');
    std::string dir = slash == std::string::npos ? "" : output_path.substr(0, slash + 1);
    return dir + stem + "_report.json";
}

std::optional<std::string> extension_warning(const std::string& output_path, const std::string& format) {
    std::string suffix = lower(path_suffix(output_path));
    if (suffix.empty() || suffix == "." + format) return std::nullopt;
    return "Warning: Output extension ." + suffix.substr(1) + " does not match format " + format + ". Saving as " +
           format + " format anyway.";
}

namespace {

bool path_exists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

// How a file's progress line ends, by its diagnostics.
std::string progress_ending(const FileParseDiagnostics& diagnostics) {
    if (diagnostics.matched) return "  \u2713 " + diagnostics.selected_parser_id.value_or("");
    if (diagnostics.selected_parser_id) return "  ~ fallback (" + *diagnostics.selected_parser_id + ")";
    return "  \u2717 unmatched";
}

}  // namespace

int cmd_parse(const ParseArgs& args, std::ostream& out, std::ostream& err) {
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

    const std::string format =
        args.format ? validate_format(*args.format) : infer_format_from_extension(output_path).value_or("csv");
    if (auto warning = extension_warning(output_path, format)) err << *warning << "\n";

    // A CSV ledger takes each file's rows at once, as CSV records, and the rows
    // go; a workbook needs them all at the end.
    std::optional<CsvLedger> csv;
    if (format == "csv") csv.emplace(output_path);
    std::vector<std::vector<CanonicalTransaction>> rows_per_file;
    RowTally tally;
    std::vector<std::string> unmatched;
    std::vector<FileParseDiagnostics> diagnostics;
    const size_t total = files.size();
    // One file at a time, so the progress line shows before its parse starts.
    // An error the engine does not catch leaves the line unfinished and ends
    // the run before anything is written.
    for (size_t i = 0; i < total; ++i) {
        // Each half line goes out in one piece: standard error writes every
        // insertion on its own otherwise.
        std::string start = "[";
        start.append(std::to_string(i + 1)).append("/").append(std::to_string(total)).append("] Parsing ");
        start.append(path_name(files[i])).append("...");
        err << start << std::flush;
        FileParseResultDetails result = parse_file_detailed(files[i], parsers);
        err << progress_ending(result.diagnostics) + "\n" << std::flush;
        tally.add(result.rows);
        if (csv) csv->append(result.rows);
        else rows_per_file.push_back(std::move(result.rows));
        if (!result.diagnostics.matched) unmatched.push_back(result.diagnostics.source_file);
        diagnostics.push_back(std::move(result.diagnostics));
    }

    if (csv) csv->commit(output_path);
    else write_transactions(RowRange(rows_per_file), output_path, format);
    const auto file_count = static_cast<int64_t>(total);
    const ParseReport report = generate_report_from_tally(
        file_count, file_count - static_cast<int64_t>(unmatched.size()), unmatched, tally, diagnostics);
    print_report_summary(report, out);
    out << std::flush;
    const std::string report_path = report_path_for(output_path);
    write_report_json(report, report_path);
    out << "Report saved: " << report_path << "\n"
        << "Output " << upper(format) << ": " << output_path << "\n"
        << std::flush;
    return 0;
}

}  // namespace tallowmere
