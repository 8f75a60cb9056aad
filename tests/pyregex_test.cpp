// PyRegex against Debian's python3 `re`: the same patterns on the same texts
// must be found in the same places, refused with the same messages, and each
// character class must hold the same characters.
#include "base/pyregex.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <sstream>

#include "base/error.h"
#include "base/pytext.h"
#include "base/pyregex_translate.h"
#include "core/categories.h"
#include "test_support.h"

namespace tallowmere {
namespace {

using testing::hex_lines;
using testing::run_python;

// Per pattern, one line: "E <message>" when re.compile(pattern, re.I) (or
// without re.I) refuses it, else one digit per text: found or not.
const char* MATCH_ORACLE = R"(
import re, sys, warnings
warnings.simplefilter('ignore')
lines = sys.stdin.read().split('\n')
flags = re.IGNORECASE if lines[0] == 'i' else 0
n = int(lines[1])
patterns = [bytes.fromhex(l).decode() for l in lines[2:2 + n]]
m = int(lines[2 + n])
texts = [bytes.fromhex(l).decode() for l in lines[3 + n:3 + n + m]]
out = []
for p in patterns:
    try:
        r = re.compile(p, flags)
    except (re.error, OverflowError) as e:
        out.append('E ' + str(e).replace('\n', '\\n'))
        continue
    out.append(''.join('1' if r.search(t) else '0' for t in texts))
sys.stdout.write('\n'.join(out) + '\n')
)";

struct Outcome {
    std::vector<std::string> lines;  // as the oracle writes them
};

// Builds the oracle's input and returns its output lines, one per pattern. The input is the flag
// line ('i' or '-'), the pattern count, the patterns hex-encoded one per line, then the text count
// and the texts the same way. Hex keeps a newline inside a pattern or text from splitting it
// across lines.
std::vector<std::string> python_outcomes(const std::vector<std::string>& patterns, const std::vector<std::string>& texts,
                                         bool ignore_case) {
    std::string input = std::string(ignore_case ? "i" : "-") + "\n" + std::to_string(patterns.size()) + "\n" +
                        hex_lines(patterns) + std::to_string(texts.size()) + "\n" + hex_lines(texts);
    auto result = run_python(MATCH_ORACLE, input);
    // EXPECT rather than ASSERT because gtest's ASSERT macros only work in functions that return
    // void; on failure the caller's size check stops the test.
    EXPECT_EQ(result.exit_code, 0) << result.err;
    std::vector<std::string> lines;
    std::istringstream in(result.out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Produces one line in exactly the oracle's format, so the two can be compared as whole strings.
// One '0'/'1' per text in text order, or "E " plus the message with each newline written as
// backslash-n, as the oracle does with str(e).replace.
std::string our_outcome(const std::string& pattern, const std::vector<std::string>& texts, bool ignore_case) {
    try {
        PyRegex re = PyRegex::compile(pattern, ignore_case);
        std::string bits;
        // Compilation happens once, before any text, so a refusal yields "E ..." even when the
        // list of texts is empty.
        for (const std::string& t : texts) bits += re.search(t) ? '1' : '0';
        return bits;
    } catch (const Error& e) {
        std::string message = e.what();
        std::string escaped;
        for (char c : message) escaped += c == '\n' ? std::string("\\n") : std::string(1, c);
        return "E " + escaped;
    }
}

// Compares every pattern on every text; reports the first few differences
// with the texts concerned.
void expect_same_as_python(const std::vector<std::string>& patterns, const std::vector<std::string>& texts,
                           bool ignore_case = true) {
    std::vector<std::string> expected = python_outcomes(patterns, texts, ignore_case);
    // One oracle line per pattern is the invariant every index below relies on; without it,
    // expected[i] could belong to another pattern.
    ASSERT_EQ(expected.size(), patterns.size());
    int reported = 0;
    for (size_t i = 0; i < patterns.size(); ++i) {
        std::string ours = our_outcome(patterns[i], texts, ignore_case);
        if (ours == expected[i]) continue;
        std::string detail;
        // When neither side refused, both strings hold one digit per text, so the texts whose
        // digits differ are named, up to about 400 characters of detail.
        if (ours[0] != 'E' && expected[i][0] != 'E') {
            for (size_t t = 0; t < texts.size() && detail.size() < 400; ++t)
                if (ours[t] != expected[i][t])
                    detail += "\n  text " + repr_string(texts[t]) + ": python " + expected[i][t] + ", ours " + ours[t];
        } else {
            // Otherwise at least one side refused and the difference is in the message, so both
            // lines are shown, each cut to 200 characters.
            detail = "\n  python: " + expected[i].substr(0, 200) + "\n  ours:   " + ours.substr(0, 200);
        }
        std::string translated;
        // The translation is shown only to help read a failure; if translating throws too, it is
        // left empty rather than stopping the comparison.
        try {
            translated = translate_python_regex(patterns[i], ignore_case);
        } catch (const Error&) {
        }
        ADD_FAILURE() << "pattern " << repr_string(patterns[i]) << " -> " << translated << detail;
        // At most 15 patterns are reported, so one broad difference does not flood the log.
        if (++reported >= 15) return;
    }
}

// ---------------------------------------------------------------------------
// Texts.

const std::vector<std::string>& words() {
    // Words joined into generated descriptions: banking and merchant words, plus letters whose
    // case folding differs across scripts or expands to several letters.
    static const std::vector<std::string> w = {
        // Merchants and banking words the built-in rules look for.
        "DIRECT", "deposit", "Deposits", "DirectDeposit", "EXT", "external", "TRNSFR", "transfer", "payroll", "ACH",
        "CREDIT", "UBER", "*EATS", "Eats", "trip", "AMAZON", "music", "MKTPLACE", "Enterprise", "Rent-A-Car", "PAYPAL",
        "*EBAY", "Costco", "gas", "station", "AT&T", "wireless", "ER", "VISIT", "PARAMOUNT+", "NETFLIX.COM",
        "Monthly", "Service", "Fee", "CHECK", "104", "starbucks", "mcdonald's", "wendys", "chick-fil-a", "e*trade",
        "etrade", "cash", "app", "cashapp", "zelle", "venmo", "sam's", "club", "bj's", "booking.com", "bookingxcom",
        "hotel", "mta", "bart", "metro", "rent", "landlord", "salary", "wages", "interest", "paid", "disney+", "hbo",
        "t-mobile", "spectrum", "401k", "#1234", "$12.50", "_under_", "x_y", "a1",
        // Accented Latin.
        "Café", "CAFÉ", "crème", "Müller", "MÜLLER", "Ñandú", "São", "Łódź", "ÆRØ", "øre", "Ådalen", "Émile",
        // Greek, with both sigmas, the micro sign and the symbol variants.
        "ΚΑΦΕΤΕΡΙΑ", "καφετέρια", "ΣΊΣΥΦΟΣ", "σίσυφος", "Σ", "σ", "ς", "µ", "μ", "Μ", "ϐ", "β", "ϑ", "θ", "ΐ", "ΐ",
        "ͅ", "ι", "ι",
        // Cyrillic, with the old narrow letters that fold to ordinary ones.
        "ОПЛАТА", "оплата", "Яндекс", "ТАКСИ", "вкусно", "ᲀ", "в", "ᲄ", "ᲅ", "т", "ꙋ", "ᲈ",
        // Turkish dotted and dotless i.
        "İSTANBUL", "istanbul", "ıspanak", "DİRECT", "dırect", "dİrect", "İ", "ı", "i", "I", "i̇",
        // German sharp s, and the long s.
        "Straße", "STRASSE", "GROẞ", "groß", "Fußball", "ß", "ẞ", "ss", "ſalary", "ſ",
        // Ligatures and letters with title case.
        "ﬁnance", "ﬂight", "ﬀ", "ﬃ", "ﬅ", "ﬆ", "ŉ", "ǅ", "ǆ", "Ǆ", "ǈ",
        // Letter-like symbols and other scripts.
        "K", "k", "Å", "å", "Ω", "ω", "Ꭰ", "ꭰ", "𐐀", "𐐨", "𐐀𐐨", "ꞵ", "Ⓐ", "ⓐ", "Ⅰ", "ⅰ",
        // Digits and spaces of other scripts, marks and joiners.
        "١٢٣", "４２", "߀", "e\xCC\x81", "\xE2\x80\x8D", "\xEF\xBB\xBF", "_", "\xC2\xA0", "\xE2\x80\x83", "\xE3\x80\x80",
        "\xC2\x85", "\x1C", "\xE1\xA0\x8E",
    };
    return w;
}

// Joins between words. The empty string lets two words run together, and there are several spaces
// of other widths as well as "\r\n", so the patterns meet Unicode whitespace and line ends.
const std::vector<std::string>& separators() {
    static const std::vector<std::string> s = {" ", " ", " ", "  ", "   ", "\t", "\n", "-", "*", "", "/", " - ",
                                               "\r\n", "\xC2\xA0", "\xE2\x80\x83", ".", "#", "_"};
    return s;
}

// Descriptions drawn from the words above: a seeded generator, so every run
// sees the same texts.
std::vector<std::string> generated_descriptions(size_t count, uint32_t seed) {
    // std::mt19937 is fully specified by the standard, so a fixed seed gives the same texts on
    // every platform. Any extra or reordered call to pick changes every text after it.
    std::mt19937 rng(seed);
    auto pick = [&rng](size_t n) { return static_cast<size_t>(rng() % n); };
    std::vector<std::string> out;
    for (size_t i = 0; i < count; ++i) {
        std::string text;
        // Each description has 1 to 6 words, and a separator is drawn before every word but the
        // first.
        size_t n = 1 + pick(6);
        for (size_t j = 0; j < n; ++j) {
            if (j) text += separators()[pick(separators().size())];
            std::string word = words()[pick(words().size())];
            // Of the five outcomes, 0 upper-cases the word, 1 lower-cases it and 2 to 4 leave it
            // as written, so three words in five keep their mixed case.
            switch (pick(5)) {
            case 0: word = upper(word); break;
            case 1: word = lower(word); break;
            default: break;
            }
            text += word;
        }
        // About one text in eight ends with a newline and one in ten starts with a space, to
        // exercise $, \Z and ^.
        if (pick(8) == 0) text += "\n";
        if (pick(10) == 0) text = " " + text;
        out.push_back(text);
    }
    return out;
}

// All patterns of every built-in category spec, in spec order, flattened into one list.
std::vector<std::string> builtin_patterns() {
    std::vector<std::string> out;
    for (const CategorySpec& spec : default_specs())
        for (std::string_view p : spec.patterns) out.emplace_back(p);
    return out;
}

// ---------------------------------------------------------------------------

TEST(PyRegex, BuiltinPatternsOnGeneratedDescriptions) {
    // The fixed seed keeps the 3000 texts the same on each run. Hand-written cases follow, among
    // them an empty text, Turkish dotted capitals and a trailing newline.
    std::vector<std::string> texts = generated_descriptions(3000, 20240611);
    for (const char* example :
         {"DIRECT DEPOSIT ACME CORP", "DIRECT DEPOSITS", "DIRECTDEPOSIT", "DIRECT DEPOSIT EXTERNAL TRANSFER FROM SAVINGS",
          "DIRECT DEPOSIT EXT TRNSFR 77", "Direct deposit - transfer", "Transfer to savings", "ACH CREDIT ACME PAYROLL",
          "UBER *EATS", "UBER   EATS", "UBER TRIP", "AMAZON MUSIC", "AMAZON MKTPLACE", "Enterprise Rent-A-Car",
          "PAYPAL *EBAY", "Costco gas station", "AT&T WIRELESS", "ER VISIT", "PARAMOUNT+", "NETFLIX.COM",
          "Monthly Service Fee", "CHECK 104", "", "DİRECT DEPOSİT", "ſalary", "ﬁnance charge", "RENT\n"})
        texts.emplace_back(example);
    expect_same_as_python(builtin_patterns(), texts);
}

TEST(PyRegex, BuiltinRulesCategorizeAsPythonsFirstMatchLoop) {
    // The whole first-match loop, with each rule's patterns joined into one
    // search, against Python's loop over the same patterns one by one.
    std::vector<std::string> texts = generated_descriptions(3000, 31337);
    // Loads the rules with both optional arguments left empty; the loop below copies each rule's
    // name and the source of each of its patterns.
    const std::vector<CategoryRule> rules = load_category_rules(std::nullopt, std::nullopt);
    std::string input;
    for (const CategoryRule& rule : rules) {
        std::vector<std::string> fields{rule.name};
        for (const RulePattern& p : rule.patterns) fields.push_back(p.source());
        // Each rule is written as a count line, then its fields in hex: the name first, then the
        // patterns. The count therefore includes the name, so a rule with 3 patterns writes 4.
        input += std::to_string(fields.size()) + "\n" + hex_lines(fields);
    }
    // A count of 0 ends the rules, and the texts follow one hex line each. The oracle skips empty
    // lines; every generated text has at least one word and no word is empty, so each text gets
    // exactly one output line.
    input += "0\n" + hex_lines(texts);
    const char* oracle = R"(
import re, sys
lines = iter(sys.stdin.read().split('\n'))
rules = []
while True:
    n = int(next(lines))
    if n == 0:
        break
    fields = [bytes.fromhex(next(lines)).decode() for _ in range(n)]
    rules.append((fields[0], [re.compile(p, re.I) for p in fields[1:]]))
def first_match(text):
    for name, patterns in rules:
        if any(p.search(text) for p in patterns):
            return name
    return ''
for line in lines:
    if line:
        print(first_match(bytes.fromhex(line).decode()).encode().hex())
)";
    auto result = run_python(oracle, input);
    ASSERT_EQ(result.exit_code, 0) << result.err;
    std::istringstream in(result.out);
    int differences = 0;
    for (const std::string& text : texts) {
        std::string hex;
        std::getline(in, hex);
        std::string expected;
        // Decodes the hex name two digits at a time: "6869" becomes "hi". An empty line, which the
        // oracle prints when no rule matched, decodes to the empty name.
        for (size_t i = 0; i + 1 < hex.size(); i += 2) expected += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
        std::string ours = auto_categorize(text, rules);
        // Every difference is counted, but only the first 10 are reported.
        if (ours != expected && ++differences <= 10)
            ADD_FAILURE() << repr_string(text) << ": python " << repr_string(expected) << ", ours " << repr_string(ours);
    }
}

TEST(PyRegex, ConstructsOnGeneratedDescriptions) {
    // Each pattern is run with re.I on every text below. Literals cover letters whose folded forms
    // differ from their plain lower case; the rest cover classes, escapes, flags and constructs
    // Python accepts in unusual forms.
    const std::vector<std::string> patterns = {
        // Literals in every script, as Python folds them.
        "café", "CAFÉ", "straße", "STRASSE", "ß", "ẞ", "ss", "ſ", "s", "S", "K", "k", "K", "ﬁ", "fi", "ﬅ", "ﬆ", "σ",
        "Σ", "ς", "µ", "μ", "ΐ", "ΐ", "ͅ", "ι", "ι", "θ", "ϑ", "İ", "ı", "i", "I", "istanbul", "İstanbul", "ǅ", "Ǆ",
        "ǆ", "Å", "Ω", "ω", "ꭰ", "Ꭰ", "𐐀", "𐐨", "в", "ᲀ", "т", "ᲄ", "ꙋ", "ᲈ", "Ⓐ", "ⅰ", "ŉ", "ꞵ",
        // Classes.
        "[a-z]", "[a-z]+", "[A-Z]{3}", "[^a-z ]", "[^a-z]", "[ſ]", "[K]", "[k]", "[ks]", "[İ]", "[ı]", "[iı]", "[i-k]",
        "[ß]", "[ßx]", "[ẞx]", "[σ]", "[ς-σ]", "[À-Þ]", "[à-þ]", "[Ͱ-Ͽ]", "[Ѐ-ӿ]", "[\\u0100-\\u017f]",
        "[\\U00010400-\\U0001044f]", "[\\U00010400x]", "[\\U00010428x]", "\\U00010400", "[^\\U00010400x]",
        "[\\x00-\\uffff]", "[\\x00-\\U0010ffff]", "[^\\x00-\\U0010ffff]", "[\\w]", "[\\W]", "[^\\W\\d]", "[\\s]", "[\\S]",
        "[\\d]", "[\\D]", "[^\\s]", "[\\w-]", "[-\\w]", "[.]", "[\\]]", "[]a]", "[a-]", "[\\\\]", "[\\b]", "[\\x2d]",
        "[\\-]", "[\\^a]", "[a^]", "[\\u2160-\\u216f]", "[ⓐ-ⓩ]", "[ǅ]", "[\\N{LATIN SMALL LETTER SHARP S}]",
        "[\\x1c-\\x1f]", "[\\0]", "[\\01]", "[\\177]",
        // Categories, boundaries, anchors.
        "\\w+", "\\W", "\\d+", "\\D", "\\s", "\\S+", "\\s+\\S", "\\bé", "é\\b", "\\bcafé\\b", "\\B", "\\Bx", "x\\B",
        "\\b", "^", "$", "^$", "\\A", "\\Z", "^caf", "é$", "T$", "\\n$", "$\\n", "^\\s", "\\s$", "x\\Z", "\\n\\Z",
        "(?m)^x", "(?m)x$", "(?m)^$", "(?m)^\\s", "(?m)$\\n", "(?s)a.b", "a.b", ".", "(?s).", "^.$", "(?s)^.$", "\\.",
        // Flags.
        "(?a)\\w+", "(?a)\\W", "(?a)\\d", "(?a)\\s", "(?a)\\S", "(?a)\\b", "(?a)\\bé", "(?a)é\\b", "(?a)\\B", "(?a)k",
        "(?a)K", "(?a)s", "(?a)i", "(?a)é", "(?a)É", "(?a)[a-z]", "(?a)[^a-z]", "(?a)[à-þ]", "(?a)[\\w]", "(?a)[\\s]",
        "(?a:[a-z]+)é", "(?a:\\w)(?u:\\w)", "(?-i:CAFÉ)", "(?-i:café)", "(?-i:[a-z]+)", "(?-i:K)", "(?i:x)(?-i:X)",
        "(?x) d i r e c t # comment", "(?x)[ ]", "(?x)\\ ", "(?x:a b)c d", "(?s:.)", "(?m:^x)", "(?-s:.)",
        "(?i)(?x) a b", "(?u)\\w",
        // Groups, alternation, repeats, look-around.
        "(?<=direct )deposit", "(?<!ext )transfer", "(?<=\\b)a", "(?<=é)", "(?<=(?i:É))x", "(?<=ab|cd)e",
        "(?<![a-z])\\d", "(?=é)", "(?!a)", "(?=a)*b", "(?=a)?", "(?>a+)b", "a++", "a*+a", "a?+b", "a{2}+",
        "(?P<n>x)?(?(n)y|z)", "(x)?(?(1)y)", "(?(1)a|b)(x)", "(a)|b", "(?:a|)+b", "(a|b|c)", "ab|ac", "(?:ab|ac)d",
        "a|b|", "|", "(?:)", "()", "x*?y", "x{2,}", "x{,2}", "x{}", "x{a}", "x{2,3}?", "{", "}", "a{3}", "a{0}",
        "a{1,1}", "(?:a{2}){2}", "(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)(k)", "(?#comment)x", "x(?#c)*", "(?P<naïve>é)",
        // Escapes.
        "\\x41", "\\x41\\x4A", "\\u00e9", "\\U0001F600", "\\N{EM DASH}", "\\N{latin small letter e with acute}",
        "\\N{KELVIN SIGN}", "\\101", "\\0", "\\00", "\\08", "\\a", "\\f", "\\v", "\\t", "\\n", "\\r", "\\-", "\\&",
        "\\#", "\\ ", "\\é", "\\*EATS", "\\$", "\\^", "\\.", "\\u0130", "\\u0131", "\\ud800", "[\\ud800-\\udfff]",
        "[^\\ud800]", "",
    };
    // Generated descriptions, every word on its own, and short texts aimed at anchors, repeats,
    // braces, control characters and an astral character.
    std::vector<std::string> texts = generated_descriptions(1200, 77);
    for (const std::string& w : words()) texts.push_back(w);
    for (const char* extra : {"", "\n", "x\n", "x\n\n", "\nx", "a\nb", "aaaa", "ab", "abcd", "cde", "abe", "x y",
                              "xy", "y", "z", "ba", "aab", "ace", "ade", "e", "\U0001F600", "—", "A", "AJ", "\x07",
                              "\x0B", "\x0C", "\x7F", "\x01", "^", "]", "-", "\\", "{", "}", "x{}", "x{a}", "x{2}"})
        texts.emplace_back(extra);
    expect_same_as_python(patterns, texts);
}

TEST(PyRegex, CaseSensitivePatterns) {
    // Run without re.I, so only the inline (?i) groups fold case. This checks that case-sensitive
    // matching stays exact for letters that fold to others, such as K and ß.
    const std::vector<std::string> patterns = {"café", "CAFÉ", "[a-z]+", "(?i)k", "(?i:İ)", "\\w", "K", "ß", "(?i)ß",
                                               "(?i)[^a-z]", "(?a)\\w", "σ", "\\bé"};
    std::vector<std::string> texts = generated_descriptions(600, 5);
    for (const std::string& w : words()) texts.push_back(w);
    // The false argument turns re.I off on both sides, since the oracle reads it from the flag
    // line.
    expect_same_as_python(patterns, texts, false);
}

TEST(PyRegex, RandomPatternsAgreeWithPython) {
    // Patterns put together from pieces: each must be refused by both or
    // found in the same texts by both.
    const std::vector<std::string> atoms = {
        "a", "e", "i", "I", "k", "s", "t", "x", "é", "É", "ß", "ẞ", "σ", "ς", "Σ", "ı", "İ", "ſ", "K", "ﬁ", "в", "ᲀ",
        "Ω", "𐐀", ".", "\\w", "\\W", "\\d", "\\s", "\\S", "\\b", "\\B", "^", "$", "\\Z", "\\A", "[a-z]", "[^a-z]",
        "[é-ü]", "[ıi]", "[\\w.]", "[^\\s\\d]", "[ß-ſ]", "\\.", "\\*", " ", "-", "&", "'", "(", ")", "|", "[", "]",
        "{2}", "{1,3}", "*", "+", "?", "*?", "++", "(?=", "(?!", "(?<=", "(?<!", "(?:", "(?i:", "(?-i:", "(?a:",
        "(?>", "\\1", "\\x", "\\q", "(?P<g>", "(?(1)",
    };
    // A fixed seed again, so the 1500 patterns are the same on each run.
    std::mt19937 rng(4242);
    auto pick = [&rng](size_t n) { return static_cast<size_t>(rng() % n); };
    std::vector<std::string> patterns;
    for (int i = 0; i < 1500; ++i) {
        std::string p;
        // Each pattern joins 1 to 7 atoms, several of which open a group or leave a construct
        // unfinished.
        size_t n = 1 + pick(7);
        for (size_t j = 0; j < n; ++j) p += atoms[pick(atoms.size())];
        // Close what was opened, most of the time, so that most patterns compile.
        if (pick(4) != 0) {
            int open = 0;
            // Counts the parentheses still open, skipping the character after each backslash so an
            // escaped parenthesis is not counted. For example, "(?(1)" followed by "x" counts two
            // opens and one close, giving "(?(1)x)".
            for (size_t k = 0; k < p.size(); ++k) {
                if (p[k] == '\\') {
                    ++k;
                    continue;
                }
                if (p[k] == '(') ++open;
                if (p[k] == ')' && open > 0) --open;
            }
            p += std::string(static_cast<size_t>(open), ')');
        }
        patterns.push_back(p);
    }
    std::vector<std::string> texts = generated_descriptions(300, 99);
    for (const std::string& w : words()) texts.push_back(w);
    expect_same_as_python(patterns, texts);
}

// Patterns both engines refuse; the three short texts matter little, since the comparison is of
// the error messages and their positions.
TEST(PyRegex, RefusalsReadAsPythonsErrors) {
    const std::vector<std::string> patterns = {
        "(", ")", "a)", "[", "[a", "[a-", "a**", "*a", "+", "?", "a{2,1}", "\\", "a\\", "\\q", "\\8", "[\\8]", "\\400",
        "[\\400]", "\\x4", "\\xg", "\\u12", "\\U0011ffff", "\\U1234", "\\N{NOPE}", "\\N", "\\N{", "\\N{}", "[z-a]",
        "[\\d-z]", "[a-\\d]", "(?P<1>x)", "(?P<n>x)(?P<n>y)", "(?P<>x)", "(?P<n", "(?P=n)", "(?P", "(?Px)", "(?<=a+)b",
        "(?<=a|bc)", "(?<=a{1,2})", "(?z)", "(?", "a(?i)b", "(?i", "(?i-", "(?i-i:a)", "(?-:a)", "(?-)", "(?L)x",
        "(?au)x", "(?-a:x)", "(?-u:x)", "(?a-i", "(?ix:", "(?(2)a|b)", "(?(a)b)", "(?(0)a)", "(?(1)a|b|c)", "(?(-1)a)",
        "(?(1", "(?#abc", "(?<x>a)", "(?<a", "(?<", "\\2", "(a)\\2", "(a\\1)", "x{4294967295}", "x{1,4294967296}",
        "(?x)[", "x\n(", "a\nb\n)", "(?x)a\n  b )", "^*", "\\b+", "(?i)*", "$?", "[\\A]", "[\\Z]", "[\\B]", "(?P<a-b>x)",
        "(?P<é>x)(?P=é", "\\g<1>", "(?<=\\b\\w)x", "[]", "[^]",
    };
    expect_same_as_python(patterns, {"a", "x", ""});
}

TEST(PyRegex, RefusedHereThoughPythonTakesThem) {
    // Python compares backreferences by lower-casing both sides, which
    // PCRE2 cannot do; counts beyond PCRE2's limit; the TEMPLATE flag;
    // nesting deeper than the parser follows.
    const struct {
        std::string pattern;
        std::string message;
    } cases[] = {
        {"(a)\\1", "backreferences are not supported at position 3"},
        {"(?P<x>a)(?P=x)", "backreferences are not supported at position 8"},
        {"x{70000}", "the repetition number is too large (the most is 65535) at position 2"},
        {"x{1,65536}", "the repetition number is too large (the most is 65535) at position 2"},
        {"(?t)a", "the TEMPLATE flag is not supported at position 0"},
        {std::string(300, '(') + std::string(300, ')'), "too many nested parentheses (more than 200) at position 201"},
    };
    for (const auto& c : cases) {
        try {
            // Reaching the next line means nothing was thrown, which is itself the failure.
            PyRegex::compile(c.pattern, true);
            ADD_FAILURE() << c.pattern << ": no error";
        } catch (const Error& e) {
            EXPECT_EQ(e.what(), c.message) << c.pattern;
            EXPECT_EQ(e.kind(), ErrorKind::BadInput);
        }
    }
    // The limits themselves are accepted: a count of exactly 65535 and 199 nested groups compile,
    // so the refusals above are only of what lies past them.
    EXPECT_NO_THROW(PyRegex::compile("x{65535}", true));
    EXPECT_NO_THROW(PyRegex::compile(std::string(199, '(') + std::string(199, ')'), true));
}

// ---------------------------------------------------------------------------
// Character classes, character by character over all of Unicode.

// The code points (surrogates left out) in ranges, one line per pattern:
// "lo-hi lo-hi ..." in hex; what a single-character pattern matches.
const char* CLASS_ORACLE = R"(
import re, sys, warnings
warnings.simplefilter('ignore')
chars = ''.join(map(chr, range(0xD800))) + ''.join(map(chr, range(0xE000, 0x110000)))
def code_point(index):
    return index if index < 0xD800 else index + 0x800
for line in sys.stdin.read().split('\n'):
    if not line:
        continue
    flags = re.I if line[0] == 'i' else 0
    pattern = bytes.fromhex(line[1:]).decode()
    # Runs of matching characters: "(?:p)+" finds each run in one match.
    head = pattern[:4] if pattern[:2] == '(?' and pattern[3:4] == ')' else ''
    r = re.compile(head + '(?:' + pattern[len(head):] + ')+', flags)
    ranges = []
    for m in r.finditer(chars):
        start, end = m.start(), m.end()
        if start < 0xD800 < end:
            ranges.append((start, 0xD7FF))
            start = 0xD800
        ranges.append((code_point(start), code_point(end - 1)))
    print(' '.join('%x-%x' % r for r in ranges))
)";

// Holds every Unicode scalar value once, in code point order, as a single UTF-8 string. The
// surrogates D800 to DFFF are left out, leaving 1,112,064 characters. m_points[i] is the i-th
// character, and m_offsets[i] is its first byte in m_text.
class AllCharacters {
public:
    AllCharacters() {
        for (char32_t c = 0; c <= 0x10FFFF; ++c) {
            if (c >= 0xD800 && c <= 0xDFFF) continue;
            m_points.push_back(c);
            // The offset is recorded before the character is appended, so it marks where the
            // character starts.
            m_offsets.push_back(m_text.size());
            append_utf8(m_text, c);
        }
        // One more offset, the end of the text, lets the slice of character i always be
        // m_offsets[i] to m_offsets[i + 1], the last one included.
        m_offsets.push_back(m_text.size());
    }
    // The ranges of code points a single-character pattern finds, by halving
    // the text wherever the pattern is found in it, down to short pieces
    // whose characters are tried one by one.
    std::string matching(const PyRegex& re) const {
        std::vector<char32_t> found;
        // Checks the half-open range of characters [a, b). A slice with no match is dropped whole,
        // which skips most of Unicode for narrow classes. Each slice begins and ends on character
        // boundaries, so it is whole UTF-8. This pruning holds only for patterns that match single
        // characters.
        std::function<void(size_t, size_t)> visit = [&](size_t a, size_t b) {
            std::string_view slice(m_text.data() + m_offsets[a], m_offsets[b] - m_offsets[a]);
            if (!re.search_valid(slice)) return;
            // Ranges of 64 characters or fewer are tried one character at a time, so each match is
            // pinned to one code point.
            if (b - a <= 64) {
                for (size_t i = a; i < b; ++i)
                    if (re.search_valid(std::string_view(m_text.data() + m_offsets[i], m_offsets[i + 1] - m_offsets[i])))
                        found.push_back(m_points[i]);
                return;
            }
            // The left half is visited before the right, so found comes out in ascending code
            // point order, which the run merging below relies on.
            visit(a, (a + b) / 2);
            visit((a + b) / 2, b);
        };
        visit(0, m_points.size());
        std::string out;
        // Merges consecutive code points into "lo-hi" runs in the oracle's format, with a lone one
        // written as, for example, "7a-7a". Since surrogates are absent from m_points, D7FF and
        // E000 are never consecutive values. A class holding both therefore splits into two runs,
        // just as the oracle splits a run across the gap.
        for (size_t i = 0; i < found.size();) {
            size_t j = i;
            while (j + 1 < found.size() && found[j + 1] == found[j] + 1) ++j;
            char buf[32];
            std::snprintf(buf, sizeof buf, "%s%x-%x", out.empty() ? "" : " ", unsigned(found[i]), unsigned(found[j]));
            out += buf;
            i = j + 1;
        }
        return out;
    }

private:
    std::vector<char32_t> m_points;
    std::vector<size_t> m_offsets;
    std::string m_text;
};

TEST(PyRegex, CharacterClassesHoldPythonsCharacters) {
    // Each probe pairs a pattern with whether re.I is on. Case-insensitive single letters check
    // that each holds exactly the set of characters Python folds together.
    const std::vector<std::pair<std::string, bool>> probes = {
        {"\\w", false},     {"\\W", false},       {"\\d", false},        {"\\D", true},      {"\\s", false},
        {"\\S", true},      {"(?a)\\w", true},    {"(?a)\\s", true},     {"(?a)\\d", false}, {".", true},
        {"(?s).", false},   {"i", true},          {"I", true},           {"k", true},        {"s", true},
        {"ß", true},        {"σ", true},          {"ı", true},           {"İ", true},        {"µ", true},
        {"ι", true},        {"в", true},          {"ǅ", true},           {"ﬅ", true},        {"(?a)k", true},
        {"[a-z]", true},    {"[^a-z]", true},     {"[\\w]", true},       {"[^\\W\\d]", true}, {"[À-Þ]", true},
        {"[Ͱ-Ͽ]", true},    {"[Ѐ-ӿ]", true},      {"[\\u1f00-\\u1fff]", true}, {"[\\U00010400-\\U0001044f]", true},
        {"[\\U00010400x]", true}, {"[\\x00-\\U0010ffff]", true}, {"(?a)[à-þa-z]", true}, {"[\\s\\d]", true},
    };
    std::string input;
    // One line per probe: the flag character, then the hex of the pattern, which the oracle reads
    // back as line[0] and line[1:].
    for (const auto& [pattern, ignore_case] : probes) input += (ignore_case ? "i" : "-") + hex_lines({pattern});
    auto result = run_python(CLASS_ORACLE, input);
    ASSERT_EQ(result.exit_code, 0) << result.err;
    std::istringstream in(result.out);
    AllCharacters all;
    for (const auto& [pattern, ignore_case] : probes) {
        std::string expected;
        std::getline(in, expected);
        // On a mismatch, the translated pattern is printed next to the source to show where the
        // two differ.
        EXPECT_EQ(all.matching(PyRegex::compile(pattern, ignore_case)), expected)
            << pattern << " -> " << translate_python_regex(pattern, ignore_case);
    }
}

TEST(PyRegex, WordBoundaryAfterEveryCharacterOfTheBmp) {
    // \b and \B between a letter and each character: Python's word
    // characters are letters, digits (any script) and the underscore.
    std::string texts;
    std::vector<std::string> subjects;
    // Each subject is "a" followed by one BMP character other than NUL and the surrogates.
    for (char32_t c = 1; c < 0x10000; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        // In the oracle, a\b matches exactly when the character after "a" is not a word character.
        // With an "x" placed in front, \Ba\B. matches exactly when it is a word character and not
        // a newline. Together they check Python's word set over the whole BMP.
        std::string s = "a";
        append_utf8(s, c);
        subjects.push_back(s);
    }
    const char* oracle = R"(
import re, sys
lines = sys.stdin.read().split('\n')[:-1]
b = re.compile(r'a\b', re.I)
nb = re.compile(r'\Ba\B.', re.I)
sys.stdout.write(''.join('1' if b.search(t) else '0' for t in (bytes.fromhex(l).decode() for l in lines)) + '\n')
sys.stdout.write(''.join('1' if nb.search('x' + t) else '0' for t in (bytes.fromhex(l).decode() for l in lines)) + '\n')
)";
    auto result = run_python(oracle, hex_lines(subjects));
    ASSERT_EQ(result.exit_code, 0) << result.err;
    std::istringstream in(result.out);
    std::string expected_b, expected_nb;
    std::getline(in, expected_b);
    std::getline(in, expected_nb);
    PyRegex b = PyRegex::compile("a\\b", true);
    PyRegex nb = PyRegex::compile("\\Ba\\B.", true);
    std::string ours_b, ours_nb;
    for (const std::string& s : subjects) {
        ours_b += b.search(s) ? '1' : '0';
        // The "x" is added here as in the oracle, so \B before "a" holds and only the character
        // after "a" decides the result.
        ours_nb += nb.search("x" + s) ? '1' : '0';
    }
    EXPECT_EQ(ours_b, expected_b);
    EXPECT_EQ(ours_nb, expected_nb);
}

TEST(PyRegex, CaseTablesAreThoseOfThisPython) {
    // The committed tables against the generator's output on this python3.
    auto result = testing::run_command({"/usr/bin/python3", (testing::source_dir() / "scripts" / "gen_pycase.py").string()});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, testing::read_file(testing::source_dir() / "src" / "base" / "pycase_data.inc"));
    // Spot checks of single-character results of the case functions, for letters whose Python
    // lower or upper case is not the obvious one.
    EXPECT_EQ(python_lower(U'İ'), U'i');
    EXPECT_EQ(python_upper(U'ß'), U'S');
    EXPECT_EQ(python_lower(U'K'), U'k');
}

TEST(PyRegex, CatastrophicBacktrackingIsNotFound) {
    // Nested repeats with no possible match backtrack exponentially. The test expects search to
    // report no match for 40 "a"s and a "b", and still find the match when the "b" is absent.
    PyRegex re = PyRegex::compile("(a+)+$", true);
    EXPECT_FALSE(re.search(std::string(40, 'a') + "b"));
    EXPECT_TRUE(re.search(std::string(40, 'a')));
    // Nested stars over 5000 "a"s with no "x" is expected to give no match, not an exception.
    PyRegex nested = PyRegex::compile("(?:(?:a*)*)*x", true);
    EXPECT_FALSE(nested.search(std::string(5000, 'a')));
}

TEST(PyRegex, TextThatIsNotUtf8) {
    PyRegex re = PyRegex::compile("caf.", true);
    EXPECT_TRUE(re.search("CAF\xff"));
    EXPECT_FALSE(PyRegex::compile("\\w", true).search("\xff\xfe"));
    EXPECT_TRUE(PyRegex::compile("\\ufffd", true).search("\xff"));
}

TEST(PyRegex, LongAlternationIsCompiledInParts) {
    // More alternatives than one PCRE2 pattern holds (64 KiB of code).
    std::string pattern;
    std::vector<std::string> names;
    // 9000 alternatives exceed what one PCRE2 pattern can hold. 7919 has no factor in common with
    // 100000, so i * 7919 % 100000 gives 9000 distinct numbers. For i = 8999 that is 71263081 %
    // 100000 = 63081, giving "merchant63081".
    for (int i = 0; i < 9000; ++i) {
        names.push_back("merchant" + std::to_string(i * 7919 % 100000));
        pattern += (i ? "|" : "") + names.back() + " inc";
    }
    PyRegex re = PyRegex::compile(pattern, true);
    // substr(8) drops "merchant", so the text spells the last alternative in capitals inside a
    // longer text. This checks that the last part is searched and that case folding holds in every
    // part.
    EXPECT_TRUE(re.search("paid MERCHANT" + names[8999].substr(8) + " INC today"));
    EXPECT_TRUE(re.search(names[0] + " inc"));
    // Every alternative has digits after "merchant", so the bare word must match none of them.
    EXPECT_FALSE(re.search("merchant inc"));
}

}  // namespace
}  // namespace tallowmere
