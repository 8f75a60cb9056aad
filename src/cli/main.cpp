// The full program: runs every command but the review console, which has a
// program of its own beside this one (tallowmere-review).
#include <iostream>

#include "cli/cli.h"
#include "cli/exec_beside.h"

namespace {

char** g_argv = nullptr;

int run(const tallowmere::CommandLine& line, std::ostream& out, std::ostream& err) {
    if (line.command == "review") {
        out.flush();
        tallowmere::exec_program_beside(tallowmere::program_for_command(line.command), g_argv);
    }
    return tallowmere::run_command(line, out, err);
}

}  // namespace

int main(int argc, char** argv) {
    g_argv = argv;
    return tallowmere::run_command_line(argc, argv, std::cout, std::cerr, run);
}
