/*
 * Finds the sibling programs from the running executable's own path and replaces this process with
 * one of them. The directory is the /proc/self/exe link cut at its last slash, and a program is
 * tried there first, then under lib/tallowmere one level up.
 */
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
    // Beside the running program, as the build leaves it, or where an
    // installation puts it (PREFIX/bin/tallowmere and PREFIX/lib/tallowmere/).
    const std::string directory = program_directory();
    const std::string beside = directory + "/" + name;
    // From /opt/x/bin this gives /opt/x/lib/tallowmere/ followed by the name.
    const std::string installed = directory.substr(0, directory.rfind('/')) + "/lib/tallowmere/" + name;
    for (const std::string& candidate : {beside, installed}) {
        if (access(candidate.c_str(), X_OK) != 0) continue;
        execv(candidate.c_str(), argv);
        // execv returns only on failure, so errno holds its cause and no later candidate is tried.
        throw Error("Cannot start " + candidate + ": " + std::strerror(errno));
    }
    throw Error("Cannot start tallowmere: the full program " + name + " is missing (looked for " + beside + " and " +
                installed + ")");
}

}  // namespace tallowmere
