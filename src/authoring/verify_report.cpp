/*
 * Renders a VerifyResult as coloured terminal text. A result with an error prints only the error
 * and the warnings. Otherwise it prints a header with the counts, then a section each for
 * mismatched, missing and extra rows, and then a verdict line. fmt_row lays out one ComparedRow in
 * the fixed-width columns every section uses, and ruler draws the section titles. Each coloured
 * piece is followed by RESET, so colours never run into the next text.
 */
#include "authoring/verify_report.h"

#include "base/paths.h"
#include "base/pytext.h"

namespace tallowmere {

namespace {

constexpr size_t DESCRIPTION_WIDTH = 55;
constexpr size_t AMOUNT_WIDTH = 10;
constexpr size_t RULER_LENGTH = 61;

std::string repeat(std::string_view text, size_t count) {
    std::string out;
    for (size_t i = 0; i < count; ++i) out += text;
    return out;
}

// "── TITLE ───…", 61 code points in all.
std::string ruler(std::string_view title) {
    const std::string_view line = "\u2500";
    // The width is counted in code points, not bytes: two rule characters, a blank, the title and
    // a blank. For "MISMATCHED ROWS" that is 19, leaving 42 rule characters to make 61.
    size_t used = 2 + 1 + code_point_count(title) + 1;
    return repeat(line, 2) + " " + std::string(title) + " " + repeat(line, RULER_LENGTH - used);
}

void write_warnings(const VerifyResult& result, std::ostream& out) {
    for (const std::string& warning : result.warnings) out << YELLOW << "WARNING:" << RESET << " " << warning << "\n";
}

// Positions are zero-based in the result, so position 0 prints as "Row 1".
std::string position_label(size_t position) { return " Row " + std::to_string(position + 1) + ":"; }

void write_mismatches(const VerifyResult& result, std::ostream& out) {
    out << BOLD << RED << ruler("MISMATCHED ROWS") << RESET << "\n";
    for (const RowMismatch& mismatch : result.mismatched) {
        out << position_label(mismatch.position) << "\n";
        out << "   " << GREEN << "expected:" << RESET << fmt_row(mismatch.expected) << "\n";
        out << "   " << RED << "actual  :" << RESET << fmt_row(mismatch.actual) << "\n";
        for (size_t column = 0; column < COLUMNS.size(); ++column) {
            const std::string& want = mismatch.expected.at(column);
            const std::string& got = mismatch.actual.at(column);
            if (want == got) continue;
            // One line per differing column; repr_string quotes both values so leading or trailing
            // blanks and empty text show.
            out << "     " << YELLOW << "^ " << COLUMNS[column] << ": expected=" << repr_string(want)
                << "  got=" << repr_string(got) << RESET << "\n";
        }
    }
    out << "\n";
}

void write_rows(std::string_view colour, std::string_view title, const std::vector<PositionedRow>& rows,
                std::ostream& out) {
    out << BOLD << colour << ruler(title) << RESET << "\n";
    for (const PositionedRow& row : rows) out << position_label(row.position) << fmt_row(row.row) << "\n";
    out << "\n";
}

void write_verdict(const VerifyResult& result, std::ostream& out) {
    if (result.exit_code == 0) {
        out << BOLD << GREEN << "\u2713  100% ACCURATE \u2014 all " << result.matched << " rows match." << RESET
            << "\n\n";
        return;
    }
    // The percentage is of expected rows, and it is 0 when the sheet had none. 45 of 50 prints
    // "90.0". Extra rows do not lower it, so on this branch 50 of 50 with extras prints 100.0%.
    double pct = result.total_expected > 0
                     ? static_cast<double>(result.matched) / static_cast<double>(result.total_expected) * 100.0
                     : 0.0;
    out << BOLD << RED << "\u2717  " << format_fixed(pct, 1) << "% accurate (" << result.matched << "/"
        << result.total_expected << " rows match)." << RESET << "\n\n";
}

}  // namespace

std::string fmt_row(const ComparedRow& row) {
    // The description is cut to 55 code points and padded to 55, so amounts line up even with
    // multibyte text.
    std::string description = first_code_points(row.description, DESCRIPTION_WIDTH);
    description.append(DESCRIPTION_WIDTH - code_point_count(description), ' ');
    size_t amount_length = code_point_count(row.amount);
    // Amounts are right-aligned in 10 code points; a longer amount is kept whole and pushes the
    // line out.
    std::string amount(amount_length < AMOUNT_WIDTH ? AMOUNT_WIDTH - amount_length : 0, ' ');
    amount += row.amount;
    std::string out = "  " + row.post_date + "  " + description + "  " + amount;
    // The balance is shown only when the row has one.
    if (!row.balance.empty()) out += "  bal=" + row.balance;
    return out;
}

void print_verify_report(const VerifyResult& result, std::ostream& out) {
    // The error path skips the counts, which refuse has cleared anyway.
    if (result.error && !result.error->empty()) {
        // A two-line error keeps its second line at the margin, uncoloured.
        out << BOLD << RED << "ERROR:" << RESET << " " << *result.error << "\n";
        write_warnings(result, out);
        return;
    }

    const std::string equals(70, '=');
    out << BOLD << equals << RESET << "\n";
    out << BOLD << "  " << path_name(result.pdf_path) << "  \u00b7  answer: " << path_name(result.answer_path)
        << "  \u00b7  parser: " << result.parser_id.value_or("(auto)") << RESET << "\n";
    out << equals << "\n";
    out << "  Expected rows : " << result.total_expected << "\n";
    out << "  Parsed rows   : " << result.total_actual << "\n";
    out << "  Matched       : " << GREEN << result.matched << RESET << "\n";
    // The mismatched, missing and extra lines appear only when their count is nonzero.
    if (!result.mismatched.empty())
        out << "  Mismatched    : " << RED << result.mismatched.size() << RESET << "\n";
    if (!result.missing.empty())
        out << "  Missing       : " << RED << result.missing.size() << RESET << "  (parser produced no output for these)\n";
    if (!result.extra.empty())
        out << "  Extra         : " << YELLOW << result.extra.size() << RESET
            << "  (parser produced rows not in answer sheet)\n";
    write_warnings(result, out);
    out << "\n";

    if (!result.mismatched.empty()) write_mismatches(result, out);
    if (!result.missing.empty()) write_rows(RED, "MISSING ROWS (not found by parser)", result.missing, out);
    if (!result.extra.empty()) write_rows(YELLOW, "EXTRA ROWS (parser found, not in answer sheet)", result.extra, out);
    write_verdict(result, out);
}

}  // namespace tallowmere
