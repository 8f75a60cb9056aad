#pragma once
// The batch parse run: statements through the engine one after another, each
// file's progress shown before its parse starts and its rows handed on as soon
// as it is done, the text of the next files extracted meanwhile. The `parse`
// command, and the review console's initial parse and upload jobs, are built
// on run_batch.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/registry.h"
#include "core/report.h"
#include "model/models.h"

namespace tallowmere {

// Told about each file as its turn comes: `started` before the file's text is
// read, `finished` once its result is known.
class BatchProgress {
public:
    virtual ~BatchProgress() = default;
    virtual void started(size_t index, size_t total, const std::string& path) = 0;
    virtual void finished(size_t index, size_t total, const FileParseDiagnostics& diagnostics) = 0;
};

// Shows nothing: the review console's initial parse.
class SilentProgress : public BatchProgress {
public:
    void started(size_t, size_t, const std::string&) override {}
    void finished(size_t, size_t, const FileParseDiagnostics&) override {}
};

// Takes each file's result, in file order; may move the rows out.
using BatchSink = std::function<void(size_t index, FileParseResultDetails& result)>;

// What a run gathered for its report: rows counted, unmatched file names and
// every file's diagnostics, in file order.
struct BatchOutcome {
    size_t file_count = 0;
    RowTally tally;
    std::vector<std::string> unmatched;
    std::vector<FileParseDiagnostics> diagnostics;
};

// Parses every file with the loaded parsers. The files' texts are extracted
// ahead, in order, on one worker thread a core, at most two files a worker
// ahead of the file being parsed; the plug-ins run on the calling thread, one
// file after another, and progress, sink and outcome are exactly those of
// extracting each file when its turn comes. An error the engine does not
// catch propagates once the workers have stopped: the run ends at that file,
// after `started`, before `finished`.
BatchOutcome run_batch(const std::vector<std::string>& files, const std::vector<LoadedParser>& parsers,
                       BatchProgress& progress, const BatchSink& sink);
// The same with a given number of extraction workers; with none, each file is
// extracted on the calling thread when its turn comes. For tests and benchmarks.
BatchOutcome run_batch(const std::vector<std::string>& files, const std::vector<LoadedParser>& parsers,
                       BatchProgress& progress, const BatchSink& sink, size_t extraction_workers);

// The report of a finished run.
ParseReport report_of(const BatchOutcome& outcome);

// The progress line of the `parse` command on a stream: "[i/n] Parsing name..."
// then how the file ended.
class StreamProgress : public BatchProgress {
public:
    explicit StreamProgress(std::ostream& err) : m_err(err) {}
    void started(size_t index, size_t total, const std::string& path) override;
    void finished(size_t index, size_t total, const FileParseDiagnostics& diagnostics) override;

private:
    std::ostream& m_err;
};

// The report beside a ledger: the ledger's name without its last suffix,
// followed by "_report.json", in the ledger's directory.
std::string report_path_for(const std::string& output_path);

// The warning for an output whose extension disagrees with the format, or
// nothing when it agrees or the output has no extension.
std::optional<std::string> extension_warning(const std::string& output_path, const std::string& format);

}  // namespace tallowmere
