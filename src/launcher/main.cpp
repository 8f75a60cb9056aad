// The program's front door. It reads the command line and answers help and
// usage errors itself, without loading Python, poppler or the other large
// libraries, so that these answers come in a few milliseconds. A command
// replaces this process with the full program, installed beside it as
// tallowmere-run, which reads the same arguments again and runs the handler.
#include <limits.h>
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

int exec_full_program(const tallowmere::CommandLine&, std::ostream& out, std::ostream&) {
    const std::string program = program_directory() + "/tallowmere-run";
    out.flush();
    execv(program.c_str(), g_argv);
    throw tallowmere::Error("Cannot start " + program + ": " + std::strerror(errno));
}

}  // namespace

int main(int argc, char** argv) {
    g_argv = argv;
    return tallowmere::run_command_line(argc, argv, std::cout, std::cerr, exec_full_program);
}
