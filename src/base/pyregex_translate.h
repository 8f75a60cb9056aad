#pragma once
// Inside PyRegex: a Python `re` pattern parsed as Python parses it and written
// out as a PCRE2 pattern. Only pyregex.cpp and the tests include this.
#include <string>
#include <string_view>
#include <vector>

namespace tallowmere {

struct TranslatedRegex {
    // The PCRE2 pattern, for PCRE2_UTF | PCRE2_UCP and no other option.
    std::string pattern;
    // When the pattern holds one top-level alternation (perhaps between a
    // common prefix and suffix) and no conditionals: each alternative as a
    // whole pattern of its own, found exactly where one of them is; for a
    // pattern too large for one compiled PCRE2 pattern.
    std::vector<std::string> alternatives;
    // Whether the pattern names its groups by number (a conditional such as
    // "(?(1)a|b)"), so that it cannot stand inside a larger pattern.
    bool numbered_groups = false;
};

// Throws Error (ErrorKind::BadInput) with Python's re.error text. The
// alternatives are written only when asked for.
TranslatedRegex translate_python_regex_parts(std::string_view pattern, bool ignore_case,
                                             bool with_alternatives = false);

// Python's case mappings of one character as re uses them (the first
// character of str.lower() / str.upper()); exposed for tests.
char32_t python_lower(char32_t cp);
char32_t python_upper(char32_t cp);

}  // namespace tallowmere
