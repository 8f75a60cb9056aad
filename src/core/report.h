#pragma once
// The parse-quality report of one batch parse: counts, rows per parser, the
// unmatched files and every file's diagnostics; printed as a summary and
// written as JSON beside the ledger.
#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "model/models.h"
#include "base/value.h"

namespace tallowmere {

struct ParseReport {
    std::string timestamp;
    int64_t total_input_files = 0;
    int64_t matched_files = 0;
    int64_t unmatched_files = 0;
    int64_t total_rows_exported = 0;
    int64_t rows_flagged_for_review = 0;
    // Rows per parser id, ids in the order they first occur among the rows.
    std::vector<std::pair<std::string, int64_t>> parser_usage_counts;
    std::vector<std::string> unmatched_file_list;
    std::vector<FileParseDiagnostics> file_diagnostics;

    friend bool operator==(const ParseReport&, const ParseReport&) = default;
};

// Map form: nine members in field order; parser_usage_counts as a map.
Value to_map(const ParseReport& report);

// The row counts of a report, gathered a batch of rows at a time.
struct RowTally {
    int64_t total_rows = 0;
    int64_t flagged_rows = 0;  // review_flag exactly "yes"
    std::vector<std::pair<std::string, int64_t>> parser_usage_counts;  // ids in first-seen order

    void add(const RowRange& rows);
};

// matched_count is taken as given, not counted again; the timestamp is now.
ParseReport generate_report(int64_t total_files, int64_t matched_count, const std::vector<std::string>& unmatched_list,
                            const RowRange& rows,
                            const std::vector<FileParseDiagnostics>& file_diagnostics = {});
// The same from rows already counted.
ParseReport generate_report_from_tally(int64_t total_files, int64_t matched_count, const std::vector<std::string>& unmatched_list,
                            const RowTally& rows, const std::vector<FileParseDiagnostics>& file_diagnostics = {});

// Local time without zone, "2026-12-16T10:31:03", with ".123456" only when
// the microseconds are not zero.
std::string format_timestamp(std::chrono::system_clock::time_point when);

// The console summary, line by line.
void print_report_summary(const ParseReport& report, std::ostream& out);

// Writes the map form as JSON (indent 2, ASCII only, no final line feed),
// creating missing parent directories and replacing any existing file as
// AtomicFile does: through a symbolic link, keeping the file's permissions,
// never over a read-only file, no partial report after a failure. Throws
// Error worded as Python's OSError.
void write_report_json(const ParseReport& report, const std::string& out_path);

}  // namespace tallowmere
