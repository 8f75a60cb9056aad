// Category rule patterns: Python `re` patterns translated for PCRE2. The
// input's first line is the text searched, each further line a pattern (the
// first four count). A joined search finds what the patterns find one by one,
// and an escaped term finds itself.
#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/pyregex.h"
#include "base/utf8.h"
#include "core/categories.h"
#include "fuzz_support.h"

using namespace tallowmere;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto [text, rest] = fuzz::split_once(fuzz::as_text(data, size), '\n');

    std::vector<PyRegex> compiled;
    bool found_by_one = false;
    for (int line = 0; line < 4 && !rest.empty(); ++line) {
        auto [pattern, after] = fuzz::split_once(rest, '\n');
        rest = after;
        try {
            PyRegex regex = PyRegex::compile(pattern, /*ignore_case=*/line % 2 == 0);
            found_by_one = regex.search(text) || found_by_one;
            if (is_valid_utf8(text)) FUZZ_CHECK(regex.search_valid(text) == regex.search(text));
            compiled.push_back(std::move(regex));
        } catch (const Error&) {
        }
    }
    if (compiled.size() >= 2) {
        if (std::optional<PyRegex> joined = PyRegex::any_of(compiled)) FUZZ_CHECK(joined->search(text) == found_by_one);
    }

    if (is_valid_utf8(text) && !text.empty()) {
        std::string term(text);
        RulePattern literal = RulePattern::compile(escape_term(term));
        FUZZ_CHECK(literal.search(term));
    }
    return 0;
}
