// Python's `re` for str patterns, parsed as its parser (re/_parser.py) parses
// them, with its error messages, and written out for PCRE2.
//
// What the PCRE2 pattern does the way Python's engine does it:
// - Case-insensitive matching compares the simple lower case of each
//   character (the first character of str.lower()), plus re's table of extra
//   equivalences (i and dotless i, sigma and final sigma...). ASCII letters
//   other than i are left to PCRE2's caseless matching, which agrees with
//   Python's for them; every other cased character and every character class
//   becomes an explicit class of the characters Python would take, matched
//   case-sensitively.
// - \w, \W, \d, \D and \b are PCRE2's Unicode (UCP) ones, which for the
//   Unicode version of Python 3.11 are Python's (letters, digits, underscore);
//   \s is Python's str.isspace set; under the ASCII flag all are ASCII.
// - ^, $, \A, \Z, \B and the multi-line forms are written as assertions that
//   mean what Python's do; . never matches a line feed unless DOTALL.
// Backreferences are refused: Python compares them by lower-casing both sides
// and PCRE2 cannot.
#include "base/pyregex_translate.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <utility>

#include "base/error.h"
#include "base/pytext.h"

namespace tallowmere {

namespace {

// One entry of a case table, mapping `from` to `to`. Lookups use lower_bound, so every table
// searched this way must be sorted by `from`. A table may hold several entries with the same
// `from`; the lower-case sources are walked that way in literal_set.
struct CasePair {
    char32_t from;
    char32_t to;
};

#include "base/pycase_data.inc"

// Binary search on a table sorted by `from`. When `cp` has no entry, it is returned unchanged, so
// an absent entry means the character maps to itself.
char32_t lookup_case(const CasePair* begin, const CasePair* end, char32_t cp) {
    const CasePair* it = std::lower_bound(begin, end, cp, [](const CasePair& p, char32_t c) { return p.from < c; });
    // lower_bound lands on the first entry not below `cp`. It is only a hit when that entry's
    // `from` equals `cp`; otherwise it is the next larger key or `end`.
    return it != end && it->from == cp ? it->to : cp;
}

// Cased means either case mapping moves the character. 'A' (lower 'a') and 'a' (upper 'A') are
// cased; '5' maps to itself both ways and is not.
bool is_cased(char32_t cp) { return python_lower(cp) != cp || python_upper(cp) != cp; }

// The lower-case characters re treats as equal to `lower` (besides itself).
std::vector<char32_t> extra_cases(char32_t lower) {
    // A linear scan over the whole extra-equivalence table, giving every `to` recorded for
    // `lower`. The result is empty when `lower` has none, which is the common case.
    std::vector<char32_t> out;
    for (const CasePair& p : PY_EXTRA_CASES)
        if (p.from == lower) out.push_back(p.to);
    return out;
}

// Only 'A'..'Z' move, by 32: 'Q' (0x51) becomes 'q' (0x71). Every other value, including all
// non-ASCII ones, is returned as is.
char32_t ascii_lower(char32_t cp) { return cp >= 'A' && cp <= 'Z' ? cp + 32 : cp; }

// Only the 52 ASCII letters count. Letters of other scripts and digits do not.
bool is_ascii_letter(char32_t cp) { return (cp >= 'A' && cp <= 'Z') || (cp >= 'a' && cp <= 'z'); }

constexpr char32_t MAX_CODE_POINT = 0x10FFFF;

// Every character whose lower or upper case differs from itself, or that is
// such a case of another: outside this set lower(x) == upper(x) == x.
const std::vector<char32_t>& case_candidates() {
    // Built once on first call; C++ guarantees a function-local static is initialised only once
    // even when first reached from several threads. without() and range_has_cased rely on this
    // list being sorted with no duplicates, which the table must therefore be.
    static const std::vector<char32_t> candidates(std::begin(PY_CASE_CANDIDATES), std::end(PY_CASE_CANDIDATES));
    return candidates;
}

// A set of code points as sorted, disjoint, non-adjacent closed ranges.
class CodeSet {
public:
    using Range = std::pair<char32_t, char32_t>;

    // Ranges are appended unsorted and possibly overlapping. m_normal is cleared so the next read
    // merges them; the class invariant holds only after normalize().
    void add(char32_t lo, char32_t hi) {
        m_ranges.emplace_back(lo, hi);
        m_normal = false;
    }
    void add(char32_t cp) { add(cp, cp); }
    // Copies the other set's raw ranges even if that set is not yet normalized. The later sort and
    // merge covers both sets' ranges together.
    void add(const CodeSet& other) {
        m_ranges.insert(m_ranges.end(), other.m_ranges.begin(), other.m_ranges.end());
        m_normal = false;
    }
    // upper_bound finds the first range starting after `cp`, so only the range just before it can
    // hold `cp`. With ranges (5,9) and (20,30): cp 7 checks (5,9) and is found; cp 12 checks
    // (5,9), whose end 9 is below 12; cp 3 has no earlier range.
    bool contains(char32_t cp) const {
        normalize();
        auto it = std::upper_bound(m_ranges.begin(), m_ranges.end(), cp,
                                   [](char32_t c, const Range& r) { return c < r.first; });
        return it != m_ranges.begin() && std::prev(it)->second >= cp;
    }
    // Needs no normalize: merging never turns a non-empty list into an empty one or back.
    bool empty() const { return m_ranges.empty(); }
    // The set without the sorted, distinct points `points`.
    CodeSet without(const std::vector<char32_t>& points) const {
        // `points` must be sorted and distinct. `p` only moves forward across the ranges, so the
        // walk is linear in ranges plus points. Range (10,20) without {12,15} gives (10,11),
        // (13,14) and (16,20). A point equal to `hi` pushes `start` past `hi`, so nothing trails
        // it.
        normalize();
        CodeSet out;
        auto p = points.begin();
        for (auto [lo, hi] : m_ranges) {
            p = std::lower_bound(p, points.end(), lo);
            // Held in uint32_t so that `*p + 1` for a point at the top of the code space cannot
            // wrap to zero.
            uint32_t start = lo;
            for (; p != points.end() && *p <= hi; ++p) {
                if (*p > start) out.add(start, *p - 1);
                start = *p + 1;
            }
            if (start <= hi) out.add(start, hi);
        }
        return out;
    }
    // The gaps before, between and after the ranges, up to MAX_CODE_POINT. {(0,9)} gives
    // {(10,0x10FFFF)}, and an empty set gives the whole code space.
    CodeSet complement() const {
        normalize();
        CodeSet out;
        uint32_t next = 0;
        for (auto [lo, hi] : m_ranges) {
            if (lo > next) out.add(next, lo - 1);
            // After a range ending at MAX_CODE_POINT, `next` is one past it, so no tail range is
            // added below.
            next = hi + 1;
        }
        if (next <= MAX_CODE_POINT) out.add(next, MAX_CODE_POINT);
        return out;
    }
    // Reading the ranges forces a merge, so callers always see sorted, disjoint, non-adjacent
    // ranges.
    const std::vector<Range>& ranges() const {
        normalize();
        return m_ranges;
    }
    // Counts code points, not ranges: {(5,9),(20,20)} has size 6.
    size_t size() const {
        size_t n = 0;
        for (auto [lo, hi] : ranges()) n += hi - lo + 1;
        return n;
    }

private:
    // Sorts by start and merges ranges that overlap or touch, since `first <= back.second + 1`
    // also joins adjacent ones. (1,3), (4,6) and (5,8) become (1,8). Because const reads rewrite
    // `m_ranges`, even const calls on one CodeSet from several threads need outside locking.
    void normalize() const {
        if (m_normal) return;
        std::sort(m_ranges.begin(), m_ranges.end());
        std::vector<Range> merged;
        for (const Range& r : m_ranges) {
            if (!merged.empty() && r.first <= merged.back().second + 1)
                merged.back().second = std::max(merged.back().second, r.second);
            else
                merged.push_back(r);
        }
        m_ranges = std::move(merged);
        m_normal = true;
    }
    // Mutable so that const readers can normalize lazily.
    mutable std::vector<Range> m_ranges;
    // True when m_ranges already meets the invariant; an empty set starts out normal.
    mutable bool m_normal = true;
};

// re's flag bits.
constexpr int FLAG_TEMPLATE = 1;
// The values match Python's re flag bits, so flag arithmetic here mirrors re's.
constexpr int FLAG_IGNORECASE = 2;
constexpr int FLAG_LOCALE = 4;
constexpr int FLAG_MULTILINE = 8;
constexpr int FLAG_DOTALL = 16;
constexpr int FLAG_UNICODE = 32;
constexpr int FLAG_VERBOSE = 64;
constexpr int FLAG_ASCII = 256;
// At most one of these is on at a time. combine_flags clears the others when a group adds one, and
// parse_flags refuses two different ones in one group.
constexpr int TYPE_FLAGS = FLAG_ASCII | FLAG_LOCALE | FLAG_UNICODE;
// The only flag that may be set just by a leading global group. parse_flags refuses to turn it on
// or off in a scoped group.
constexpr int GLOBAL_FLAGS = FLAG_TEMPLATE;  // DEBUG has no inline letter

// Any other character gives 0, which callers read as "not a flag letter". 'L' still maps to a flag
// so that parse_flags can refuse it with Python's message.
int flag_of(char32_t c) {
    switch (c) {
    case 'i': return FLAG_IGNORECASE;
    case 'L': return FLAG_LOCALE;
    case 'm': return FLAG_MULTILINE;
    case 's': return FLAG_DOTALL;
    case 'x': return FLAG_VERBOSE;
    case 'a': return FLAG_ASCII;
    case 't': return FLAG_TEMPLATE;
    case 'u': return FLAG_UNICODE;
    default: return 0;
    }
}

// Stands for "no upper bound" in Repeat nodes: *, + and "{n,}" store it as `max`. The emitter
// tests for it to write * or + instead of a count. Explicit counts equal to or above it are
// refused.
constexpr uint64_t MAXREPEAT = 4294967295u;
// open_group throws once the group count, including group 0, goes above this.
constexpr uint64_t MAXGROUPS = 1073741823u;
// PCRE2's largest repeat count.
constexpr uint64_t PCRE2_MAX_REPEAT = 65535;
// Nesting of groups the parser follows; Python's own parser stops at its
// recursion limit a little deeper, and PCRE2's compiler at 250 by default.
constexpr int MAX_NESTING = 200;

// Which Node fields are meaningful depends on the op; the field comments in Node name the ops that
// use each one.
enum class Op { Literal, NotLiteral, Any, In, At, Branch, Subpattern, Repeat, Assert, Atomic, GroupRef, GroupRefExists };
enum class AtCode { Beginning, BeginningString, End, EndString, Boundary, NonBoundary };
// The order is relied on: set_node indexes its escape table by this enum's value, which runs
// Digit, NotDigit, Space, NotSpace, Word, NotWord.
enum class Category { Digit, NotDigit, Space, NotSpace, Word, NotWord };
// Negate is only ever the first item of a set. parse_set inserts it there, and parse_sub checks
// set[0] for it.
enum class SetOp { Negate, Literal, Range, Category };
enum class RepeatKind { Greedy, Lazy, Possessive };

// Literal items keep lo == hi, Range items have lo <= hi, and Category items use only `category`.
struct SetItem {
    SetOp op = SetOp::Literal;
    char32_t lo = 0;
    char32_t hi = 0;
    Category category = Category::Digit;
    // `category` takes part only for Category items, so two literals compare by code point alone.
    // unique() uses this to drop repeated members the way Python dedupes set items.
    bool operator==(const SetItem& o) const {
        return op == o.op && lo == o.lo && hi == o.hi && (op != SetOp::Category || category == o.category);
    }
};

struct Node;
using Seq = std::vector<Node>;

// One parse item, tagged by `op`; only the fields that op uses carry meaning.
struct Node {
    Op op = Op::Literal;
    char32_t cp = 0;              // Literal, NotLiteral
    std::vector<SetItem> set;     // In
    AtCode at = AtCode::Beginning;
    // For Branch, two or more alternatives. For GroupRefExists, branches[0] is the yes arm and
    // branches[1] the no arm when has_no is set.
    std::vector<Seq> branches;    // Branch; GroupRefExists: yes (and no)
    bool has_no = false;          // GroupRefExists
    // 0 for Subpattern means a non-capturing group; parse() inlines such groups when they carry no
    // flags.
    uint64_t group = 0;           // Subpattern (0: none), GroupRef, GroupRefExists
    // The flags a scoped group turns on and off, merged into the outer flags by combine_flags when
    // emitting.
    int add_flags = 0;            // Subpattern
    int del_flags = 0;
    // Repeat bounds; `max == MAXREPEAT` means unbounded.
    uint64_t min = 0;             // Repeat
    uint64_t max = 0;
    RepeatKind kind = RepeatKind::Greedy;
    bool behind = false;          // Assert
    bool negative = false;
    Seq body;                     // Subpattern, Repeat, Assert, Atomic

    // Python compares parse items as tuples; those holding a sub-pattern
    // compare by identity, so two of them are never equal.
    bool same_as(const Node& o) const {
        if (op != o.op) return false;
        switch (op) {
        case Op::Literal:
        case Op::NotLiteral: return cp == o.cp;
        case Op::Any: return true;
        case Op::At: return at == o.at;
        case Op::In: return set == o.set;
        case Op::GroupRef: return group == o.group;
        default: return false;
        }
    }
};

// Every other field keeps its default, so callers set only the fields their op uses.
Node make_node(Op op) {
    Node n;
    n.op = op;
    return n;
}

Node literal(char32_t cp) {
    Node n = make_node(Op::Literal);
    n.cp = cp;
    return n;
}

// A lone \d, \w or \s outside brackets becomes a one-item set. That lets parse_sub merge it with
// other sets in an alternation, and set_node can write it back as the bare escape.
Node category_node(Category c) {
    Node n = make_node(Op::In);
    SetItem item;
    item.op = SetOp::Category;
    item.category = c;
    n.set.push_back(item);
    return n;
}

// re.error: a message and where it happened.
struct ReError {
    // Python's message text, without the position suffix that describe() adds.
    std::string message;
    // Code-point index into the pattern. It is nullopt for errors Python reports without a
    // position, such as a too large repetition number or a look-behind that is not fixed width.
    std::optional<size_t> position;
};

// Lower-case hex digits with no prefix: 0x1F600 becomes "1f600". Sixteen bytes hold any 32-bit
// value's eight digits plus the terminator.
std::string hex_lower(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%x", v);
    return buf;
}

std::string to_utf8(const std::u32string& s) { return u32_to_utf8(s); }

// Python's tokenizer: a token is one character or a backslash and the
// character after it; `next` is read ahead.
class Tokenizer {
public:
    // Reads the first token at once, so a pattern made of only a trailing backslash throws while
    // the tokenizer is being built.
    explicit Tokenizer(std::u32string text) : m_text(std::move(text)) { advance(); }

    const std::u32string& text() const { return m_text; }
    bool at_end() const { return !m_has_next; }
    const std::u32string& next() const { return m_next; }
    // An escape token has two characters and never equals a single character, so an escaped "\|"
    // is not taken for the alternation bar.
    bool next_is(char32_t c) const { return m_has_next && m_next.size() == 1 && m_next[0] == c; }
    bool next_in(std::u32string_view chars) const {
        return m_has_next && m_next.size() == 1 && chars.find(m_next[0]) != std::u32string_view::npos;
    }

    // Consumes the next token only when it is exactly `c`; otherwise the tokenizer is left
    // untouched.
    bool match(char32_t c) {
        if (next_is(c)) {
            advance();
            return true;
        }
        return false;
    }
    // The next token, or nullopt at the end.
    std::optional<std::u32string> get() {
        if (!m_has_next) return std::nullopt;
        std::u32string token = m_next;
        advance();
        return token;
    }
    // Takes at most `n` single-character tokens from `chars`, stopping at the first other token.
    // On "129" with OCTDIGITS and n = 2 it returns "12" and leaves "9".
    std::u32string getwhile(size_t n, std::u32string_view chars) {
        std::u32string result;
        for (size_t i = 0; i < n; ++i) {
            if (!next_in(chars)) break;
            result += m_next;
            advance();
        }
        return result;
    }
    // Collects tokens up to `terminator`, keeping escapes with their backslash. At the end of
    // input it reports "missing <name>" when nothing was read, otherwise an unterminated name
    // positioned back at the name's start. A terminator right away reports the missing name at the
    // terminator itself (offset 1).
    std::u32string getuntil(char32_t terminator, const std::string& name) {
        std::u32string result;
        for (;;) {
            std::optional<std::u32string> c = get();
            if (!c) {
                if (result.empty()) throw error("missing " + name);
                throw error("missing " + std::string(1, static_cast<char>(terminator)) + ", unterminated name",
                            result.size());
            }
            if (c->size() == 1 && (*c)[0] == terminator) {
                if (result.empty()) throw error("missing " + name, 1);
                break;
            }
            result += *c;
        }
        return result;
    }
    // Start of the next token, or the end of the text when none is left. Just after construction
    // on "ab", m_index is 1 and m_next is "a", so tell() is 0.
    size_t tell() const { return m_index - (m_has_next ? m_next.size() : 0); }
    // `index` must be the start of a token: advance() re-reads from there, and a position inside
    // an escape would split it.
    void seek(size_t index) {
        m_index = index;
        advance();
    }
    // The position counts back `offset` characters from the next token. After "a{2,1}" has been
    // read, tell() is 6, and an offset of 5 points at the '{' at 1.
    ReError error(const std::string& message, size_t offset = 0) const { return ReError{message, tell() - offset}; }

private:
    // A backslash and the character after it form one token. A backslash at the very end has no
    // partner and is reported at its own position, as Python does.
    void advance() {
        size_t index = m_index;
        if (index >= m_text.size()) {
            m_has_next = false;
            m_next.clear();
            return;
        }
        std::u32string c(1, m_text[index]);
        if (c[0] == '\\') {
            ++index;
            if (index >= m_text.size()) throw ReError{"bad escape (end of pattern)", m_text.size() - 1};
            c += m_text[index];
        }
        m_index = index + 1;
        m_next = std::move(c);
        m_has_next = true;
    }

    std::u32string m_text;
    // One past the last character of the token held in m_next.
    size_t m_index = 0;
    std::u32string m_next;
    bool m_has_next = false;
};

constexpr std::u32string_view DIGITS = U"0123456789";
constexpr std::u32string_view OCTDIGITS = U"01234567";
constexpr std::u32string_view HEXDIGITS = U"0123456789abcdefABCDEF";
// The characters skipped between tokens in verbose mode. An escaped blank is a two-character token
// and stays a literal.
constexpr std::u32string_view WHITESPACE = U" \t\n\r\v\f";
// Characters that are not plain literals. ')' and '|' never reach the literal test, because
// parse() stops before reading them.
constexpr std::u32string_view SPECIAL_CHARS = U".\\[{()*+?^$|";
constexpr std::u32string_view REPEAT_CHARS = U"*+?{";

// Hex digits are lowered with `| 0x20` before subtracting 'a', so "fF" reads as 255. The value
// saturates at 2^40, so long digit strings neither overflow nor fall back under the MAXREPEAT,
// MAXGROUPS and MAX_CODE_POINT checks.
uint64_t parse_number(const std::u32string& digits, int base) {
    uint64_t v = 0;
    for (char32_t c : digits) {
        int d = c <= '9' ? int(c - '0') : (c | 0x20) - 'a' + 10;
        v = v * uint64_t(base) + uint64_t(d);
        // Before this step v is at most 2^40, so v * 16 + 15 still fits in 64 bits.
        if (v > (uint64_t(1) << 40)) v = uint64_t(1) << 40;  // beyond every limit checked
    }
    return v;
}

// A decimal number that may be longer than any limit: saturated.
uint64_t parse_decimal(const std::u32string& digits) { return parse_number(digits, 10); }

// State shared by every Parser call on one pattern: the flags, group numbering and names, and the
// facts that are checked after parsing or used when emitting.
struct GroupState {
    // Starts as the caller's IGNORECASE. Global flag groups OR more flags in as they are read.
    int flags = 0;
    // Names in order of definition, searched linearly.
    std::vector<std::pair<std::u32string, uint64_t>> names;
    // Indexed by group number, so its size is the group count including group 0. An entry stays
    // false while that group's parentheses are still open.
    std::vector<bool> closed{true};  // group 0
    // The group count when the outermost look-behind was entered, and nullopt outside
    // look-behinds. References inside one must point below it.
    std::optional<uint64_t> lookbehind_groups;
    // Numeric conditional references, with the position of their first use. They are checked only
    // after the whole pattern is read, because the group may be defined later.
    std::vector<std::pair<uint64_t, size_t>> groupref_positions;
    // Set by any (?(...)...) group. It makes the emitter keep capturing groups, so that PCRE2's
    // group numbers match the ones the conditions refer to.
    bool has_conditionals = false;

    uint64_t groups() const { return closed.size(); }
    // The slot is pushed before the limit check, so the new group's number is the old count. A
    // duplicate name is refused with both group numbers, as Python reports it.
    uint64_t open_group(const std::optional<std::u32string>& name, Tokenizer& source) {
        uint64_t gid = groups();
        closed.push_back(false);
        if (groups() > MAXGROUPS) throw source.error("too many groups", name ? name->size() + 1 : 0);
        if (name) {
            for (const auto& [n, id] : names) {
                if (n == *name) {
                    throw source.error("redefinition of group name " + repr_string(to_utf8(*name)) + " as group " +
                                           std::to_string(gid) + "; was group " + std::to_string(id),
                                       name->size() + 1);
                }
            }
            names.emplace_back(*name, gid);
        }
        return gid;
    }
    std::optional<uint64_t> group_named(const std::u32string& name) const {
        for (const auto& [n, id] : names)
            if (n == name) return id;
        return std::nullopt;
    }
    // A group can be referred to only once it exists and its closing parenthesis has been read.
    bool check_group(uint64_t gid) const { return gid < groups() && closed[gid]; }
    // Does nothing outside look-behinds. Inside one, with lookbehind_groups = 3, groups 1 and 2
    // may be referred to, while group 3 and later were opened within the look-behind and are
    // refused.
    void check_lookbehind_group(uint64_t gid, Tokenizer& source) const {
        if (!lookbehind_groups) return;
        if (!check_group(gid)) throw source.error("cannot refer to an open group");
        if (gid >= *lookbehind_groups) throw source.error("cannot refer to group defined in the same lookbehind subpattern");
    }
};

// Recursive-descent parser over the shared tokenizer and GroupState; it yields Node sequences that
// the emitter writes out.
class Parser {
public:
    Parser(Tokenizer& source, GroupState& state) : m_source(source), m_state(state) {}

    // Parses alternatives up to a ')' or the end. `nested` rises by one per parse_sub and one per
    // parse, so the limit of 2 * MAX_NESTING allows MAX_NESTING nested groups.
    Seq parse_sub(bool verbose, int nested) {
        // Each group is two levels of this recursion.
        if (nested > 2 * MAX_NESTING) throw m_source.error("too many nested parentheses (more than 200)");
        std::vector<Seq> items;
        for (;;) {
            // Only the first item of the whole pattern may be a global flag group, so `first` is
            // true just for the first alternative at depth 0.
            items.push_back(parse(verbose, nested + 1, nested == 0 && items.empty()));
            if (!m_source.match('|')) break;
            // At top level, a global (?x) found in one alternative turns verbose mode on for the
            // alternatives after it.
            if (nested == 0) verbose = (m_state.flags & FLAG_VERBOSE) != 0;
        }
        if (items.size() == 1) return std::move(items[0]);

        Seq subpattern;
        // A prefix common to every alternative moves out of the branch.
        for (;;) {
            bool common = true;
            for (const Seq& item : items) {
                // An empty alternative ends the factoring, so "a|" keeps its branch.
                if (item.empty() || !item[0].same_as(items[0][0])) {
                    common = false;
                    break;
                }
            }
            if (!common) break;
            subpattern.push_back(items[0][0]);
            for (Seq& item : items) item.erase(item.begin());
        }
        // Alternatives of single characters or sets become one set.
        std::vector<SetItem> set;
        bool all_sets = true;
        for (const Seq& item : items) {
            if (item.size() != 1) {
                all_sets = false;
                break;
            }
            const Node& n = item[0];
            if (n.op == Op::Literal) {
                SetItem s;
                s.op = SetOp::Literal;
                s.lo = s.hi = n.cp;
                set.push_back(s);
            } else if (n.op == Op::In && n.set[0].op != SetOp::Negate) {
                set.insert(set.end(), n.set.begin(), n.set.end());
            } else {
                all_sets = false;
                break;
            }
        }
        if (all_sets) {
            Node in = make_node(Op::In);
            in.set = unique(set);
            subpattern.push_back(std::move(in));
            return subpattern;
        }
        Node branch = make_node(Op::Branch);
        branch.branches = std::move(items);
        subpattern.push_back(std::move(branch));
        return subpattern;
    }

private:
    // Keeps the first of equal items in their original order; the scan is quadratic, but sets are
    // short.
    static std::vector<SetItem> unique(const std::vector<SetItem>& items) {
        std::vector<SetItem> out;
        for (const SetItem& item : items)
            if (std::find(out.begin(), out.end(), item) == out.end()) out.push_back(item);
        return out;
    }

    static bool is_single(const std::u32string& token, char32_t c) { return token.size() == 1 && token[0] == c; }

    // One alternative: tokens up to '|', ')' or the end, turned into nodes. Repeats attach to the
    // last node pushed.
    Seq parse(bool verbose, int nested, bool first) {
        Seq subpattern;
        Tokenizer& source = m_source;
        for (;;) {
            if (source.at_end()) break;
            if (source.next_in(U"|)")) break;
            // Never empty: at_end() was checked above.
            std::u32string this_token = source.get().value_or(std::u32string());

            // In verbose mode, blanks are skipped and '#' drops everything up to a line feed or
            // the end of the pattern.
            if (verbose) {
                if (this_token.size() == 1 && WHITESPACE.find(this_token[0]) != std::u32string_view::npos) continue;
                if (is_single(this_token, '#')) {
                    for (;;) {
                        std::optional<std::u32string> t = source.get();
                        if (!t || is_single(*t, '\n')) break;
                    }
                    continue;
                }
            }

            if (this_token[0] == '\\') {
                subpattern.push_back(escape(this_token));
            } else if (SPECIAL_CHARS.find(this_token[0]) == std::u32string_view::npos) {
                subpattern.push_back(literal(this_token[0]));
            } else if (this_token[0] == '[') {
                subpattern.push_back(parse_set());
            } else if (REPEAT_CHARS.find(this_token[0]) != std::u32string_view::npos) {
                // When '{' turned out to be a literal, parse_repeat has already pushed it, so the
                // loop just goes on.
                if (!parse_repeat(this_token[0], subpattern)) continue;
            } else if (this_token[0] == '.') {
                subpattern.push_back(make_node(Op::Any));
            } else if (this_token[0] == '(') {
                // A global flag group may have just turned VERBOSE on, so the mode is re-read from
                // the shared flags.
                if (parse_group(subpattern, verbose, nested, first)) verbose = (m_state.flags & FLAG_VERBOSE) != 0;
            } else if (this_token[0] == '^') {
                Node n = make_node(Op::At);
                n.at = AtCode::Beginning;
                subpattern.push_back(n);
            } else if (this_token[0] == '$') {
                Node n = make_node(Op::At);
                n.at = AtCode::End;
                subpattern.push_back(n);
            }
        }
        // Non-capturing groups without flags are unpacked into the sequence.
        Seq out;
        for (Node& n : subpattern) {
            // Runs after repeats were attached, so "(?:ab)*" stays one Repeat while "(?:ab)c"
            // flattens to a, b, c. The flat form lets parse_sub factor prefixes across such
            // groups.
            if (n.op == Op::Subpattern && n.group == 0 && n.add_flags == 0 && n.del_flags == 0) {
                for (Node& inner : n.body) out.push_back(std::move(inner));
            } else {
                out.push_back(std::move(n));
            }
        }
        return out;
    }

    // `here` is the position of the '['. A ']' met while the set is still empty is a member, so
    // "[]a]" and "[^]a]" both hold ']' and 'a'.
    Node parse_set() {
        Tokenizer& source = m_source;
        size_t here = source.tell() - 1;
        std::vector<SetItem> set;
        bool negate = source.match('^');
        for (;;) {
            std::optional<std::u32string> this_token = source.get();
            if (!this_token) throw source.error("unterminated character set", source.tell() - here);
            if (is_single(*this_token, ']') && !set.empty()) break;
            SetItem code1;
            if ((*this_token)[0] == '\\') {
                code1 = class_escape(*this_token);
            } else {
                code1.op = SetOp::Literal;
                code1.lo = code1.hi = (*this_token)[0];
            }
            // "a-]" ends the set with 'a' and '-' as members. Otherwise both ends must be single
            // characters: "[\d-z]" and "[z-a]" are refused, with the position moved back over the
            // whole range text.
            if (source.match('-')) {
                std::optional<std::u32string> that = source.get();
                if (!that) throw source.error("unterminated character set", source.tell() - here);
                if (is_single(*that, ']')) {
                    set.push_back(code1);
                    SetItem dash;
                    dash.op = SetOp::Literal;
                    dash.lo = dash.hi = '-';
                    set.push_back(dash);
                    break;
                }
                SetItem code2;
                if ((*that)[0] == '\\') {
                    code2 = class_escape(*that);
                } else {
                    code2.op = SetOp::Literal;
                    code2.lo = code2.hi = (*that)[0];
                }
                const std::string range_text = to_utf8(*this_token) + "-" + to_utf8(*that);
                const size_t range_length = this_token->size() + 1 + that->size();
                if (code1.op != SetOp::Literal || code2.op != SetOp::Literal)
                    throw source.error("bad character range " + range_text, range_length);
                if (code2.lo < code1.lo) throw source.error("bad character range " + range_text, range_length);
                SetItem range;
                range.op = SetOp::Range;
                range.lo = code1.lo;
                range.hi = code2.lo;
                set.push_back(range);
            } else {
                set.push_back(code1);
            }
        }
        // After duplicates are dropped, a set of one literal becomes a plain node: "[a]" is
        // Literal a and "[^a]" is NotLiteral a, as in Python.
        set = unique(set);
        if (set.size() == 1 && set[0].op == SetOp::Literal) {
            Node n = make_node(negate ? Op::NotLiteral : Op::Literal);
            n.cp = set[0].lo;
            return n;
        }
        if (negate) {
            SetItem neg;
            neg.op = SetOp::Negate;
            set.insert(set.begin(), neg);
        }
        Node n = make_node(Op::In);
        n.set = std::move(set);
        return n;
    }

    // Returns false when the token stood for itself (a literal "{").
    bool parse_repeat(char32_t this_char, Seq& subpattern) {
        Tokenizer& source = m_source;
        size_t here = source.tell();
        uint64_t min = 0, max = MAXREPEAT;
        if (this_char == '?') {
            min = 0;
            max = 1;
        } else if (this_char == '*') {
            min = 0;
            max = MAXREPEAT;
        } else if (this_char == '+') {
            min = 1;
            max = MAXREPEAT;
        } else {
            if (source.next_is('}')) {
                subpattern.push_back(literal('{'));
                return false;
            }
            std::u32string lo, hi;
            while (source.next_in(DIGITS)) lo += *source.get();
            if (source.match(',')) {
                while (source.next_in(DIGITS)) hi += *source.get();
            } else {
                hi = lo;
            }
            if (!source.match('}')) {
                subpattern.push_back(literal('{'));
                source.seek(here);
                return false;
            }
            if (!lo.empty()) {
                min = parse_decimal(lo);
                // Python gives no position for this error, so none is given here either.
                if (min >= MAXREPEAT) throw ReError{"the repetition number is too large", std::nullopt};
            }
            if (!hi.empty()) {
                max = parse_decimal(hi);
                if (max >= MAXREPEAT) throw ReError{"the repetition number is too large", std::nullopt};
                if (max < min) throw source.error("min repeat greater than max repeat", source.tell() - here);
            }
            // Python would accept these counts; they are refused because PCRE2 cannot repeat more
            // than 65535 times. An unbounded max passes.
            if (min > PCRE2_MAX_REPEAT || (max != MAXREPEAT && max > PCRE2_MAX_REPEAT)) {
                throw source.error("the repetition number is too large (the most is 65535)", source.tell() - here);
            }
        }
        // Error positions for nothing to repeat and multiple repeat point at the repeat character
        // itself.
        const size_t this_length = 1;
        // "^*" and "*" alone have nothing to repeat, and "a**" or "a{2}{3}" repeat a repeat. A
        // trailing '?' or '+' is read as lazy or possessive before this check can see it.
        if (subpattern.empty() || subpattern.back().op == Op::At)
            throw source.error("nothing to repeat", source.tell() - here + this_length);
        if (subpattern.back().op == Op::Repeat)
            throw source.error("multiple repeat", source.tell() - here + this_length);
        Node item = std::move(subpattern.back());
        subpattern.pop_back();
        Node repeat = make_node(Op::Repeat);
        repeat.min = min;
        repeat.max = max;
        // A flagless non-capturing group gives its items straight to the repeat body, so "(?:ab)*"
        // repeats a, b.
        if (item.op == Op::Subpattern && item.group == 0 && item.add_flags == 0 && item.del_flags == 0) {
            repeat.body = std::move(item.body);
        } else {
            repeat.body.push_back(std::move(item));
        }
        if (source.match('?'))
            repeat.kind = RepeatKind::Lazy;
        else if (source.match('+'))
            repeat.kind = RepeatKind::Possessive;
        subpattern.push_back(std::move(repeat));
        return true;
    }

    // The name must be a Python identifier. `offset` counts the characters after the name, so the
    // position lands at its first character.
    void check_group_name(const std::u32string& name, size_t offset) {
        if (!is_python_identifier(name))
            throw m_source.error("bad character in group name " + repr_string(to_utf8(name)), name.size() + offset);
    }

    // Returns true after global flags, which may have turned VERBOSE on.
    bool parse_group(Seq& subpattern, bool verbose, int nested, bool first) {
        Tokenizer& source = m_source;
        size_t start = source.tell() - 1;
        bool capture = true;
        bool atomic = false;
        std::optional<std::u32string> name;
        int add_flags = 0, del_flags = 0;
        if (source.match('?')) {
            std::optional<std::u32string> c = source.get();
            if (!c) throw source.error("unexpected end of pattern");
            const std::u32string ch = *c;
            if (is_single(ch, 'P')) {
                if (source.match('<')) {
                    name = source.getuntil('>', "group name");
                    check_group_name(*name, 1);
                } else if (source.match('=')) {
                    std::u32string ref = source.getuntil(')', "group name");
                    check_group_name(ref, 1);
                    std::optional<uint64_t> gid = m_state.group_named(ref);
                    if (!gid) throw source.error("unknown group name " + repr_string(to_utf8(ref)), ref.size() + 1);
                    if (!m_state.check_group(*gid)) throw source.error("cannot refer to an open group", ref.size() + 1);
                    m_state.check_lookbehind_group(*gid, source);
                    // Python's checks all run first, so their messages win. The offset steps back
                    // over "(?P=", the name and ")": in "(?P<a>x)(?P=a)" the error is at 8, the
                    // second '('.
                    throw source.error("backreferences are not supported", ref.size() + 5);
                } else {
                    std::optional<std::u32string> next = source.get();
                    if (!next) throw source.error("unexpected end of pattern");
                    throw source.error("unknown extension ?P" + to_utf8(*next), next->size() + 2);
                }
            } else if (is_single(ch, ':')) {
                capture = false;
            } else if (is_single(ch, '#')) {
                for (;;) {
                    if (source.at_end())
                        throw source.error("missing ), unterminated comment", source.tell() - start);
                    if (is_single(*source.get(), ')')) break;
                }
                return false;
            } else if (ch.size() == 1 && (ch[0] == '=' || ch[0] == '!' || ch[0] == '<')) {
                bool behind = false;
                char32_t kind = ch[0];
                bool set_lookbehind = false;
                // Only the outermost look-behind records the group count; nested ones keep that
                // mark, and it is cleared only where it was set.
                if (kind == '<') {
                    std::optional<std::u32string> k = source.get();
                    if (!k) throw source.error("unexpected end of pattern");
                    if (!(is_single(*k, '=') || is_single(*k, '!')))
                        throw source.error("unknown extension ?<" + to_utf8(*k), k->size() + 2);
                    kind = (*k)[0];
                    behind = true;
                    if (!m_state.lookbehind_groups) {
                        m_state.lookbehind_groups = m_state.groups();
                        set_lookbehind = true;
                    }
                }
                Seq p = parse_sub(verbose, nested + 1);
                if (behind && set_lookbehind) m_state.lookbehind_groups.reset();
                if (!source.match(')')) throw source.error("missing ), unterminated subpattern", source.tell() - start);
                Node n = make_node(Op::Assert);
                n.behind = behind;
                n.negative = kind == '!';
                n.body = std::move(p);
                subpattern.push_back(std::move(n));
                return false;
            } else if (is_single(ch, '(')) {
                // The condition is a group name, or else anything Python's int() reads as a
                // number.
                std::u32string condname = source.getuntil(')', "group name");
                uint64_t condgroup = 0;
                if (is_python_identifier(condname)) {
                    check_group_name(condname, 1);
                    std::optional<uint64_t> gid = m_state.group_named(condname);
                    if (!gid)
                        throw source.error("unknown group name " + repr_string(to_utf8(condname)), condname.size() + 1);
                    condgroup = *gid;
                } else {
                    // int(condname): Python also takes blanks, a sign, underscores
                    // and digits of other scripts here.
                    std::optional<int64_t> number = python_int(u32_to_utf8(condname));
                    if (!number || *number < 0)
                        throw source.error("bad character in group name " + repr_string(to_utf8(condname)),
                                           condname.size() + 1);
                    if (*number == 0) throw source.error("bad group number", condname.size() + 1);
                    condgroup = static_cast<uint64_t>(*number);
                    if (condgroup >= MAXGROUPS)
                        throw source.error("invalid group reference " + std::to_string(condgroup), condname.size() + 1);
                    bool seen = false;
                    for (const auto& [g, pos] : m_state.groupref_positions) seen = seen || g == condgroup;
                    // Only the first use of a number is kept. Its position is the start of the
                    // number, as the error after parsing reports it.
                    if (!seen) m_state.groupref_positions.emplace_back(condgroup, source.tell() - condname.size() - 1);
                }
                m_state.check_lookbehind_group(condgroup, source);
                // The arms are parsed with parse, not parse_sub, so a '|' separates the yes arm
                // from the no arm rather than making alternatives. A third arm is refused.
                Seq yes = parse(verbose, nested + 1, false);
                Node n = make_node(Op::GroupRefExists);
                n.group = condgroup;
                n.branches.push_back(std::move(yes));
                if (source.match('|')) {
                    n.branches.push_back(parse(verbose, nested + 1, false));
                    n.has_no = true;
                    if (source.next_is('|')) throw source.error("conditional backref with more than two branches");
                }
                if (!source.match(')')) throw source.error("missing ), unterminated subpattern", source.tell() - start);
                m_state.has_conditionals = true;
                subpattern.push_back(std::move(n));
                return false;
            } else if (is_single(ch, '>')) {
                capture = false;
                atomic = true;
            } else if (ch.size() == 1 && (flag_of(ch[0]) != 0 || ch[0] == '-')) {
                std::optional<std::pair<int, int>> flags = parse_flags(ch[0]);
                if (!flags) {
                    // Global flags only count at the very start: "(?i)abc" is accepted, while
                    // "a(?i)" and "(?:(?i))" are refused. parse_flags has already merged the flags
                    // into the state.
                    if (!first || !subpattern.empty())
                        throw source.error("global flags not at the start of the expression", source.tell() - start);
                    if (m_state.flags & FLAG_TEMPLATE)
                        throw source.error("the TEMPLATE flag is not supported", source.tell() - start);
                    return true;
                }
                add_flags = flags->first;
                del_flags = flags->second;
                capture = false;
            } else {
                throw source.error("unknown extension ?" + to_utf8(ch), ch.size() + 1);
            }
        }
        uint64_t group = 0;
        // The group gets its number before its body is parsed, so groups nested inside are
        // numbered after it, as in Python. It is marked closed only once its ')' is read.
        if (capture) group = m_state.open_group(name, source);
        // A scoped +x or -x changes verbose mode for this group's body only.
        bool sub_verbose = (verbose || (add_flags & FLAG_VERBOSE)) && !(del_flags & FLAG_VERBOSE);
        Seq p = parse_sub(sub_verbose, nested + 1);
        if (!source.match(')')) throw source.error("missing ), unterminated subpattern", source.tell() - start);
        if (group) m_state.closed[group] = true;
        if (atomic) {
            Node n = make_node(Op::Atomic);
            n.body = std::move(p);
            subpattern.push_back(std::move(n));
        } else {
            Node n = make_node(Op::Subpattern);
            n.group = group;
            n.add_flags = add_flags;
            n.del_flags = del_flags;
            n.body = std::move(p);
            subpattern.push_back(std::move(n));
        }
        return false;
    }

    // Inline flags after "(?" and the first letter; nullopt for global flags.
    std::optional<std::pair<int, int>> parse_flags(char32_t ch) {
        Tokenizer& source = m_source;
        int add = 0, del = 0;
        std::optional<std::u32string> c;
        auto is_alpha = [](const std::u32string& t) {
            return t.size() == 1 && is_python_alpha(t[0]);
        };
        if (ch != '-') {
            for (;;) {
                int flag = flag_of(ch);
                if (ch == 'L') throw source.error("bad inline flags: cannot use 'L' flag with a str pattern");
                add |= flag;
                // Checking after the OR: with "(?au" the combined type bits no longer equal the
                // single flag just added, so the pair is refused.
                if ((flag & TYPE_FLAGS) && (add & TYPE_FLAGS) != flag)
                    throw source.error("bad inline flags: flags 'a', 'u' and 'L' are incompatible");
                c = source.get();
                if (!c) throw source.error("missing -, : or )");
                if (c->size() == 1 && std::u32string_view(U")-:").find((*c)[0]) != std::u32string_view::npos) break;
                if (c->size() != 1 || flag_of((*c)[0]) == 0)
                    throw source.error(is_alpha(*c) ? "unknown flag" : "missing -, : or )", c->size());
                ch = (*c)[0];
            }
            // Leaves `ch` on the terminator that ended the letters: ')', '-' or ':'.
            ch = (*c)[0];
        }
        // A global group's flags apply to the whole pattern, including the parts already parsed,
        // as in Python.
        if (ch == ')') {
            m_state.flags |= add;
            return std::nullopt;
        }
        if (add & GLOBAL_FLAGS) throw source.error("bad inline flags: cannot turn on global flag", 1);
        if (ch == '-') {
            c = source.get();
            if (!c) throw source.error("missing flag");
            if (c->size() != 1 || flag_of((*c)[0]) == 0)
                throw source.error(is_alpha(*c) ? "unknown flag" : "missing flag", c->size());
            for (;;) {
                int flag = flag_of((*c)[0]);
                if (flag & TYPE_FLAGS) throw source.error("bad inline flags: cannot turn off flags 'a', 'u' and 'L'");
                del |= flag;
                c = source.get();
                if (!c) throw source.error("missing :");
                if (is_single(*c, ':')) break;
                if (c->size() != 1 || flag_of((*c)[0]) == 0)
                    throw source.error(is_alpha(*c) ? "unknown flag" : "missing :", c->size());
            }
        }
        if (del & GLOBAL_FLAGS) throw source.error("bad inline flags: cannot turn off global flag", 1);
        // "(?i-i:x)" is refused.
        if (add & del) throw source.error("bad inline flags: flag turned on and off", 1);
        return std::make_pair(add, del);
    }

    // \x, \u, \U, \N{...} and octal escapes common to both places; nullopt
    // when `escape` is none of them.
    std::optional<char32_t> code_escape(std::u32string& escape, bool in_class) {
        Tokenizer& source = m_source;
        char32_t c = escape[1];
        if (c == 'x' || c == 'u' || c == 'U') {
            size_t digits = c == 'x' ? 2 : c == 'u' ? 4 : 8;
            escape += source.getwhile(digits, HEXDIGITS);
            if (escape.size() != digits + 2)
                throw source.error("incomplete escape " + to_utf8(escape), escape.size());
            uint64_t value = parse_number(escape.substr(2), 16);
            if (value > MAX_CODE_POINT) throw source.error("bad escape " + to_utf8(escape), escape.size());
            return static_cast<char32_t>(value);
        }
        if (c == 'N') {
            if (!source.match('{')) throw source.error("missing {");
            std::u32string name = source.getuntil('}', "character name");
            std::optional<char32_t> cp = unicode_character_named(to_utf8(name));
            if (!cp)
                throw source.error("undefined character name " + repr_string(to_utf8(name)), name.size() + 4);
            return *cp;
        }
        if (in_class && OCTDIGITS.find(c) != std::u32string_view::npos) {
            escape += source.getwhile(2, OCTDIGITS);
            // substr(1) starts at the first digit: "[\101]" reads 0o101 = 65, 'A'. "\477" is 319
            // and is refused as above 0o377.
            uint64_t value = parse_number(escape.substr(1), 8);
            if (value > 0377)
                throw source.error("octal escape value " + to_utf8(escape) + " outside of range 0-0o377", escape.size());
            return static_cast<char32_t>(value);
        }
        return std::nullopt;
    }

    // \b is absent on purpose: in a class it is a backspace, outside one a word boundary.
    static std::optional<char32_t> simple_escape(char32_t c) {
        switch (c) {
        case 'a': return 0x07;
        case 'f': return 0x0C;
        case 'n': return 0x0A;
        case 'r': return 0x0D;
        case 't': return 0x09;
        case 'v': return 0x0B;
        case '\\': return '\\';
        default: return std::nullopt;
        }
    }

    static std::optional<Category> category_escape(char32_t c) {
        switch (c) {
        case 'd': return Category::Digit;
        case 'D': return Category::NotDigit;
        case 's': return Category::Space;
        case 'S': return Category::NotSpace;
        case 'w': return Category::Word;
        case 'W': return Category::NotWord;
        default: return std::nullopt;
        }
    }

    // The order follows Python: backspace, the simple escapes, categories, code escapes, then a
    // non-digit, non-letter character standing for itself ("[\.]" is '.'). Unknown ASCII-letter
    // escapes and the digits 8 and 9 are refused.
    SetItem class_escape(std::u32string token) {
        std::u32string& escape = token;
        Tokenizer& source = m_source;
        SetItem item;
        item.op = SetOp::Literal;
        char32_t c = escape[1];
        if (c == 'b') {
            item.lo = item.hi = 0x08;
            return item;
        }
        if (auto v = simple_escape(c)) {
            item.lo = item.hi = *v;
            return item;
        }
        if (auto cat = category_escape(c)) {
            item.op = SetOp::Category;
            item.category = *cat;
            return item;
        }
        if (auto v = code_escape(escape, true)) {
            item.lo = item.hi = *v;
            return item;
        }
        if (DIGITS.find(c) == std::u32string_view::npos && escape.size() == 2) {
            if (is_ascii_letter(c)) throw source.error("bad escape " + to_utf8(escape), escape.size());
            item.lo = item.hi = c;
            return item;
        }
        throw source.error("bad escape " + to_utf8(escape), escape.size());
    }

    // Escapes outside a class, becoming anchors, categories, literals or a group number. Group
    // numbers are refused, or reported as invalid when no such group exists yet.
    Node escape(std::u32string token) {
        std::u32string& escape = token;
        Tokenizer& source = m_source;
        char32_t c = escape[1];
        auto at = [](AtCode code) {
            Node n = make_node(Op::At);
            n.at = code;
            return n;
        };
        switch (c) {
        case 'A': return at(AtCode::BeginningString);
        case 'b': return at(AtCode::Boundary);
        case 'B': return at(AtCode::NonBoundary);
        case 'Z': return at(AtCode::EndString);
        default: break;
        }
        if (auto cat = category_escape(c)) return category_node(*cat);
        if (auto v = simple_escape(c)) return literal(*v);
        // "\0" takes up to two more octal digits: "\012" is 10 and "\0" alone is 0.
        if (c == '0') {
            escape += source.getwhile(2, OCTDIGITS);
            return literal(static_cast<char32_t>(parse_number(escape.substr(1), 8)));
        }
        if (DIGITS.find(c) != std::u32string_view::npos) {
            if (source.next_in(DIGITS)) {
                escape += *source.get();
                // Three octal digits make an octal literal: "\101" is 'A'. Anything shorter, like
                // "\1" or "\12", is a group number.
                if (OCTDIGITS.find(escape[1]) != std::u32string_view::npos &&
                    OCTDIGITS.find(escape[2]) != std::u32string_view::npos && source.next_in(OCTDIGITS)) {
                    escape += *source.get();
                    uint64_t value = parse_number(escape.substr(1), 8);
                    if (value > 0377)
                        throw source.error("octal escape value " + to_utf8(escape) + " outside of range 0-0o377",
                                           escape.size());
                    return literal(static_cast<char32_t>(value));
                }
            }
            uint64_t group = parse_decimal(escape.substr(1));
            // A number below the group count is an existing group: it gets Python's open-group and
            // look-behind checks, then is refused as a backreference. "\12" with fewer groups is
            // an invalid reference at the '1'.
            if (group < m_state.groups()) {
                if (!m_state.check_group(group)) throw source.error("cannot refer to an open group", escape.size());
                m_state.check_lookbehind_group(group, source);
                throw source.error("backreferences are not supported", escape.size());
            }
            throw source.error("invalid group reference " + std::to_string(group), escape.size() - 1);
        }
        if (auto v = code_escape(escape, false)) return literal(*v);
        // Still two characters here, since no rule above lengthened it. An ASCII letter is an
        // unknown escape; anything else stands for itself.
        if (escape.size() == 2) {
            if (is_ascii_letter(c)) throw source.error("bad escape " + to_utf8(escape), escape.size());
            return literal(c);
        }
        throw source.error("bad escape " + to_utf8(escape), escape.size());
    }

    Tokenizer& m_source;
    GroupState& m_state;
};

// ---------------------------------------------------------------------------
// Widths, as Python's getwidth computes them for look-behind.

uint64_t sat_add(uint64_t a, uint64_t b) { return std::min<uint64_t>(a + b, uint64_t(1) << 62); }
// Products saturate at 2^62, so the sums in width() stay below 2^63 and cannot overflow.
uint64_t sat_mul(uint64_t a, uint64_t b) {
    if (a == 0 || b == 0) return 0;
    if (a > (uint64_t(1) << 62) / b) return uint64_t(1) << 62;
    return a * b;
}

// The shortest and longest text a sequence can match. Anchors, assertions and other zero-width
// items add nothing. "ab?" gives (1,1) plus (0,1), that is (1,2), so it cannot be a look-behind.
// "a|bc" gives (1,2). An unbounded repeat saturates hi.
std::pair<uint64_t, uint64_t> width(const Seq& seq) {
    uint64_t lo = 0, hi = 0;
    for (const Node& n : seq) {
        switch (n.op) {
        case Op::Branch: {
            // Starting values as Python's getwidth has them, so a branch's bounds come only from
            // its alternatives.
            uint64_t i = MAXREPEAT - 1, j = 0;
            for (const Seq& b : n.branches) {
                auto [l, h] = width(b);
                i = std::min(i, l);
                j = std::max(j, h);
            }
            lo = sat_add(lo, i);
            hi = sat_add(hi, j);
            break;
        }
        case Op::Atomic:
        case Op::Subpattern: {
            auto [i, j] = width(n.body);
            lo = sat_add(lo, i);
            hi = sat_add(hi, j);
            break;
        }
        case Op::Repeat: {
            auto [i, j] = width(n.body);
            lo = sat_add(lo, sat_mul(i, n.min));
            hi = sat_add(hi, sat_mul(j, n.max));
            break;
        }
        case Op::Any:
        case Op::In:
        case Op::Literal:
        case Op::NotLiteral:
            lo = sat_add(lo, 1);
            hi = sat_add(hi, 1);
            break;
        case Op::GroupRefExists: {
            auto [i, j] = width(n.branches[0]);
            if (n.has_no) {
                auto [l, h] = width(n.branches[1]);
                i = std::min(i, l);
                j = std::max(j, h);
            } else {
                // Without a no arm the condition may match nothing, so the shortest width is 0.
                i = 0;
            }
            lo = sat_add(lo, i);
            hi = sat_add(hi, j);
            break;
        }
        default: break;
        }
    }
    // Clamped as Python clamps. A large lo and an unbounded hi can never be equal, so a
    // look-behind using them is refused.
    return {std::min(lo, MAXREPEAT - 1), std::min(hi, MAXREPEAT)};
}

// ---------------------------------------------------------------------------
// Writing the PCRE2 pattern.

std::string code_point(char32_t cp) {
    // Only digits and ASCII letters are written bare; everything else becomes \x{...}. '.' becomes
    // "\x{2e}" and 'é' becomes "\x{e9}", so no metacharacter ever needs escaping.
    if ((cp >= '0' && cp <= '9') || is_ascii_letter(cp)) return std::string(1, static_cast<char>(cp));
    return "\\x{" + hex_lower(cp) + "}";
}

// Python's str.isspace set (Unicode \s) and the ASCII sets.
CodeSet unicode_space() {
    CodeSet s;
    s.add(0x09, 0x0D);
    s.add(0x1C, 0x20);
    s.add(0x85);
    s.add(0xA0);
    s.add(0x1680);
    s.add(0x2000, 0x200A);
    s.add(0x2028, 0x2029);
    s.add(0x202F);
    s.add(0x205F);
    s.add(0x3000);
    return s;
}
CodeSet ascii_category(Category c) {
    CodeSet s;
    switch (c) {
    case Category::Digit:
    case Category::NotDigit: s.add('0', '9'); break;
    case Category::Space:
    case Category::NotSpace: s.add(0x09, 0x0D); s.add(' '); break;
    case Category::Word:
    case Category::NotWord:
        s.add('0', '9');
        s.add('A', 'Z');
        s.add('a', 'z');
        s.add('_');
        break;
    }
    // The negated forms are the complement over the whole code space, so ASCII \D also takes every
    // non-ASCII character.
    bool negated = c == Category::NotDigit || c == Category::NotSpace || c == Category::NotWord;
    return negated ? s.complement() : s;
}

// Writes the PCRE2 pattern. m_caseless follows PCRE2's caseless mode at the point being written,
// so exact() and the groups know when to switch it. Without capture groups every group is written
// non-capturing.
class Emitter {
public:
    explicit Emitter(bool capture_groups) : m_capture_groups(capture_groups) {}

    // The pattern for `seq` under `flags`; the result starts in PCRE2's
    // case-sensitive mode.
    std::string top(const Seq& seq, int flags) {
        // (?i) is used only when IGNORECASE applies with Unicode rules. Under ASCII, cases come
        // from explicit classes written with caseless mode off.
        m_caseless = false;
        std::string out;
        if (wants_caseless(flags)) {
            out = "(?i)";
            m_caseless = true;
        }
        out += sequence(seq, flags);
        return out;
    }

private:
    static bool wants_caseless(int flags) {
        return (flags & FLAG_IGNORECASE) && (flags & FLAG_UNICODE);
    }

    // Text matched with PCRE2's caseless mode off.
    std::string exact(const std::string& text) const { return m_caseless ? "(?-i:" + text + ")" : text; }

    std::string sequence(const Seq& seq, int flags) {
        std::string out;
        for (const Node& n : seq) out += node(n, flags);
        return out;
    }

    // The characters that the single-character test of a literal takes.
    static CodeSet literal_set(char32_t c, int flags) {
        CodeSet set;
        if (!(flags & FLAG_IGNORECASE)) {
            set.add(c);
            return set;
        }
        if (!(flags & FLAG_UNICODE)) {
            set.add(c);
            if (is_ascii_letter(c)) {
                set.add(ascii_lower(c));
                set.add(ascii_lower(c) - 32);
            }
            return set;
        }
        if (!is_cased(c)) {
            set.add(c);
            return set;
        }
        // {x : lower(x) in L}, L being c's lower case and its extra cases.
        std::vector<char32_t> targets{python_lower(c)};
        for (char32_t k : extra_cases(targets[0])) targets.push_back(k);
        for (char32_t y : targets) {
            // A target counts itself only when it is its own lower case. The source table adds
            // every other character that lowers to it; that table must be sorted by `from`.
            if (python_lower(y) == y) set.add(y);
            auto it = std::lower_bound(std::begin(PY_LOWER_SOURCES), std::end(PY_LOWER_SOURCES), y,
                                       [](const CasePair& p, char32_t v) { return p.from < v; });
            for (; it != std::end(PY_LOWER_SOURCES) && it->from == y; ++it) set.add(it->to);
        }
        return set;
    }

    // {x : test(x)} for a test that agrees with membership in `base` outside
    // the case candidates.
    template <typename Test>
    static CodeSet preimage(const CodeSet& base, Test test) {
        const std::vector<char32_t>& candidates = case_candidates();
        CodeSet out = base.without(candidates);
        for (char32_t x : candidates)
            if (test(x)) out.add(x);
        return out;
    }

    std::string literal_node(char32_t c, bool negated, int flags) {
        // ASCII letters other than i: PCRE2's caseless matching takes exactly
        // Python's set (k with the Kelvin sign, s with the long s).
        if (!negated && m_caseless && is_ascii_letter(c) && c != 'i' && c != 'I') return code_point(c);
        CodeSet set = literal_set(c, flags);
        // One member below 0x80 is written bare, as "5" or "\x{2e}". Anything else becomes a class
        // matched with caseless mode off, so PCRE2 adds no cases of its own.
        if (!negated && set.size() == 1 && c < 0x80) return code_point(c);
        return exact(class_text(set, {}, negated));
    }

    // "[...]" for a set of code points and PCRE2 escapes; surrogates, which
    // cannot occur in UTF-8 text, are left out.
    static std::string class_text(const CodeSet& set, const std::string& escapes, bool negated) {
        CodeSet usable;
        for (auto [lo, hi] : set.ranges()) {
            if (lo < 0xD800) usable.add(lo, std::min<char32_t>(hi, 0xD7FF));
            if (hi > 0xDFFF) usable.add(std::max<char32_t>(lo, 0xE000), hi);
        }
        std::string items = escapes;
        for (auto [lo, hi] : usable.ranges()) {
            items += code_point(lo);
            if (hi > lo) items += (hi > lo + 1 ? "-" : "") + code_point(hi);
        }
        if (items.empty()) return negated ? "(?s:.)" : "(?!)";
        if (!negated && escapes.empty() && usable.size() == 1) return code_point(usable.ranges()[0].first);
        return std::string(negated ? "[^" : "[") + items + "]";
    }

    // A character set ("[...]", \d, \w...) as Python's compiler reads it.
    std::string set_node(const std::vector<SetItem>& items, int flags) {
        const bool ignore_case = (flags & FLAG_IGNORECASE) != 0;
        const bool unicode = (flags & FLAG_UNICODE) != 0;
        bool negate = false;
        std::string escapes;
        CodeSet categories;  // categories written as code points
        CodeSet plain;       // members (with the ranges of the overflow list)
        CodeSet lowered;     // re's character map of lower-cased members
        CodeSet tail_literals;
        std::vector<std::pair<char32_t, char32_t>> tail_ranges;
        bool hascased = false;
        for (const SetItem& item : items) {
            switch (item.op) {
            case SetOp::Negate: negate = true; break;
            case SetOp::Category:
                if (unicode && item.category != Category::Space && item.category != Category::NotSpace) {
                    // Indexed by Category's value. The empty entries for Space and NotSpace are
                    // never used, because those take the branch below.
                    static const char* const ESCAPES[] = {"\\d", "\\D", "", "", "\\w", "\\W"};
                    escapes += ESCAPES[static_cast<int>(item.category)];
                } else if (unicode) {
                    categories.add(item.category == Category::Space ? unicode_space() : unicode_space().complement());
                } else {
                    categories.add(ascii_category(item.category));
                }
                break;
            case SetOp::Literal:
            case SetOp::Range: {
                plain.add(item.lo, item.hi);
                if (!ignore_case) break;
                // re's charset builder: the lower case of each member (and its
                // extra cases) into a map of the BMP; what lies beyond goes to
                // a list tested as written.
                if (item.op == SetOp::Literal) {
                    char32_t lo = unicode ? python_lower(item.lo) : ascii_lower(item.lo);
                    if (lo < 0x10000) {
                        lowered.add(lo);
                        if (unicode)
                            for (char32_t k : extra_cases(lo)) lowered.add(k);
                        if (unicode ? is_cased(item.lo) : is_ascii_letter(item.lo)) hascased = true;
                    } else {
                        tail_literals.add(item.lo);
                        hascased = true;
                    }
                    break;
                }
                // The BMP part of a range is lowered into the map. A range reaching past 0xFFFF is
                // also kept whole in the tail, where test() checks a character's lower case and
                // that lower case's upper case against it.
                char32_t bmp_hi = std::min<char32_t>(item.hi, 0xFFFF);
                if (item.lo <= bmp_hi) {
                    CodeSet part;
                    part.add(item.lo, bmp_hi);
                    add_lowered_image(part, unicode, lowered);
                }
                if (item.hi > 0xFFFF) {
                    tail_ranges.emplace_back(item.lo, item.hi);
                    hascased = true;
                } else if (!hascased) {
                    // Only ranges that fit in the BMP are scanned, and only until some cased
                    // member has been found.
                    hascased = range_has_cased(item.lo, item.hi, unicode);
                }
                break;
            }
            }
        }
        CodeSet members;
        // Without cased members case folding changes nothing, so the members are the items as
        // written.
        if (!ignore_case || !hascased) {
            members = plain;
        } else {
            auto lower_of = [unicode](char32_t x) { return unicode ? python_lower(x) : ascii_lower(x); };
            auto test = [&](char32_t x) {
                char32_t y = lower_of(x);
                if (lowered.contains(y) || tail_literals.contains(y)) return true;
                for (auto [lo, hi] : tail_ranges) {
                    if (lo <= y && y <= hi) return true;
                    char32_t u = python_upper(y);
                    if (lo <= u && u <= hi) return true;
                }
                return false;
            };
            // The test's base: outside the candidates, lower(x) and upper of that are x itself, so
            // test(x) is plain membership in the map, tail literals or tail ranges.
            CodeSet base = lowered;
            base.add(tail_literals);
            for (auto [lo, hi] : tail_ranges) base.add(lo, hi);
            members = preimage(base, test);
        }
        // Categories are added as they are, never case-folded, as in Python.
        members.add(categories);
        // A lone \d or \w outside a class needs no brackets.
        if (!negate && members.empty() && (escapes == "\\d" || escapes == "\\D" || escapes == "\\w" || escapes == "\\W"))
            return escapes;
        return exact(class_text(members, escapes, negate));
    }

    // Adds the lower cases of `part` (within the BMP), and their extra cases.
    static void add_lowered_image(const CodeSet& part, bool unicode, CodeSet& lowered) {
        if (!unicode) {
            for (auto [lo, hi] : part.ranges()) {
                lowered.add(lo, hi);
                for (char32_t c = std::max<char32_t>(lo, 'A'); c <= std::min<char32_t>(hi, 'Z'); ++c) lowered.add(c + 32);
            }
            // Upper-case ASCII letters stay in the map too; harmless, as the
            // tested character is lower-cased first.
            return;
        }
        const std::vector<char32_t>& candidates = case_candidates();
        CodeSet image = part.without(candidates);
        for (char32_t x : candidates) {
            if (!part.contains(x)) continue;
            char32_t y = python_lower(x);
            image.add(y);
            for (char32_t k : extra_cases(y)) image.add(k);
        }
        lowered.add(image);
    }

    // Under ASCII, a cased range is one that holds an ASCII letter. Under Unicode, only candidates
    // can be cased, so only candidates between lo and hi are tested.
    static bool range_has_cased(char32_t lo, char32_t hi, bool unicode) {
        if (!unicode) {
            for (char32_t c = lo; c <= hi && c < 0x80; ++c)
                if (is_ascii_letter(c)) return true;
            return false;
        }
        const std::vector<char32_t>& candidates = case_candidates();
        for (auto it = std::lower_bound(candidates.begin(), candidates.end(), lo); it != candidates.end() && *it <= hi;
             ++it)
            if (is_cased(*it)) return true;
        return false;
    }

    // Python's ASCII \w spelled out; under Unicode, PCRE2's UCP \w is used as is.
    static std::string word_class(bool unicode) {
        return unicode ? "\\w" : "[0-9A-Za-z_]";
    }

    // Python's ^ and $ as PCRE2 assertions. Multi-line ^ is at the start or after a line feed, and
    // multi-line $ is at the end or before one. Plain $ is before an optional final line feed at
    // the end, and \Z is only the very end.
    std::string at_node(AtCode at, int flags) {
        const bool multiline = (flags & FLAG_MULTILINE) != 0;
        const bool unicode = (flags & FLAG_UNICODE) != 0;
        switch (at) {
        case AtCode::Beginning: return multiline ? "(?<![^\\n])" : "\\A";
        case AtCode::BeginningString: return "\\A";
        case AtCode::End: return multiline ? "(?![^\\n])" : "(?=\\n?\\z)";
        case AtCode::EndString: return "\\z";
        case AtCode::Boundary:
            if (unicode) return "\\b";
            // Written with caseless mode off, so that under (?i) the letter ranges gain no extra
            // cases.
            return exact("(?:(?<=[0-9A-Za-z_])(?![0-9A-Za-z_])|(?<![0-9A-Za-z_])(?=[0-9A-Za-z_]))");
        case AtCode::NonBoundary:
            // Python's \B is never found in an empty text.
            if (unicode) return "(?!\\A\\z)\\B";
            return exact("(?!\\A\\z)(?:(?<=[0-9A-Za-z_])(?=[0-9A-Za-z_])|(?<![0-9A-Za-z_])(?![0-9A-Za-z_]))");
        }
        return "";
    }

    // A group that adds a type flag replaces the outer one: UNICODE plus an added ASCII gives
    // ASCII alone. wants_caseless then turns PCRE2's caseless mode off inside the group.
    static int combine_flags(int flags, int add, int del) {
        if (add & TYPE_FLAGS) flags &= ~TYPE_FLAGS;
        return (flags | add) & ~del;
    }

    std::string node(const Node& n, int flags) {
        switch (n.op) {
        case Op::Literal: return literal_node(n.cp, false, flags);
        case Op::NotLiteral: return literal_node(n.cp, true, flags);
        case Op::Any: return (flags & FLAG_DOTALL) ? "(?s:.)" : ".";
        case Op::In: return set_node(n.set, flags);
        case Op::At: return at_node(n.at, flags);
        case Op::Branch: {
            std::string out = "(?:";
            for (size_t i = 0; i < n.branches.size(); ++i) {
                if (i) out += "|";
                out += sequence(n.branches[i], flags);
            }
            return out + ")";
        }
        // PCRE2 keeps a (?i) or (?-i) inside a group to that group, so m_caseless is put back
        // after the body, matching what follows the ')'.
        case Op::Subpattern: {
            int inner = combine_flags(flags, n.add_flags, n.del_flags);
            std::string out = n.group && m_capture_groups ? "(" : "(?:";
            bool saved = m_caseless;
            bool wanted = wants_caseless(inner);
            if (wanted != m_caseless) {
                out += wanted ? "(?i)" : "(?-i)";
                m_caseless = wanted;
            }
            out += sequence(n.body, inner);
            m_caseless = saved;
            return out + ")";
        }
        case Op::Repeat: {
            // A character, a class or a single group takes the quantifier as it
            // is: PCRE2 repeats a group by copying it, and a character by count.
            std::string atom = sequence(n.body, flags);
            // "(?!)" from an empty class is an assertion, not an atom, so it is wrapped before
            // taking a quantifier.
            bool single = n.body.size() == 1 &&
                          (n.body[0].op == Op::Literal || n.body[0].op == Op::NotLiteral || n.body[0].op == Op::Any ||
                           n.body[0].op == Op::In) &&
                          atom.compare(0, 3, "(?!") != 0;
            if (!single) atom = "(?:" + atom + ")";
            std::string q;
            // Counts are written back the way they were parsed: {2,5} stays {2,5}, an unbounded
            // {3,} stays {3,}, and an equal min and max gives {4}.
            if (n.min == 0 && n.max == MAXREPEAT)
                q = "*";
            else if (n.min == 1 && n.max == MAXREPEAT)
                q = "+";
            else if (n.min == 0 && n.max == 1)
                q = "?";
            else if (n.min == n.max)
                q = "{" + std::to_string(n.min) + "}";
            else if (n.max == MAXREPEAT)
                q = "{" + std::to_string(n.min) + ",}";
            else
                q = "{" + std::to_string(n.min) + "," + std::to_string(n.max) + "}";
            if (n.kind == RepeatKind::Lazy) q += "?";
            if (n.kind == RepeatKind::Possessive) q += "+";
            return atom + q;
        }
        case Op::Assert: {
            // Python refuses a variable-width look-behind when it compiles, so the width is
            // checked here as the node is written: "(?<=ab?)" is refused.
            if (n.behind) {
                auto [lo, hi] = width(n.body);
                if (lo != hi) throw ReError{"look-behind requires fixed-width pattern", std::nullopt};
            }
            std::string open = n.behind ? (n.negative ? "(?<!" : "(?<=") : (n.negative ? "(?!" : "(?=");
            return open + sequence(n.body, flags) + ")";
        }
        case Op::Atomic: return "(?>" + sequence(n.body, flags) + ")";
        // Conditions refer to groups by number. Capture groups are kept whenever a conditional
        // occurs, so PCRE2's numbering matches Python's.
        case Op::GroupRefExists: {
            std::string out = "(?(" + std::to_string(n.group) + ")" + sequence(n.branches[0], flags);
            if (n.has_no) out += "|" + sequence(n.branches[1], flags);
            return out + ")";
        }
        case Op::GroupRef: break;  // refused by the parser
        }
        return "";
    }

    // When false, every group is written non-capturing.
    bool m_capture_groups;
    bool m_caseless = false;
};

// Python's re.error text: the message, the position, and the line and column
// when the pattern has more than one line.
std::string describe(const ReError& e, const std::u32string& pattern) {
    // Errors without a position are the bare message.
    if (!e.position) return e.message;
    size_t pos = *e.position;
    std::string out = e.message + " at position " + std::to_string(pos);
    if (pattern.find('\n') != std::u32string::npos) {
        size_t line = 1 + static_cast<size_t>(std::count(pattern.begin(), pattern.begin() + std::min(pos, pattern.size()), U'\n'));
        size_t last = pos == 0 ? std::u32string::npos : pattern.rfind('\n', pos - 1);
        size_t column = last == std::u32string::npos ? pos + 1 : pos - last;
        out += " (line " + std::to_string(line) + ", column " + std::to_string(column) + ")";
    }
    return out;
}

}  // namespace

// ASCII takes the fast path; anything else is looked up in the table and maps to itself when
// absent.
char32_t python_lower(char32_t cp) {
    if (cp < 0x80) return ascii_lower(cp);
    return lookup_case(std::begin(PY_LOWER), std::end(PY_LOWER), cp);
}

char32_t python_upper(char32_t cp) {
    if (cp < 0x80) return cp >= 'a' && cp <= 'z' ? cp - 32 : cp;
    return lookup_case(std::begin(PY_UPPER), std::end(PY_UPPER), cp);
}

// Checks UTF-8, parses into nodes, runs the checks Python makes after parsing, and writes the
// pattern. Any ReError becomes Error::bad_input with Python's text. When asked, a lone top-level
// alternation is also split into one pattern per alternative.
TranslatedRegex translate_python_regex_parts(std::string_view pattern, bool ignore_case, bool with_alternatives) {
    // Refused before parsing, so every later position counts code points of valid text.
    if (!is_valid_utf8(pattern)) throw Error::bad_input("the pattern is not valid UTF-8");
    std::u32string text = utf8_to_u32(pattern);
    try {
        Tokenizer source(text);
        GroupState state;
        state.flags = ignore_case ? FLAG_IGNORECASE : 0;
        Parser parser(source, state);
        // Global flags may turn VERBOSE on for the rest of the pattern;
        // parse_sub re-reads it after the first alternative, as Python's.
        Seq seq = parser.parse_sub((state.flags & FLAG_VERBOSE) != 0, 0);
        int flags = state.flags;
        // Without the ASCII flag a str pattern uses Unicode rules, as in Python.
        if (!(flags & FLAG_ASCII)) flags |= FLAG_UNICODE;
        // parse_sub stops at a ')' it cannot close; one left at the top level is a stray ')'.
        if (!source.at_end()) throw source.error("unbalanced parenthesis");
        // Numeric conditions may name groups defined later, so they are checked against the final
        // group count at the position of their first use.
        for (const auto& [group, pos] : state.groupref_positions)
            if (group >= state.groups()) throw ReError{"invalid group reference " + std::to_string(group), pos};

        TranslatedRegex out;
        out.numbered_groups = state.has_conditionals;
        Emitter emitter(state.has_conditionals);
        out.pattern = emitter.top(seq, flags);
        // One alternation at the top, between a common prefix and suffix:
        // "p(?:a|b)s" is found exactly where "pas" or "pbs" is.
        auto is_branch = [](const Node& n) { return n.op == Op::Branch; };
        // Exactly one Branch, and no conditionals. "x(?:a|bc)y" flattens to x, Branch(a, bc), y
        // and gives "xay" and "xbcy", each written without capture groups. "x(?:a|b)y" has no
        // Branch left, since its alternatives merged into a set.
        if (with_alternatives && !state.has_conditionals && std::count_if(seq.begin(), seq.end(), is_branch) == 1) {
            auto branch = std::find_if(seq.begin(), seq.end(), is_branch);
            for (const Seq& alternative : branch->branches) {
                Seq whole(seq.begin(), branch);
                whole.insert(whole.end(), alternative.begin(), alternative.end());
                whole.insert(whole.end(), std::next(branch), seq.end());
                Emitter part(false);
                out.alternatives.push_back(part.top(whole, flags));
            }
        }
        return out;
    } catch (const ReError& e) {
        throw Error::bad_input(describe(e, text));
    }
}

}  // namespace tallowmere
