// Hands a command read from the command line to its handler. Kept apart from
// the reading (cli.cpp) so that a program that only reads the command line
// does not pull in the handlers and the libraries behind them. The review
// console's command has a program of its own (review_dispatch.cpp).
#include <optional>
#include <stdexcept>
#include <string>

#include "cli/cli.h"
#include "cli/cli_values.h"
#include "cli/commands.h"

namespace tallowmere {

int run_command(const CommandLine& line, std::ostream& out, std::ostream& err) {
    const Values values(line.values);
    if (line.command == "parse") {
        ParseArgs args;
        values.assign("input", args.input);
        values.assign("output", args.output);
        values.assign("format", args.format);
        values.assign("registry", args.registry);
        values.assign("glob", args.glob);
        return cmd_parse(args, out, err);
    }
    if (line.command == "scaffold") {
        ScaffoldArgs args;
        values.assign("parser_id", args.parser_id);
        values.assign("institution_name", args.institution_name);
        values.assign("account_type", args.account_type);
        values.assign("registry", args.registry);
        values.assign("force", args.force);
        return cmd_scaffold(args, out, err);
    }
    if (line.command == "verify-statement") {
        VerifyArgs args;
        values.assign("pdf", args.pdf);
        values.assign("answer", args.answer);
        values.assign("registry", args.registry);
        values.assign("parser_id", args.parser_id);
        return cmd_verify_statement(args, out, err);
    }
    throw std::logic_error("no handler for command " + line.command);
}

int main_entry(int argc, char** argv, std::ostream& out, std::ostream& err) {
    return run_command_line(argc, argv, out, err, run_command);
}

}  // namespace tallowmere
