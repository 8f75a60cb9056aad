// The program's front door. It reads the command line and answers help and
// usage errors itself, without loading Python, poppler or the other large
// libraries, so that these answers come in a few milliseconds. A command
// replaces this process with the full program, installed beside it as
// tallowmere-run (tallowmere-review for the review console), which reads the
// same arguments again and runs the handler.
#include <stdlib.h>

#include <cstring>
#include <iostream>
#include <string>

#include "cli/cli.h"
#include "cli/exec_beside.h"

namespace {

char** g_argv = nullptr;

// Settings for glibc's allocator, each unless the user set it. Huge pages for
// the heap: on virtual machines each 4 KiB page fault is dear, and a parse run
// builds tens of thousands of rows. A larger per-thread cache of freed blocks:
// poppler frees each page's thousands of small objects and makes as many for
// the next, and with glibc's default of seven blocks per size most of them go
// the slow way through the heap's bins (about a tenth of a run).
void tune_allocator() {
    const char* current = getenv("GLIBC_TUNABLES");
    std::string tunables = current ? current : "";
    for (const char* setting : {"glibc.malloc.hugetlb=1", "glibc.malloc.tcache_count=2000"}) {
        std::string name(setting, std::strchr(setting, '=') + 1);
        if (tunables.find(name) != std::string::npos) continue;
        if (!tunables.empty()) tunables += ':';
        tunables += setting;
    }
    setenv("GLIBC_TUNABLES", tunables.c_str(), 1);
}

int exec_full_program(const tallowmere::CommandLine& line, std::ostream& out, std::ostream&) {
    out.flush();
    tune_allocator();
    tallowmere::exec_program_beside(tallowmere::program_for_command(line.command), g_argv);
}

}  // namespace

int main(int argc, char** argv) {
    g_argv = argv;
    return tallowmere::run_command_line(argc, argv, std::cout, std::cerr, exec_full_program);
}
