// The plug-in host's cost: one detect() call on a 10 KB statement text through
// the host, against the same call timed inside Python (the difference is the
// host's per-call overhead: call lock, GIL, text to str, result to Value), and
// the interpreter's start-up, measured in child processes.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "adapters/plugin_host.h"
#include "base/value.h"

extern char** environ;

namespace {

using tallowmere::host_python_module;
using tallowmere::PluginModule;
using tallowmere::to_number;

// A typical detect(): one compiled pattern searched over the whole text.
// parse() times detect() from inside Python: its second argument is the
// number of calls, the result the mean seconds per call.
const char* BENCH_PLUGIN = R"(
import re, time
MARKER = re.compile(r'STATEMENT OF ACCOUNT\s+NUMBER \d{4}')
def detect(full_text):
    return 0.95 if MARKER.search(full_text) else 0.05
def parse(full_text, source_file):
    number = int(source_file)
    start = time.perf_counter()
    for _ in range(number):
        detect(full_text)
    return {'per_call': (time.perf_counter() - start) / number}
)";

std::string plugin_path() {
    static const std::string path = [] {
        auto dir = std::filesystem::temp_directory_path() / ("tm_bench_" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
        std::ofstream(dir / "parser.py") << BENCH_PLUGIN;
        return (dir / "parser.py").string();
    }();
    return path;
}

// About 10 KB of statement lines with the marker at the very end, so the
// search reads all of it.
std::string statement_text() {
    std::string text;
    for (int i = 0; text.size() < 10 * 1024 - 64; ++i)
        text += "2024-01-" + std::to_string(10 + i % 20) + "  CARD PURCHASE GROCER #" + std::to_string(i) +
                "   -12.34   1,234.56\n";
    return text + "STATEMENT OF ACCOUNT NUMBER 1234\n";
}

std::shared_ptr<PluginModule>& module() {
    static std::shared_ptr<PluginModule> m = host_python_module(plugin_path(), "tallowmere_parser_bench");
    return m;
}

void BM_DetectThroughHost(benchmark::State& state) {
    const std::string text = statement_text();
    auto plugin = module();
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) benchmark::DoNotOptimize(plugin->detect(text));
    double host_ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() /
                     double(state.iterations());
    double python_ns = to_number(*plugin->parse(text, "2000").find("per_call")) * 1e9;
    state.counters["python_ns"] = python_ns;
    state.counters["overhead_ns"] = host_ns - python_ns;
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_DetectThroughHost);

// The same call made by Python itself, one call per iteration, timed by Python.
void BM_DetectInsidePython(benchmark::State& state) {
    const std::string text = statement_text();
    auto plugin = module();
    for (auto _ : state) state.SetIterationTime(to_number(*plugin->parse(text, "1").find("per_call")));
}
BENCHMARK(BM_DetectInsidePython)->UseManualTime();

// Wall time of a child process that only exits, and of one that starts the
// interpreter, hosts the plug-in and calls detect() once.
double spawn_seconds(const char* mode) {
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string path = plugin_path();
    char* argv[] = {self.data(), const_cast<char*>(mode), path.data(), nullptr};
    auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, environ) != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_InterpreterStartup(benchmark::State& state) {
    double noop_total = 0;
    for (auto _ : state) {
        noop_total += spawn_seconds("--child-noop");
        state.SetIterationTime(spawn_seconds("--child-start"));
    }
    state.counters["process_spawn_ms"] = noop_total / double(state.iterations()) * 1e3;
}
BENCHMARK(BM_InterpreterStartup)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--child-noop") == 0) return 0;
    if (argc == 3 && std::strcmp(argv[1], "--child-start") == 0) {
        auto plugin = host_python_module(argv[2], "tallowmere_parser_bench");
        return to_number(plugin->detect("STATEMENT OF ACCOUNT NUMBER 1234")) > 0.5 ? 0 : 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove_all(std::filesystem::path(plugin_path()).parent_path());
    return 0;
}
