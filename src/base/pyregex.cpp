// PCRE2 behind PyRegex: compiling the translated pattern once, matching with
// limits, one set of match buffers per thread.
#include "base/pyregex.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/pyregex_translate.h"
#include "base/pytext.h"

namespace tallowmere {

namespace {

// Backtracking budget of one search. Descriptions are short; a pattern that
// needs more than this on one (nested repeats over a long text) would hang
// Python's engine, and counts as not found here.
constexpr uint32_t MATCH_LIMIT = 1'000'000;
constexpr uint32_t DEPTH_LIMIT = 100'000;
constexpr uint32_t HEAP_LIMIT_KIB = 64 * 1024;
constexpr size_t JIT_STACK_MAX = 4 << 20;

struct CodeDeleter {
    void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};

// Match buffers of one thread: a match context with the limits and a JIT
// stack of its own, and match data for one pair of offsets.
class ThreadMatcher {
public:
    ThreadMatcher()
        : m_context(pcre2_match_context_create(nullptr)),
          m_jit_stack(pcre2_jit_stack_create(32 << 10, JIT_STACK_MAX, nullptr)),
          m_data(pcre2_match_data_create(1, nullptr)) {
        pcre2_set_match_limit(m_context, MATCH_LIMIT);
        pcre2_set_depth_limit(m_context, DEPTH_LIMIT);
        pcre2_set_heap_limit(m_context, HEAP_LIMIT_KIB);
        if (m_jit_stack) pcre2_jit_stack_assign(m_context, nullptr, m_jit_stack);
    }
    ~ThreadMatcher() {
        pcre2_match_data_free(m_data);
        if (m_jit_stack) pcre2_jit_stack_free(m_jit_stack);
        pcre2_match_context_free(m_context);
    }
    ThreadMatcher(const ThreadMatcher&) = delete;
    ThreadMatcher& operator=(const ThreadMatcher&) = delete;

    // PCRE2's result: a match (>= 0), none, or a limit reached. A pattern JIT
    // compiled goes straight to its machine code, past pcre2_match's checks.
    int match(const pcre2_code* code, bool jit, std::string_view valid_utf8) {
        const auto* subject = reinterpret_cast<PCRE2_SPTR>(valid_utf8.data());
        return jit ? pcre2_jit_match(code, subject, valid_utf8.size(), 0, 0, m_data, m_context)
                   : pcre2_match(code, subject, valid_utf8.size(), 0, PCRE2_NO_UTF_CHECK, m_data, m_context);
    }

private:
    pcre2_match_context* m_context;
    pcre2_jit_stack* m_jit_stack;
    pcre2_match_data* m_data;
};

ThreadMatcher& thread_matcher() {
    static thread_local ThreadMatcher matcher;
    return matcher;
}

// The text with every byte that starts no valid UTF-8 sequence replaced by
// U+FFFD, which neither engine takes for a word, digit or space character.
std::string repaired_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 8);
    size_t i = 0;
    while (i < text.size()) {
        size_t length = 0;
        for (size_t n = 1; n <= 4 && i + n <= text.size(); ++n) {
            if (is_valid_utf8(text.substr(i, n))) {
                length = n;
                break;
            }
        }
        if (length == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(text, i, length);
            i += length;
        }
    }
    return out;
}

std::string pcre2_message(int code) {
    PCRE2_UCHAR buffer[256];
    int n = pcre2_get_error_message(code, buffer, sizeof buffer);
    if (n < 0) return "error " + std::to_string(code);
    return std::string(reinterpret_cast<const char*>(buffer), static_cast<size_t>(n));
}


// One compiled PCRE2 pattern, JIT-compiled at its first search: loading a
// rule list stays quick, and a pattern never searched costs no JIT memory.
enum class Outcome { Found, NotFound, GaveUp };

class CompiledPattern {
public:
    explicit CompiledPattern(pcre2_code* code) : m_code(code) {}

    Outcome search(std::string_view valid_utf8) const {
        std::call_once(m_jit_once, [this] { m_jit = pcre2_jit_compile(m_code.get(), PCRE2_JIT_COMPLETE) == 0; });
        int rc = thread_matcher().match(m_code.get(), m_jit, valid_utf8);
        if (rc >= 0) return Outcome::Found;
        return rc == PCRE2_ERROR_NOMATCH ? Outcome::NotFound : Outcome::GaveUp;
    }

private:
    std::unique_ptr<pcre2_code, CodeDeleter> m_code;
    mutable std::once_flag m_jit_once;
    mutable bool m_jit = false;  // written once, under m_jit_once
};

// Compiles one translated pattern; nullptr with the error code when PCRE2
// refuses it.
pcre2_code* compile_translated(const std::string& pattern, int& error_code) {
    PCRE2_SIZE error_offset = 0;
    pcre2_compile_context* context = pcre2_compile_context_create(nullptr);
    pcre2_set_newline(context, PCRE2_NEWLINE_LF);
    // The translation wraps some items in groups of its own.
    pcre2_set_parens_nest_limit(context, 1000);
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                     PCRE2_UTF | PCRE2_UCP, &error_code, &error_offset, context);
    pcre2_compile_context_free(context);
    return code;
}

// Compiles the alternatives [begin, end) as few patterns as fit PCRE2's size
// limit, halving where one does not. False when a single one does not fit.
bool compile_alternatives(const std::vector<std::string>& alternatives, size_t begin, size_t end,
                          std::vector<std::unique_ptr<CompiledPattern>>& out, int& error_code) {
    std::string joined;
    for (size_t i = begin; i < end; ++i) {
        if (i > begin) joined += '|';
        joined += "(?:";
        joined += alternatives[i];
        joined += ')';
    }
    if (pcre2_code* code = compile_translated(joined, error_code)) {
        out.push_back(std::make_unique<CompiledPattern>(code));
        return true;
    }
    if (error_code != PCRE2_ERROR_PATTERN_TOO_LARGE || end - begin < 2) return false;
    size_t middle = begin + (end - begin) / 2;
    return compile_alternatives(alternatives, begin, middle, out, error_code) &&
           compile_alternatives(alternatives, middle, end, out, error_code);
}

}  // namespace

struct PyRegex::Impl {
    std::string translated;
    // Usually one; several when a long alternation was compiled in parts.
    std::vector<std::unique_ptr<CompiledPattern>> parts;
    bool numbered_groups = false;
    // For a regex made by any_of: the regexes it joins.
    std::vector<PyRegex> members;
};

PyRegex PyRegex::compile(std::string_view pattern, bool ignore_case) {
    auto impl = std::make_shared<Impl>();
    TranslatedRegex translation = translate_python_regex_parts(pattern, ignore_case);
    impl->translated = std::move(translation.pattern);
    impl->numbered_groups = translation.numbered_groups;
    int error_code = 0;
    if (pcre2_code* code = compile_translated(impl->translated, error_code)) {
        impl->parts.push_back(std::make_unique<CompiledPattern>(code));
        return PyRegex(std::move(impl));
    }
    if (error_code == PCRE2_ERROR_PATTERN_TOO_LARGE) {
        std::vector<std::string> alternatives = translate_python_regex_parts(pattern, ignore_case, true).alternatives;
        if (alternatives.size() > 1 &&
            compile_alternatives(alternatives, 0, alternatives.size(), impl->parts, error_code))
            return PyRegex(std::move(impl));
    }
    // Positions in the translated pattern would mean nothing to the user.
    throw Error::bad_input("the pattern cannot be compiled: " + pcre2_message(error_code));
}

bool PyRegex::search(std::string_view text) const {
    if (is_valid_utf8(text)) return search_valid(text);
    return search_valid(repaired_utf8(text));
}

std::optional<PyRegex> PyRegex::any_of(const std::vector<PyRegex>& regexes) {
    auto impl = std::make_shared<Impl>();
    for (const PyRegex& r : regexes) {
        if (r.m_impl->numbered_groups || r.m_impl->parts.size() != 1) return std::nullopt;
        if (!impl->translated.empty()) impl->translated += '|';
        impl->translated += "(?:";
        impl->translated += r.m_impl->translated;
        impl->translated += ')';
    }
    int error_code = 0;
    pcre2_code* code = compile_translated(impl->translated, error_code);
    if (!code) return std::nullopt;
    impl->parts.push_back(std::make_unique<CompiledPattern>(code));
    impl->members = regexes;
    return PyRegex(std::move(impl));
}

bool PyRegex::search_valid(std::string_view text) const {
    bool gave_up = false;
    for (const auto& part : m_impl->parts) {
        Outcome outcome = part->search(text);
        if (outcome == Outcome::Found) return true;
        gave_up = gave_up || outcome == Outcome::GaveUp;
    }
    // A joined search stopped by one member's backtracking may hide another
    // member that is found quickly on its own.
    if (gave_up)
        for (const PyRegex& member : m_impl->members)
            if (member.search_valid(text)) return true;
    return false;
}

const std::string& PyRegex::translated() const { return m_impl->translated; }

std::string translate_python_regex(std::string_view pattern, bool ignore_case) {
    return translate_python_regex_parts(pattern, ignore_case).pattern;
}

}  // namespace tallowmere
