#pragma once
// Regular expressions written in the dialect of Python's `re` (str patterns),
// matched by PCRE2. A pattern is parsed as Python parses it, refused where
// Python refuses it (with Python's message), and rewritten into a PCRE2
// pattern that finds exactly what Python would find: Python's case-insensitive
// matching (simple lower-casing per character, with its extra equivalences),
// its \w, \d, \s and \b, its $ and \Z.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallowmere {

class PyRegex {
public:
    // Compiles `pattern` as re.compile(pattern, re.IGNORECASE if ignore_case
    // else 0) would. Throws Error (ErrorKind::BadInput) whose description is
    // Python's re.error text ("missing ), unterminated subpattern at position
    // 0"), or for the few constructs that are refused here although Python
    // takes them (backreferences, counts beyond PCRE2's limits) a description
    // in the same form.
    static PyRegex compile(std::string_view pattern, bool ignore_case);

    // One regex found wherever any of `regexes` is, searched in one pass;
    // nullopt when they cannot be joined (a conditional, a pattern compiled
    // in parts, too large together). Where the joined search gives up at the
    // match limit, the regexes are searched one by one.
    static std::optional<PyRegex> any_of(const std::vector<PyRegex>& regexes);

    // Whether the pattern is found anywhere in `text`, as re.search finds it.
    // Bytes that are not UTF-8 stand for U+FFFD. A search that exceeds the
    // match limit (catastrophic backtracking) counts as not found. Safe to
    // call from several threads at once.
    bool search(std::string_view text) const;
    // The same for text known to be valid UTF-8 (one check for many patterns).
    bool search_valid(std::string_view valid_utf8) const;

    // The PCRE2 pattern the Python pattern became (for tests and benchmarks).
    const std::string& translated() const;

    struct Impl;

private:
    explicit PyRegex(std::shared_ptr<const Impl> impl) : m_impl(std::move(impl)) {}
    std::shared_ptr<const Impl> m_impl;
};

// The PCRE2 form of a Python pattern; throws as PyRegex::compile. The result
// is meant for PCRE2_UTF | PCRE2_UCP with no other option: it carries its own
// case handling and character classes.
std::string translate_python_regex(std::string_view pattern, bool ignore_case);

}  // namespace tallowmere
