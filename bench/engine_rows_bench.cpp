// What the engine adds per transaction after a plug-in's parse() returns:
// reading the result out of Python and building the ledger rows. The plug-in
// returns one result made at load time, so Python's own work per call is
// almost nothing and the time per row is the host's and the engine's.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/engine.h"
#include "adapters/plugin_host.h"
#include "core/registry.h"

namespace {

using namespace tallowmere;

// Rows shaped like the bundled plug-ins' rows; the count is the benchmark's argument.
const char* ROWS_PLUGIN = R"(
RESULTS = {}
def detect(full_text):
    return 0.9
def parse(full_text, source_file):
    count = int(full_text)
    if count not in RESULTS:
        RESULTS[count] = {
            "statement_start": "2026-01-01",
            "statement_end": "2026-01-31",
            "account_number": "1234-5678-9012",
            "transactions": [
                {"post_date": "2026-01-%02d" % (i % 28 + 1),
                 "description": "CARD PURCHASE GROCER NO. %d CAF\u00c9" % i,
                 "amount": -12.34 - i,
                 "balance": 1234.56 + i,
                 "row_confidence": 0.95}
                for i in range(count)
            ],
            "warnings": [],
        }
    return RESULTS[count]
)";

LoadedParser& parser() {
    static LoadedParser loaded = [] {
        auto dir = std::filesystem::temp_directory_path() / ("tm_rows_bench_" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
        std::ofstream(dir / "parser.py") << ROWS_PLUGIN;
        LoadedParser p;
        p.manifest.parser_id = "rows_bench";
        p.manifest.version = "1.0.0";
        p.manifest.confidence_threshold = 0.8;
        p.manifest.account_type = "checking";
        p.module = host_python_module((dir / "parser.py").string(), "tallowmere_parser_rows_bench");
        std::filesystem::remove_all(dir);
        return p;
    }();
    return loaded;
}

void BM_ParseResultToRows(benchmark::State& state) {
    const std::vector<LoadedParser> parsers = {parser()};
    const std::string text = std::to_string(state.range(0));
    for (auto _ : state) {
        FileParseResultDetails result = parse_text_detailed(text, "/statements/stmt_001_checking.pdf", parsers);
        benchmark::DoNotOptimize(result.rows.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_ParseResultToRows)->Arg(100)->Arg(1000);

}  // namespace

BENCHMARK_MAIN();
