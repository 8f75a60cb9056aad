// The program's front door. It reads the command line and answers help and
// usage errors itself, without loading Python, poppler or the other large
// libraries, so that these answers come in a few milliseconds. A command
// replaces this process with the full program, tallowmere-run, which reads the
// same arguments again and runs the handler.
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <string>

#include "cli.h"
#include "error.h"

namespace {

char** g_argv = nullptr;

std::string program_directory() {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) throw tallowmere::Error(std::string("Cannot locate the program: ") + std::strerror(errno));
    std::string path(buf, static_cast<size_t>(n));
    return path.substr(0, path.rfind('/'));
}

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

// The full program: beside the front door, as the build leaves it, or where
// an installation puts it (PREFIX/bin/tallowmere and
// PREFIX/lib/tallowmere/tallowmere-run, cmake/Install.cmake).
std::string full_program() {
    const std::string directory = program_directory();
    const std::string beside = directory + "/tallowmere-run";
    const std::string prefix = directory.substr(0, directory.rfind('/'));
    const std::string installed = prefix + "/lib/tallowmere/tallowmere-run";
    for (const std::string& candidate : {beside, installed})
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    throw tallowmere::Error("Cannot start tallowmere: the full program tallowmere-run is missing (looked for " +
                            beside + " and " + installed + ")");
}

int exec_full_program(const tallowmere::CommandLine&, std::ostream& out, std::ostream&) {
    const std::string program = full_program();
    out.flush();
    tune_allocator();
    execv(program.c_str(), g_argv);
    throw tallowmere::Error("Cannot start " + program + ": " + std::strerror(errno));
}

}  // namespace

int main(int argc, char** argv) {
    g_argv = argv;
    return tallowmere::run_command_line(argc, argv, std::cout, std::cerr, exec_full_program);
}
