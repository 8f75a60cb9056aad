// The full program: runs every command but the review console, which has a
// program of its own beside this one (tallowmere-review).
#include <ext/stdio_filebuf.h>
#include <fcntl.h>
#include <unistd.h>

#include <iostream>

#include "cli/cli.h"
#include "cli/exec_beside.h"

namespace {

char** g_argv = nullptr;
int g_out_fd = -1;
int g_err_fd = -1;

int run(const tallowmere::CommandLine& line, std::ostream& out, std::ostream& err) {
    if (line.command == "review") {
        out.flush();
        err.flush();
        // The console gets the descriptors this program was started with.
        if (g_out_fd >= 0) ::dup2(g_out_fd, 1);
        if (g_err_fd >= 0) ::dup2(g_err_fd, 2);
        tallowmere::exec_program_beside(tallowmere::program_for_command(line.command), g_argv);
    }
    return tallowmere::run_command(line, out, err);
}

}  // namespace

int main(int argc, char** argv) {
    g_argv = argv;
    // The program's own output goes through descriptors of its own, so that
    // nothing a plug-in does to descriptors 1 and 2 (printing to them,
    // closing them) reaches the summary or takes it away; descriptor 1 then
    // leads to standard error, where a plug-in's print() joins the progress.
    const int out_fd = ::fcntl(1, F_DUPFD_CLOEXEC, 3);
    const int err_fd = out_fd < 0 ? -1 : ::fcntl(2, F_DUPFD_CLOEXEC, 3);
    if (out_fd < 0 || err_fd < 0 || ::dup2(2, 1) < 0) {
        if (out_fd >= 0) ::close(out_fd);
        if (err_fd >= 0) ::close(err_fd);
        return tallowmere::run_command_line(argc, argv, std::cout, std::cerr, run);
    }
    g_out_fd = out_fd;
    g_err_fd = err_fd;
    // Standard error unbuffered, as std::cerr is.
    __gnu_cxx::stdio_filebuf<char> out_buffer(out_fd, std::ios::out);
    __gnu_cxx::stdio_filebuf<char> err_buffer(err_fd, std::ios::out, 1);
    std::ostream out(&out_buffer);
    std::ostream err(&err_buffer);
    const int status = tallowmere::run_command_line(argc, argv, out, err, run);
    out.flush();
    err.flush();
    return status;
}
