// The batch run with its text extraction ahead of the plug-ins, against the
// same run extracting each file when its turn comes: same progress, ledger,
// report and errors, whatever the number of extraction workers.
#include "core/batch_parse.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "adapters/ledger_csv.h"
#include "base/error.h"
#include "base/paths.h"
#include "cli/commands.h"
#include "core/registry.h"
#include "core/report.h"
#include "test_support.h"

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

namespace fs = std::filesystem;
using testing::read_file;
using testing::source_dir;
using testing::TempDir;
using testing::write_file;

// A plug-in whose detect fails on the Tiny Bank statement only: a run over
// the corpus ends in its middle, with workers still busy.
const char* PICKY_MANIFEST = "parser_id: picky\ninstitution_name: Picky\naccount_type: checking\n"
                             "version: \"1.0\"\nconfidence_threshold: 0.9\n";
const char* PICKY_PARSER = "def detect(full_text):\n"
                           "    if 'TINY BANK' in full_text:\n"
                           "        raise ValueError('picky refuses the tiny bank')\n"
                           "    return 0.0\n"
                           "\n"
                           "def parse(full_text, source_file):\n"
                           "    return {'transactions': []}\n";

// About fifty statements: the bundled samples six times over, the fixture
// statements, and files that cannot be read as PDFs (empty, not a PDF,
// truncated), so that every outcome of the engine occurs, spread over the run.
class BatchCorpus : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_dir = new TempDir();
        const fs::path corpus = s_dir->path() / "corpus";
        fs::create_directories(corpus);
        std::vector<fs::path> samples;
        for (const auto& entry : fs::directory_iterator(source_dir() / "examples" / "statements"))
            samples.push_back(entry.path());
        for (const auto& entry : fs::directory_iterator(source_dir() / "tests" / "fixtures" / "statements"))
            samples.push_back(entry.path());
        std::sort(samples.begin(), samples.end());
        for (int copy = 0; copy < 6; ++copy) {
            for (const fs::path& sample : samples) {
                if (copy > 0 && sample.filename().string().rfind("tiny", 0) == 0) continue;
                fs::copy_file(sample, corpus / (std::to_string(copy) + "_" + sample.filename().string()));
            }
        }
        write_file(corpus / "2_empty.pdf", "");
        write_file(corpus / "3_not_a_pdf.pdf", "Dear customer,\n");
        const std::string whole = read_file(samples.front());
        write_file(corpus / "4_truncated.pdf", whole.substr(0, whole.size() / 3));

        // The bundled packages and the Tiny Bank fixture in one registry: their
        // manifests and modules only (other tests may be writing caches beside them).
        const fs::path registry = s_dir->path() / "registry";
        for (const fs::path& from : {source_dir() / "parser_registry", source_dir() / "tests" / "fixtures" / "registry_tiny"}) {
            for (const auto& package : fs::directory_iterator(from)) {
                if (!fs::exists(package.path() / "manifest.yaml")) continue;
                fs::create_directories(registry / package.path().filename());
                for (const char* name : {"manifest.yaml", "parser.py"})
                    fs::copy_file(package.path() / name, registry / package.path().filename() / name);
            }
        }
        s_files = new std::vector<std::string>(collect_pdf_files(corpus.string(), "*.pdf"));
    }
    static void TearDownTestSuite() {
        delete s_files;
        delete s_dir;
    }

    static fs::path registry() { return s_dir->path() / "registry"; }

    static TempDir* s_dir;
    static std::vector<std::string>* s_files;
};
TempDir* BatchCorpus::s_dir = nullptr;
std::vector<std::string>* BatchCorpus::s_files = nullptr;

// What a user could see of one run: standard error, the ledger's bytes, the
// summary and the report file (its time stamp fixed), or the error that ended it.
struct Seen {
    std::string err;
    std::string ledger;
    std::string summary;
    std::string report;
    std::string error;
};

Seen run(const std::vector<std::string>& files, const std::vector<LoadedParser>& parsers,
         std::optional<size_t> workers, const fs::path& report_path) {
    Seen seen;
    std::ostringstream err;
    StreamProgress progress(err);
    CsvLedger ledger;
    const BatchSink sink = [&](size_t, FileParseResultDetails& result) { ledger.append(result.rows); };
    try {
        BatchOutcome outcome = workers ? run_batch(files, parsers, progress, sink, *workers)
                                       : run_batch(files, parsers, progress, sink);
        ParseReport report = report_of(outcome);
        report.timestamp = "2026-01-01T00:00:00";
        std::ostringstream summary;
        print_report_summary(report, summary);
        seen.summary = summary.str();
        write_report_json(report, report_path.string());
        seen.report = read_file(report_path);
    } catch (const Error& e) {
        seen.error = e.what();
    }
    seen.err = err.str();
    seen.ledger = ledger.bytes();
    return seen;
}

void expect_same(const Seen& got, const Seen& want, const std::string& what) {
    EXPECT_EQ(got.err, want.err) << what;
    EXPECT_EQ(got.ledger, want.ledger) << what;
    EXPECT_EQ(got.summary, want.summary) << what;
    EXPECT_EQ(got.report, want.report) << what;
    EXPECT_EQ(got.error, want.error) << what;
}

TEST_F(BatchCorpus, PipelineGivesWhatExtractingInTurnGives) {
    const std::vector<LoadedParser> parsers = load_parsers(registry().string());
    ASSERT_GE(s_files->size(), 40u);
    const Seen sequential = run(*s_files, parsers, 0, s_dir->path() / "r0.json");
    // The run itself is sound: every file shown, rows, every kind of ending.
    ASSERT_EQ(sequential.error, "");
    EXPECT_NE(sequential.err.find("[1/" + std::to_string(s_files->size()) + "] Parsing 0_"), std::string::npos);
    EXPECT_NE(sequential.err.find("  \u2713 tiny_bank\n"), std::string::npos);
    EXPECT_NE(sequential.err.find("2_empty.pdf...  \u2717 unmatched\n"), std::string::npos);
    EXPECT_NE(sequential.report.find("Cannot open PDF: 4_truncated.pdf"), std::string::npos);
    EXPECT_GT(std::count(sequential.ledger.begin(), sequential.ledger.end(), '\n'), 100);

    for (size_t workers : {1, 2, 3, 8}) {
        const std::string what = std::to_string(workers) + " workers";
        expect_same(run(*s_files, parsers, workers, s_dir->path() / "r.json"), sequential, what);
    }
    expect_same(run(*s_files, parsers, std::nullopt, s_dir->path() / "r.json"), sequential, "one worker a core");
}

TEST_F(BatchCorpus, AnEngineErrorEndsTheRunAtItsFile) {
    // The picky plug-in fails on 0_tiny_2026_03.pdf, somewhere in the first
    // dozen files; the workers are ahead of it when it does.
    const fs::path picky_registry = s_dir->path() / "picky_registry";
    fs::copy(registry(), picky_registry, fs::copy_options::recursive);
    write_file(picky_registry / "picky" / "manifest.yaml", PICKY_MANIFEST);
    write_file(picky_registry / "picky" / "parser.py", PICKY_PARSER);
    const std::vector<LoadedParser> parsers = load_parsers(picky_registry.string());

    const Seen sequential = run(*s_files, parsers, 0, s_dir->path() / "never.json");
    ASSERT_NE(sequential.error.find("picky refuses the tiny bank"), std::string::npos) << sequential.error;
    EXPECT_TRUE(sequential.err.ends_with("Parsing 0_tiny_2026_03.pdf...")) << sequential.err;
    EXPECT_FALSE(fs::exists(s_dir->path() / "never.json"));
    for (size_t workers : {1, 2, 8})
        expect_same(run(*s_files, parsers, workers, s_dir->path() / "never.json"), sequential,
                    std::to_string(workers) + " workers");
    EXPECT_FALSE(fs::exists(s_dir->path() / "never.json"));
}

TEST_F(BatchCorpus, ParseCommandWritesWhatTheSequentialRunWrites) {
    // The command as a user runs it (its worker count its own), against the
    // run that extracts each file in turn.
    const std::vector<LoadedParser> parsers = load_parsers(registry().string());
    const Seen sequential = run(*s_files, parsers, 0, s_dir->path() / "r0.json");

    TempDir out_dir;
    ParseArgs args;
    args.input = (s_dir->path() / "corpus").string();
    args.output = (out_dir / "ledger.csv").string();
    args.registry = registry().string();
    std::ostringstream out;
    std::ostringstream err;
    ASSERT_EQ(cmd_parse(args, out, err), 0) << err.str();
    EXPECT_EQ(err.str(), sequential.err);
    EXPECT_EQ(read_file(out_dir / "ledger.csv"), sequential.ledger);
    EXPECT_TRUE(out.str().starts_with(sequential.summary)) << out.str();
    // The report as the sequential run's, but for the time stamp.
    std::string report = read_file(out_dir / "ledger_report.json");
    const std::string key = "\"timestamp\": \"";
    const size_t start = report.find(key) + key.size();
    ASSERT_NE(start, std::string::npos + key.size());
    report.replace(start, report.find('"', start) - start, "2026-01-01T00:00:00");
    EXPECT_EQ(report, sequential.report);
}

}  // namespace
}  // namespace tallowmere
