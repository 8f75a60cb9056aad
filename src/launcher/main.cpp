// The program's front door. It reads the command line and answers help and
// usage errors itself, without loading Python, poppler or the other large
// libraries, so that these answers come in a few milliseconds. A command
// replaces this process with the full program, installed beside it as
// tallowmere-run, which reads the same arguments again and runs the handler.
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

// Asks glibc to back the heap with transparent huge pages. A parse run builds
// tens of thousands of rows, and on virtual machines each 4 KiB page fault is
// dear: about a tenth of a run went to them. Tunables the user set are kept.
void ask_for_huge_pages() {
    const char* current = getenv("GLIBC_TUNABLES");
    std::string tunables = current ? current : "";
    if (tunables.find("glibc.malloc.hugetlb") != std::string::npos) return;
    if (!tunables.empty()) tunables += ':';
    tunables += "glibc.malloc.hugetlb=1";
    setenv("GLIBC_TUNABLES", tunables.c_str(), 1);
}

int exec_full_program(const tallowmere::CommandLine&, std::ostream& out, std::ostream&) {
    const std::string program = program_directory() + "/tallowmere-run";
    out.flush();
    ask_for_huge_pages();
    execv(program.c_str(), g_argv);
    throw tallowmere::Error("Cannot start " + program + ": " + std::strerror(errno));
}

}  // namespace

int main(int argc, char** argv) {
    g_argv = argv;
    return tallowmere::run_command_line(argc, argv, std::cout, std::cerr, exec_full_program);
}
