// Extracts the text of every PDF named on the command line (a directory stands
// for the *.pdf files directly inside it, in name order) in one process, with
// the extraction code that `tallowmere parse` uses, and prints pages and
// seconds per file and in total. The parse benchmark compares this with a full
// parse to see how much of a run is extraction alone.
//
// Usage: extract_tool [--quiet] PATH...
// Exit status: 0 when every file was read, 1 when some could not be, 2 on usage.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "adapters/pdf_text.h"
#include "base/pytext.h"

namespace fs = std::filesystem;
using namespace tallowmere;

namespace {

std::vector<std::string> pdfs_under(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (entry.is_regular_file() && lower(entry.path().extension().string()) == ".pdf")
            out.push_back(entry.path().string());
    }
    std::sort(out.begin(), out.end());
    return out;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    bool quiet = false;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--quiet") {
            quiet = true;
        } else if (fs::is_directory(arg)) {
            auto found = pdfs_under(arg);
            files.insert(files.end(), found.begin(), found.end());
        } else {
            files.push_back(arg);
        }
    }
    if (files.empty()) {
        std::fprintf(stderr, "usage: extract_tool [--quiet] PATH...\n");
        return 2;
    }

    int failures = 0;
    size_t total_pages = 0;
    size_t total_bytes = 0;
    auto run_start = std::chrono::steady_clock::now();
    for (const std::string& file : files) {
        auto start = std::chrono::steady_clock::now();
        auto pages = extract_pdf_pages(file);
        double seconds = seconds_since(start);
        if (!pages) {
            ++failures;
            std::fprintf(stderr, "%s\n", pages.error().c_str());
            continue;
        }
        size_t bytes = join_pages(*pages).size();
        total_pages += pages->size();
        total_bytes += bytes;
        if (!quiet) std::printf("%s\t%zu pages\t%zu bytes\t%.6f s\n", file.c_str(), pages->size(), bytes, seconds);
    }
    std::printf("total\t%zu files\t%zu pages\t%zu bytes\t%.6f s\n", files.size() - static_cast<size_t>(failures),
                total_pages, total_bytes, seconds_since(run_start));
    return failures ? 1 : 0;
}
