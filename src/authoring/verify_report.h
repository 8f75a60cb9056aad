#pragma once
// The verification report: the coloured text that verify-statement prints
// for one VerifyResult, and the command's handler.
#include <ostream>
#include <string>
#include <string_view>

#include "authoring/verifier.h"

namespace tallowmere {

// ANSI colour codes; always written, whether or not the output is a terminal.
inline constexpr std::string_view BOLD = "\x1b[1m";
inline constexpr std::string_view RED = "\x1b[91m";
inline constexpr std::string_view GREEN = "\x1b[92m";
inline constexpr std::string_view YELLOW = "\x1b[93m";
inline constexpr std::string_view RESET = "\x1b[0m";

// One compared row on one line: date, description cut and padded to 55 code
// points, amount right-aligned in 10, and "  bal=..." when there is a balance.
std::string fmt_row(const ComparedRow& row);

// Writes the report: the error form when the result carries a setup error,
// else the header, counters, differing rows and the verdict.
void print_verify_report(const VerifyResult& result, std::ostream& out);

}  // namespace tallowmere
