#include "cli.h"

namespace tallowmere {

// Placeholder until the command line lands: prints the program's purpose.
int main_entry(int argc, char** argv, std::ostream& out, std::ostream& err) {
    out << "usage: tallowmere [-h] {parse,scaffold,review,verify-statement} ...\n\n"
           "Parse statement PDFs into ledger exports.\n";
    return argc > 1 ? 1 : 0;
}

}  // namespace tallowmere
