#include <ext/stdio_filebuf.h>
#include <fcntl.h>
#include <unistd.h>

#include <iostream>

#include "cli/cli.h"

int main(int argc, char** argv) {
    // The program's own output goes through descriptors of its own, so that
    // nothing a plug-in does to descriptors 1 and 2 (printing to them,
    // closing them) reaches the summary or takes it away; descriptor 1 then
    // leads to standard error, where a plug-in's print() joins the progress.
    const int out_fd = ::fcntl(1, F_DUPFD_CLOEXEC, 3);
    const int err_fd = out_fd < 0 ? -1 : ::fcntl(2, F_DUPFD_CLOEXEC, 3);
    if (out_fd < 0 || err_fd < 0 || ::dup2(2, 1) < 0) {
        if (out_fd >= 0) ::close(out_fd);
        if (err_fd >= 0) ::close(err_fd);
        return tallowmere::main_entry(argc, argv, std::cout, std::cerr);
    }
    // Standard error unbuffered, as std::cerr is.
    __gnu_cxx::stdio_filebuf<char> out_buffer(out_fd, std::ios::out);
    __gnu_cxx::stdio_filebuf<char> err_buffer(err_fd, std::ios::out, 1);
    std::ostream out(&out_buffer);
    std::ostream err(&err_buffer);
    const int status = tallowmere::main_entry(argc, argv, out, err);
    out.flush();
    err.flush();
    return status;
}
