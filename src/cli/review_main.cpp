// The review console's program (tallowmere-review), started by the front door
// for `tallowmere review`. It alone links the HTTP server and its libraries.
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "cli/cli.h"

int main(int argc, char** argv) {
    int status = tallowmere::run_command_line(argc, argv, std::cout, std::cerr, tallowmere::run_review_command);
    // Upload workers still running are not waited for: end here, without
    // running static destructors under their feet.
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    std::_Exit(status);
}
