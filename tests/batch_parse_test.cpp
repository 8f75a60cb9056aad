#include "core/batch_parse.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tallowmere {
namespace {

TEST(BatchParse, ReportPathBesideTheLedger) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/out/ledger_output.csv", "/out/ledger_output_report.json"},
        {"/out/ledger", "/out/ledger_report.json"},
        {"/out/a.b.xlsx", "/out/a.b_report.json"},
        {"/out/.csv", "/out/.csv_report.json"},
        {"/out/ledger.", "/out/ledger._report.json"},
        {"/o.d/Ledger.XLSX", "/o.d/Ledger_report.json"},
        {"ledger.txt", "ledger_report.json"},
    };
    for (const auto& [output, report] : cases) EXPECT_EQ(report_path_for(output), report) << output;
}

TEST(BatchParse, ExtensionWarning) {
    struct Case {
        std::string output;
        std::string format;
        std::optional<std::string> warning;
    };
    const std::vector<Case> cases = {
        {"/o/ledger.txt", "csv", "Warning: Output extension .txt does not match format csv. Saving as csv format anyway."},
        {"/o/out.csv", "xlsx", "Warning: Output extension .csv does not match format xlsx. Saving as xlsx format anyway."},
        {"/o/OUT.TXT", "xlsx", "Warning: Output extension .txt does not match format xlsx. Saving as xlsx format anyway."},
        {"/o/Ledger.XLSX", "xlsx", std::nullopt},
        {"/o/ledger.Csv", "csv", std::nullopt},
        {"/o/ledger", "csv", std::nullopt},
        {"/o/.csv", "xlsx", std::nullopt},
        {"/o/ledger.", "xlsx", std::nullopt},
        {"/o.d/ledger", "xlsx", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(extension_warning(c.output, c.format), c.warning) << c.output;
}

}  // namespace
}  // namespace tallowmere
