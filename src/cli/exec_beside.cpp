#include "cli/exec_beside.h"

#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/error.h"

namespace tallowmere {

std::string program_directory() {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) throw Error(std::string("Cannot locate the program: ") + std::strerror(errno));
    std::string path(buf, static_cast<size_t>(n));
    return path.substr(0, path.rfind('/'));
}

std::string program_for_command(const std::string& command) {
    return command == "review" ? "tallowmere-review" : "tallowmere-run";
}

void exec_program_beside(const std::string& name, char** argv) {
    const std::string program = program_directory() + "/" + name;
    execv(program.c_str(), argv);
    throw Error("Cannot start " + program + ": " + std::strerror(errno));
}

}  // namespace tallowmere
