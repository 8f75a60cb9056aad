#pragma once
// The command line: reading it (help, usage errors, values by destination)
// and handing the chosen command to a runner.
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace tallowmere {

// A command line read without running its handler.
struct CommandLine {
    std::string command;  // the chosen command; empty when help or a usage error ended the reading
    std::map<std::string, std::string> values;  // given values by destination; a set flag is "true"
    int exit_status = 0;                        // of the help (0) or the usage error (2)
    std::string out;                            // the help text
    std::string err;                            // the usage synopsis and the error line
};

// Reads the arguments that follow the program name.
CommandLine read_command_line(const std::vector<std::string>& args);

// Runs the command of a command line and returns its exit status.
using CommandRunner = int (*)(const CommandLine& line, std::ostream& out, std::ostream& err);

// Reads the process arguments; help goes to out (0), a usage error to err (2);
// otherwise the runner runs the command. An error escaping the runner ends
// with its description on err and status 1.
int run_command_line(int argc, char** argv, std::ostream& out, std::ostream& err, CommandRunner run);

// Runs a command's handler in this process (cli_dispatch.cpp): every command
// but review.
int run_command(const CommandLine& line, std::ostream& out, std::ostream& err);

// Runs the review command's handler (review_dispatch.cpp).
int run_review_command(const CommandLine& line, std::ostream& out, std::ostream& err);

// The program: run_command_line with run_command.
int main_entry(int argc, char** argv, std::ostream& out, std::ostream& err);

}  // namespace tallowmere
