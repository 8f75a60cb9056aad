// Category rules timing, for bench/categories.sh:
//   categories_tool rules
//       the built-in rules in matching order, one per line: the name, then
//       each pattern, separated by tabs (for the Python side of the bench)
//   categories_tool load [TIMES]
//       loads the built-in rules TIMES times (default 200): "first_ms=F
//       median_ms=M min_ms=N", the first load with the process's one-time
//       set-up included
//   categories_tool categorize DESCRIPTIONS OUT
//       the first-match loop over every line of DESCRIPTIONS with the built-in
//       rules, the categories written to OUT one per line: "seconds=S
//       cpu_seconds=C descriptions=N categorized=K"
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "base/error.h"
#include "core/categories.h"

using namespace tallowmere;

namespace {

// CPU time stays meaningful when other processes compete for the cores.
double cpu_seconds() {
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double elapsed_ms(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

int print_rules() {
    for (const CategoryRule& rule : load_category_rules(std::nullopt, std::nullopt)) {
        std::string line = rule.name;
        for (const RulePattern& p : rule.patterns) line += "\t" + p.source();
        std::printf("%s\n", line.c_str());
    }
    return 0;
}

int time_loading(int times) {
    std::vector<double> ms;
    for (int i = 0; i < times; ++i) {
        auto start = std::chrono::steady_clock::now();
        std::vector<CategoryRule> rules = load_category_rules(std::nullopt, std::nullopt);
        ms.push_back(elapsed_ms(start));
        if (rules.size() != 13) return 1;
    }
    double first = ms[0];
    std::sort(ms.begin(), ms.end());
    std::printf("first_ms=%.3f median_ms=%.3f min_ms=%.3f\n", first, ms[ms.size() / 2], ms[0]);
    return 0;
}

int time_categorizing(const char* input, const char* output) {
    std::vector<std::string> descriptions;
    std::ifstream in(input);
    for (std::string line; std::getline(in, line);) descriptions.push_back(line);
    std::vector<CategoryRule> rules = load_category_rules(std::nullopt, std::nullopt);
    std::vector<std::string> categories;
    categories.reserve(descriptions.size());
    double cpu_start = cpu_seconds();
    auto start = std::chrono::steady_clock::now();
    for (const std::string& d : descriptions) categories.push_back(auto_categorize(d, rules));
    double seconds = elapsed_ms(start) / 1000.0;
    double cpu = cpu_seconds() - cpu_start;
    size_t categorized = 0;
    std::ofstream out(output);
    for (const std::string& c : categories) {
        categorized += !c.empty();
        out << c << '\n';
    }
    std::printf("seconds=%.4f cpu_seconds=%.4f descriptions=%zu categorized=%zu\n", seconds, cpu, descriptions.size(),
                categorized);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string mode = argc > 1 ? argv[1] : "";
    try {
        if (mode == "rules") return print_rules();
        if (mode == "load") return time_loading(argc > 2 ? std::max(1, std::atoi(argv[2])) : 200);
        if (mode == "categorize" && argc == 4) return time_categorizing(argv[2], argv[3]);
    } catch (const Error& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    std::fprintf(stderr, "usage: %s rules | load [TIMES] | categorize DESCRIPTIONS OUT\n", argv[0]);
    return 2;
}
