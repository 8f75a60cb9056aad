// PCRE2 behind PyRegex: compiling the translated pattern once, matching with
// limits, one set of match buffers per thread.
#include "base/pyregex.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <string>

#include "base/error.h"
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

    // Found (a match), or not (no match, or a limit reached).
    bool search(const pcre2_code* code, std::string_view valid_utf8) {
        int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(valid_utf8.data()), valid_utf8.size(), 0,
                             PCRE2_NO_UTF_CHECK, m_data, m_context);
        return rc >= 0;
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

}  // namespace

struct PyRegex::Impl {
    std::string translated;
    std::unique_ptr<pcre2_code, CodeDeleter> code;
};

PyRegex PyRegex::compile(std::string_view pattern, bool ignore_case) {
    auto impl = std::make_shared<Impl>();
    impl->translated = translate_python_regex(pattern, ignore_case);
    int error_code = 0;
    PCRE2_SIZE error_offset = 0;
    pcre2_compile_context* context = pcre2_compile_context_create(nullptr);
    pcre2_set_newline(context, PCRE2_NEWLINE_LF);
    pcre2_set_bsr(context, PCRE2_BSR_UNICODE);
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(impl->translated.data()), impl->translated.size(),
                                     PCRE2_UTF | PCRE2_UCP | (ignore_case ? PCRE2_CASELESS : 0u), &error_code,
                                     &error_offset, context);
    pcre2_compile_context_free(context);
    if (!code) {
        throw Error::bad_input(pcre2_message(error_code) + " at position " +
                               std::to_string(code_point_count(impl->translated.substr(0, error_offset))));
    }
    impl->code.reset(code);
    pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);  // where JIT is missing the interpreter runs
    return PyRegex(std::move(impl));
}

bool PyRegex::search(std::string_view text) const {
    if (is_valid_utf8(text)) return thread_matcher().search(m_impl->code.get(), text);
    return thread_matcher().search(m_impl->code.get(), repaired_utf8(text));
}

const std::string& PyRegex::translated() const { return m_impl->translated; }

std::string translate_python_regex(std::string_view pattern, bool ignore_case) {
    return std::string(pattern);
}

}  // namespace tallowmere
