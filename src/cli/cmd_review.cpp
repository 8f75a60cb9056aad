// Commands whose features have not landed yet. Each answers with a clear
// message and exit status 1; remove a command from here when its feature lands.
#include "cli/commands.h"

namespace tallowmere {

int cmd_review(const ReviewArgs&, std::ostream&, std::ostream& err) {
    err << "The review command is not available yet.\n";
    return 1;
}

}  // namespace tallowmere
