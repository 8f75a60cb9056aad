// The `verify-statement` command: one statement against its answer sheet.
#include "authoring/verifier.h"
#include "authoring/verify_report.h"
#include "base/file_io.h"
#include "base/paths.h"
#include "cli/commands.h"

namespace tallowmere {

// The three paths are normalised before the verifier sees them; the parser id is passed as given,
// so an absent id stays absent.
int cmd_verify_statement(const VerifyArgs& args, std::ostream& out, std::ostream& err) {
    remove_temporary_files_on_signals();
    VerifyResult result = verify_statement(normalize_path(args.pdf), normalize_path(args.answer),
                                           normalize_path(args.registry), args.parser_id);
    print_verify_report(result, out);
    // The verifier decides the exit status, returned after the report is printed.
    return result.exit_code;
}

}  // namespace tallowmere
