#pragma once
// The programs installed side by side: the front door (tallowmere), the full
// program (tallowmere-run) and the review console (tallowmere-review).
#include <string>

namespace tallowmere {

// The directory of the running program.
std::string program_directory();

// Which program beside the front door runs a command: the review console has
// one of its own, so that the others do not load the HTTP server's libraries.
std::string program_for_command(const std::string& command);

// Replaces this process with the program `name` beside the running one, with
// the same arguments. Returns only by throwing Error.
[[noreturn]] void exec_program_beside(const std::string& name, char** argv);

}  // namespace tallowmere
