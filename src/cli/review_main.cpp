// The review console's program (tallowmere-review), started by the front door
// for `tallowmere review`. It alone links the HTTP server and its libraries.
#include <ext/stdio_filebuf.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "cli/cli.h"

namespace {

// Upload workers still running are not waited for: the program ends here,
// without running static destructors under their feet.
[[noreturn]] void end(int status) {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    std::_Exit(status);
}

}  // namespace

int main(int argc, char** argv) {
    // As in the full program: the console's own lines go through descriptors
    // of its own, so that nothing a plug-in does to descriptors 1 and 2
    // (printing to them, closing them) reaches the start and stop lines or
    // takes them away; descriptor 1 then leads to standard error.
    const int out_fd = ::fcntl(1, F_DUPFD_CLOEXEC, 3);
    const int err_fd = out_fd < 0 ? -1 : ::fcntl(2, F_DUPFD_CLOEXEC, 3);
    if (out_fd < 0 || err_fd < 0 || ::dup2(2, 1) < 0) {
        if (out_fd >= 0) ::close(out_fd);
        if (err_fd >= 0) ::close(err_fd);
        end(tallowmere::run_command_line(argc, argv, std::cout, std::cerr, tallowmere::run_review_command));
    }
    // Standard error unbuffered, as std::cerr is.
    __gnu_cxx::stdio_filebuf<char> out_buffer(out_fd, std::ios::out);
    __gnu_cxx::stdio_filebuf<char> err_buffer(err_fd, std::ios::out, 1);
    std::ostream out(&out_buffer);
    std::ostream err(&err_buffer);
    const int status = tallowmere::run_command_line(argc, argv, out, err, tallowmere::run_review_command);
    out.flush();
    err.flush();
    end(status);
}
