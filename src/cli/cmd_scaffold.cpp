// The `scaffold` command: a new parser package in the registry.
#include "authoring/scaffold.h"
#include "base/file_io.h"
#include "base/paths.h"
#include "cli/commands.h"

namespace tallowmere {

int cmd_scaffold(const ScaffoldArgs& args, std::ostream& out, std::ostream& err) {
    remove_temporary_files_on_signals();
    return scaffold_parser(normalize_path(args.registry), args.parser_id, args.institution_name, args.account_type,
                           args.force, out, err);
}

}  // namespace tallowmere
