#pragma once
// Usage and help texts in the layout of Python's argparse (HelpFormatter), so
// the program's help reads like the Python tools its users know: the same
// sections, column of help texts, wrapping and usage synopsis.
#include <string>
#include <utility>
#include <vector>

namespace tallowmere {

// One entry of a usage synopsis or help listing.
struct HelpAction {
    std::vector<std::string> option_strings;  // empty for a positional
    std::string metavar;                      // value shown; empty for a flag
    std::string help;                         // empty: the entry has no help text
    bool required = false;                    // an option shown without brackets
    bool optional_positional = false;         // a positional shown as [metavar]
    bool command_choice = false;              // the command positional: "{a,b} ..."
    // The commands listed under the command positional: name and help.
    std::vector<std::pair<std::string, std::string>> subactions;
};

// A parser's help as argparse shows it.
struct HelpPage {
    std::string prog;                 // "tallowmere" or "tallowmere parse"
    std::string description;          // empty: none
    std::vector<HelpAction> actions;  // in declaration order, options and positionals mixed
};

// The formatting width: $COLUMNS, else the terminal width of standard output,
// else 80; less two, as argparse does.
int help_width();

// "usage: ...\n" (wrapped to width).
std::string format_usage(const HelpPage& page, int width);
// The whole help text, ending in one line feed.
std::string format_help(const HelpPage& page, int width);

// Python's textwrap.wrap (break_on_hyphens, break_long_words) after argparse
// has collapsed white space.
std::vector<std::string> wrap_text(const std::string& text, int width);

// Text helpers of the command line. The program's front door reads the
// command line without loading ICU, so these stay with UTF-8 and ASCII and do
// not use pytext.h.
std::string join_words(const std::vector<std::string>& words, const std::string& separator);
std::string ascii_upper(std::string text);
std::string ascii_strip(const std::string& text);
// Python's repr() of a text, as argparse quotes values in its messages;
// characters beyond ASCII are shown as they are.
std::string quote_text(const std::string& text);

}  // namespace tallowmere
