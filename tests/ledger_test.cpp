/*
 * Checks the format helpers and dispatchers of the ledger adapter. validate_format trims and
 * lowercases its input before checking it against csv and xlsx. infer_format_from_extension reads
 * the extension of the final name, in any letter case. write_transactions and read_transactions
 * refuse anything else with fixed messages, and writing creates no file when it refuses. A final
 * write and read through the dispatchers confirms that accepted formats reach a real reader and
 * writer.
 */
#include "adapters/ledger.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "ledger_test_support.h"
#include "test_support.h"

namespace tallowmere {
namespace {

using testing::error_of;
using testing::sample_row;
using testing::TempDir;
using testing::write_file;

TEST(LedgerFormats, ValidateAndInferFormats) {
    EXPECT_EQ(validate_format(" XLSX "), "xlsx");
    EXPECT_EQ(validate_format("csv"), "csv");
    // The message echoes the text after trimming and lowercasing, so " PDF " is reported as "pdf".
    // An empty input leaves nothing between "format:" and the period.
    EXPECT_EQ(error_of([] { validate_format(" PDF "); }), "Invalid format: pdf. Must be one of: csv, xlsx");
    EXPECT_EQ(error_of([] { validate_format(""); }), "Invalid format: . Must be one of: csv, xlsx");

    // No extension is found in a name that starts with its only dot (".csv"), in a name ending in
    // a dot, or in a dot that sits in a directory part ("a.b/out"). "x..csv" still ends in csv. A
    // trailing slash does not hide the extension.
    const std::vector<std::pair<std::string, std::optional<std::string>>> inferred = {
        {"out.Csv", "csv"},      {"dir/out.XLSX", "xlsx"}, {"out.tsv", std::nullopt}, {"out", std::nullopt},
        {".csv", std::nullopt},  {"out.", std::nullopt},   {"a.b/out", std::nullopt}, {"x..csv", "csv"},
        {"out.csv/", "csv"},
    };
    for (const auto& [path, expected] : inferred) EXPECT_EQ(infer_format_from_extension(path), expected) << path;
}

TEST(LedgerFormats, DispatchersRefuseUnknownFormats) {
    TempDir dir;
    // Unlike validate_format, write_transactions neither trims nor lowercases, so "CSV" and " csv"
    // are refused verbatim. The next check shows that no file was created.
    EXPECT_EQ(error_of([&] { write_transactions({}, (dir / "x.csv").string(), "CSV"); }), "Unsupported format: CSV");
    EXPECT_EQ(error_of([&] { write_transactions({}, (dir / "x.csv").string(), " csv"); }), "Unsupported format:  csv");
    EXPECT_FALSE(std::filesystem::exists(dir / "x.csv"));

    // The message lowercases the extension, as in ".PDF" becoming ".pdf", and shows an empty
    // extension as a bare ".".
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"ledger.txt", "Unsupported import format: .txt. Expected .csv or .xlsx"},
        {"ledger", "Unsupported import format: . Expected .csv or .xlsx"},
        {"ledger.PDF", "Unsupported import format: .pdf. Expected .csv or .xlsx"},
    };
    for (const auto& [name, message] : refused) {
        write_file(dir / name, "description\nx\n");
        EXPECT_EQ(error_of([&] { read_transactions((dir / name).string()); }), message) << name;
    }
    // The extension decides, in any letter case; the content is never inspected.
    write_file(dir / "ledger.CSV", "description,amount\nTea,1\n");
    auto rows = read_transactions((dir / "ledger.CSV").string());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].description, "Tea");
    // This writes one record through the dispatcher and reads it back, so "csv" reaches the real
    // CSV writer.
    write_transactions({sample_row("x", 1, 1)}, (dir / "out.csv").string(), "csv");
    EXPECT_EQ(read_transactions((dir / "out.csv").string()).size(), 1u);
}

}  // namespace
}  // namespace tallowmere
