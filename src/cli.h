#pragma once
#include <ostream>

namespace tallowmere {

// Builds the command line, runs the chosen command's handler and returns the
// exit status (2 for usage errors, 1 for an error no handler catches).
int main_entry(int argc, char** argv, std::ostream& out, std::ostream& err);

}  // namespace tallowmere
