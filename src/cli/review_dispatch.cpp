// Hands the review command to its handler, in the review console's program.
#include <stdexcept>

#include "cli/cli.h"
#include "cli/cli_values.h"
#include "cli/commands.h"

namespace tallowmere {

int run_review_command(const CommandLine& line, std::ostream& out, std::ostream& err) {
    // Only the review command is accepted here; any other command reaching this program is a logic
    // error, not a usage error.
    if (line.command != "review") throw std::logic_error("no handler for command " + line.command);
    const Values values(line.values);
    ReviewArgs args;
    // Each assign keeps the ReviewArgs default when the option is absent; no_open is true only if
    // its key is present.
    values.assign("input", args.input);
    values.assign("registry", args.registry);
    values.assign("categories", args.categories);
    values.assign("user_registry", args.user_registry);
    values.assign("glob", args.glob);
    values.assign("port", args.port);
    values.assign("no_open", args.no_open);
    return cmd_review(args, out, err);
}

}  // namespace tallowmere
