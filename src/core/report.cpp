/*
 * Builds, prints and writes the parse-quality report of a batch. RowTally counts rows, flagged
 * rows and rows per parser id, and generate_report_from_tally combines those counts with the
 * caller's file counts, unmatched list, diagnostics and a local timestamp. print_report_summary
 * writes the console form, and write_report_json writes the map form as indented JSON through
 * AtomicFile.
 */
#include "core/report.h"

#include <algorithm>
#include <ctime>

#include "base/file_io.h"
#include "base/json_writer.h"
#include "base/pytext.h"

namespace tallowmere {

namespace {

std::string headline_of(const FileParseDiagnostics& diag) {
    // An error message takes precedence over warnings. With no error, the warnings ["a", "b"] give
    // "a; b".
    if (diag.error_message && !diag.error_message->empty()) return *diag.error_message;
    std::string warnings = join(diag.warning_messages, "; ");
    return warnings.empty() ? "No details available." : warnings;
}

}  // namespace

Value to_map(const ParseReport& r) {
    Value::Map usage;
    for (const auto& [parser_id, count] : r.parser_usage_counts) usage.emplace_back(parser_id, Value(count));
    Value::List unmatched;
    for (const auto& name : r.unmatched_file_list) unmatched.emplace_back(name);
    Value::List diagnostics;
    for (const auto& d : r.file_diagnostics) diagnostics.push_back(to_map(d));
    return Value(Value::Map{
        {"timestamp", r.timestamp},
        {"total_input_files", Value(r.total_input_files)},
        {"matched_files", Value(r.matched_files)},
        {"unmatched_files", Value(r.unmatched_files)},
        {"total_rows_exported", Value(r.total_rows_exported)},
        {"rows_flagged_for_review", Value(r.rows_flagged_for_review)},
        {"parser_usage_counts", Value(std::move(usage))},
        {"unmatched_file_list", Value(std::move(unmatched))},
        {"file_diagnostics", Value(std::move(diagnostics))},
    });
}

std::string format_timestamp(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    auto since_epoch = duration_cast<microseconds>(when.time_since_epoch());
    // floor keeps the fraction non-negative even before the epoch. For example, 1.5 s gives whole
    // = 1 s and micros = 500000, hence ".500000".
    auto whole = floor<seconds>(since_epoch);
    auto micros = (since_epoch - whole).count();
    std::time_t seconds_value = static_cast<std::time_t>(whole.count());
    std::tm local{};
    localtime_r(&seconds_value, &local);
    char buf[64];
    size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &local);
    std::string out(buf, n);
    if (micros != 0) {
        char frac[32];
        std::snprintf(frac, sizeof frac, ".%06lld", static_cast<long long>(micros));
        out += frac;
    }
    return out;
}

void RowTally::add(const RowRange& rows) {
    // Each row's parser id is found by a linear search, so ids keep the order they first appear
    // in. The cost grows with rows times distinct parsers.
    for (const CanonicalTransaction& row : rows) {
        auto it = std::find_if(parser_usage_counts.begin(), parser_usage_counts.end(),
                               [&](const auto& entry) { return entry.first == row.parser_id; });
        if (it == parser_usage_counts.end())
            parser_usage_counts.emplace_back(row.parser_id, 1);
        else
            ++it->second;
        if (row.review_flag == "yes") ++flagged_rows;
        ++total_rows;
    }
}

ParseReport generate_report(int64_t total_files, int64_t matched_count, const std::vector<std::string>& unmatched_list,
                            const RowRange& rows,
                            const std::vector<FileParseDiagnostics>& file_diagnostics) {
    RowTally tally;
    tally.add(rows);
    return generate_report_from_tally(total_files, matched_count, unmatched_list, tally, file_diagnostics);
}

ParseReport generate_report_from_tally(int64_t total_files, int64_t matched_count, const std::vector<std::string>& unmatched_list,
                            const RowTally& rows, const std::vector<FileParseDiagnostics>& file_diagnostics) {
    ParseReport report;
    report.timestamp = format_timestamp(std::chrono::system_clock::now());
    report.total_input_files = total_files;
    report.matched_files = matched_count;
    // The unmatched count is the length of the list, while the matched count is taken as passed
    // in.
    report.unmatched_files = static_cast<int64_t>(unmatched_list.size());
    report.total_rows_exported = rows.total_rows;
    report.rows_flagged_for_review = rows.flagged_rows;
    report.parser_usage_counts = rows.parser_usage_counts;
    report.unmatched_file_list = unmatched_list;
    report.file_diagnostics = file_diagnostics;
    return report;
}

void print_report_summary(const ParseReport& report, std::ostream& out) {
    out << "\n"
        << "=== Parse Quality Report ===\n"
        << "Total files: " << report.total_input_files << "\n"
        << "Matched: " << report.matched_files << " | Unmatched: " << report.unmatched_files << "\n"
        << "Rows exported: " << report.total_rows_exported << "\n"
        << "Rows flagged for review: " << report.rows_flagged_for_review << "\n";

    if (!report.parser_usage_counts.empty()) {
        // Byte order of UTF-8 is code-point order.
        auto usage = report.parser_usage_counts;
        std::sort(usage.begin(), usage.end());
        out << "Parser usage:\n";
        for (const auto& [parser_id, count] : usage) out << "  " << parser_id << ": " << count << " rows\n";
    }

    // The Diagnostics heading is printed only when some file is unmatched. Matched files never
    // appear in it, even with warnings.
    bool any_unmatched = std::any_of(report.file_diagnostics.begin(), report.file_diagnostics.end(),
                                     [](const FileParseDiagnostics& d) { return !d.matched; });
    if (any_unmatched) {
        out << "Diagnostics:\n";
        for (const FileParseDiagnostics& diag : report.file_diagnostics)
            if (!diag.matched) out << "  " << diag.source_file << ": " << headline_of(diag) << "\n";
    }
    out << "============================\n";
}

void write_report_json(const ParseReport& report, const std::string& out_path) {
    // The whole JSON text is written before commit, which puts the report in place.
    AtomicFile file(out_path);
    file.write(to_json(to_map(report), 2));
    file.commit();
}

}  // namespace tallowmere
