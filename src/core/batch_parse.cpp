#include "core/batch_parse.h"

#include <ostream>

#include "base/paths.h"
#include "base/pytext.h"
#include "adapters/pdf_text.h"
#include "adapters/plugin_host.h"
#include "core/engine.h"
#include "core/extraction_pipeline.h"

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

BatchOutcome run_batch(const std::vector<std::string>& files, const std::vector<LoadedParser>& parsers,
                       BatchProgress& progress, const BatchSink& sink) {
    return run_batch(files, parsers, progress, sink, ExtractionPipeline::available_cores());
}

BatchOutcome run_batch(const std::vector<std::string>& files, const std::vector<LoadedParser>& parsers,
                       BatchProgress& progress, const BatchSink& sink, size_t extraction_workers) {
    BatchOutcome outcome;
    outcome.file_count = files.size();
    const size_t total = files.size();
    // Poppler's process-wide state is set before any worker can extract.
    if (extraction_workers > 0) prepare_pdf_extraction();
    // Two files a worker: one being extracted, one ready for its turn. A
    // failure to extract is the file's own diagnostics, as in the engine.
    // The plug-ins are called on this thread, a statement after another.
    PythonThreadKeeper python_thread;
    ExtractionPipeline texts(files, extraction_workers, 2 * extraction_workers, extract_statement_text);
    for (size_t i = 0; i < total; ++i) {
        // Shown before waiting for the text, so that a statement that hangs
        // the extractor is shown under its own name.
        progress.started(i, total, files[i]);
        FileParseResultDetails result = parse_extracted_detailed(texts.take(i), files[i], parsers);
        progress.finished(i, total, result.diagnostics);
        outcome.tally.add(result.rows);
        sink(i, result);
        if (!result.diagnostics.matched) outcome.unmatched.push_back(result.diagnostics.source_file);
        outcome.diagnostics.push_back(std::move(result.diagnostics));
    }
    return outcome;
}

ParseReport report_of(const BatchOutcome& outcome) {
    const auto file_count = static_cast<int64_t>(outcome.file_count);
    return generate_report_from_tally(file_count, file_count - static_cast<int64_t>(outcome.unmatched.size()),
                                      outcome.unmatched, outcome.tally, outcome.diagnostics);
}

void StreamProgress::started(size_t index, size_t total, const std::string& path) {
    // Each half line goes out in one piece: standard error writes every
    // insertion on its own otherwise.
    std::string start = "[";
    start.append(std::to_string(index + 1)).append("/").append(std::to_string(total)).append("] Parsing ");
    start.append(path_name(path)).append("...");
    m_err << start << std::flush;
}

void StreamProgress::finished(size_t, size_t, const FileParseDiagnostics& diagnostics) {
    std::string ending;
    if (diagnostics.matched) ending = "  \u2713 " + diagnostics.selected_parser_id.value_or("");
    else if (diagnostics.selected_parser_id) ending = "  ~ fallback (" + *diagnostics.selected_parser_id + ")";
    else ending = "  \u2717 unmatched";
    m_err << ending + "\n" << std::flush;
}

}  // namespace tallowmere
