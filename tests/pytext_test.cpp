/*
 * Compares the Python-compatible text helpers with a real Python interpreter. Each test hands its
 * inputs to a short script through run_python, splits the output into lines and compares line i
 * with the C++ result for input i. Doubles cross as %a hex text so that float.fromhex rebuilds the
 * exact bits. Strings cross as repr_string literals read back by ast.literal_eval, or as hex lines
 * when they may not be valid UTF-8. Exit code and line count are asserted before any comparison.
 */
#include "base/pytext.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <set>
#include <sstream>

#include "base/error.h"
#include "test_support.h"

namespace tallowmere {
namespace {

using testing::run_python;

// Splits at newlines and drops them; empty text gives no lines, so the count matches one print per
// input.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Each double's repr, its two-digit rounding and its round(…, 2), compared
// with Debian's python3 on the same bits.
TEST(PyText, DoubleFormattingMatchesPython) {
    // Signed zeros, halfway cases for two-place rounding, the smallest subnormal, the largest
    // finite double and values on either side of 1e16, where repr turns to exponent form, as it
    // does for 1e-5 but not 1e-4.
    const std::vector<double> values = {
        0.0, -0.0, 1.0, 12.0, -45.5, 0.1, 0.1 + 0.2, 1e16, 1.5e16, 9999999999999998.0, 1e15, 1e-4,
        1e-5, 0.00012345, 123456789.125, 2.675, 0.125, 0.375, -0.004, 5e-324, 1.7976931348623157e308,
        -1e22, 1.0 / 3.0, 100.0, 0.5, 2.5, 1234.565, -3.14159, 1e100, 123e-20,
        // Amounts, and the longest texts without an exponent.
        -1234567.89, -0.01, 250000.0, 0.00010000000000000002, -0.00012345678901234567, 123456789012345.67,
        4503599627370497.0, 1e15 + 0.5,
    };
    // %a gives the exact bits as hex, one value per line, which float.fromhex rebuilds without
    // decimal rounding; the longest such text fits in 32 bytes.
    std::string input;
    for (double d : values) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%a\n", d);
        input += buf;
    }
    auto py = run_python(
        "import sys\n"
        "for line in sys.stdin:\n"
        "    d = float.fromhex(line.strip())\n"
        "    print(repr(d), f'{d:.2f}', repr(round(d, 2)), f'{d:.1f}')\n",
        input);
    ASSERT_EQ(py.exit_code, 0) << py.err;
    auto expected = lines_of(py.out);
    ASSERT_EQ(expected.size(), values.size());
    for (size_t i = 0; i < values.size(); ++i) {
        double d = values[i];
        // round2 is checked through repr_double, so both the rounding and the text of its result
        // must match repr(round(d, 2)).
        std::string got = repr_double(d) + " " + format_fixed(d, 2) + " " + repr_double(round2(d)) + " " +
                          format_fixed(d, 1);
        EXPECT_EQ(got, expected[i]) << "value #" << i;
    }
}

// Texts that Python's float() accepts or refuses, compared with python3.
TEST(PyText, ParseFloatMatchesPython) {
    // Underscores in legal and illegal places, case variants of inf and nan, overflow, underflow,
    // and non-ASCII spaces and digits, which float() judges by Unicode rules.
    const std::vector<std::string> texts = {
        "12.5", "  12.5\t", "1_000", "1__000", "_1", "1_", "1_.5", "1._5", "1e1_0", "-INF", "+inf", "Infinity",
        "-iNfInItY", "nan", "-NaN", "nan(1)", "12,50", "$5", "", "   ", ".5", "5.", ".", "+.5e-3", "1E3", "1e",
        "e5", "0x10", "1e999", "-1e999", "1e-400", "\u00a012\u2003", "\u0661\u0662", "12\u200b", "１２.５",
        "+-1", "1.2.3", "0012", "inf inity", "\u00b2",
    };
    std::string input;
    // repr_string writes a Python literal that ast.literal_eval turns back into the same str, so
    // every text, odd characters included, crosses as one line.
    for (const auto& t : texts) input += repr_string(t) + "\n";
    auto py = run_python(
        "import sys, ast\n"
        "for line in sys.stdin:\n"
        "    s = ast.literal_eval(line)\n"
        "    try:\n"
        "        print(repr(float(s)))\n"
        "    except ValueError:\n"
        "        print('ERROR')\n",
        input);
    ASSERT_EQ(py.exit_code, 0) << py.err;
    auto expected = lines_of(py.out);
    ASSERT_EQ(expected.size(), texts.size());
    for (size_t i = 0; i < texts.size(); ++i) {
        auto got = parse_python_float(texts[i]);
        // A ValueError in Python appears as ERROR; the parser must then give an empty optional.
        if (expected[i] == "ERROR") {
            EXPECT_FALSE(got.has_value()) << repr_string(texts[i]);
            continue;
        }
        ASSERT_TRUE(got.has_value()) << repr_string(texts[i]);
        // Results are compared as repr text, so nan, inf and -0.0 are checked exactly, where ==
        // would fail on nan and ignore the sign of zero.
        EXPECT_EQ(repr_double(*got), expected[i]) << repr_string(texts[i]);
    }
}

// The bytes travel as hex so invalid UTF-8 survives; Python decodes them with surrogateescape and
// takes repr, and repr_string must produce the same literal.
TEST(PyText, ReprStringMatchesPython) {
    const std::vector<std::string> texts = {
        "acme_checking", "joe's", "say \"hi\"", "both ' and \"", "tab\there", "line\nbreak\r", "back\\slash",
        "caf\u00e9", "\u00a0nbsp", "\x7f\x01", "\u2028", "emoji \U0001F600", "\u200b", "",
        // Assigned after Unicode 14, the version Python 3.11 knows: escaped there.
        "\u0cf3", "\U0001F6DC",
        // Not UTF-8 (a file name in another encoding): each stray byte shows as
        // Python's surrogate escape of it.
        ".\xff", "n\xe9.csv", "joe's \xe2\x82x", "\xed\xa0\x80", "\xf0\x9f\x98", "\xc0\xaf", "\xf4\x90\x80\x80",
        "\x80\xbf\xc3\xa9",
    };
    // Output is written as UTF-8 bytes through stdout.buffer, so it does not depend on the
    // encoding stdout was opened with.
    auto py = run_python(
        "import sys\n"
        "for line in sys.stdin.read().split('\\n')[:-1]:\n"
        "    sys.stdout.buffer.write(repr(bytes.fromhex(line).decode('utf-8', 'surrogateescape')).encode() + b'\\n')\n",
        testing::hex_lines(texts));
    ASSERT_EQ(py.exit_code, 0) << py.err;
    auto expected = lines_of(py.out);
    ASSERT_EQ(expected.size(), texts.size());
    for (size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(repr_string(texts[i]), expected[i]);
}

// Each byte that Python's surrogate escape would escape becomes U+FFFD; a
// lone surrogate in UTF-8's form is one character; valid text stays as it is.
TEST(PyText, ReplaceInvalidUtf8ReplacesEachEscapedByte) {
    const std::vector<std::string> texts = {
        "", "plain", "caf\u00e9 \U0001F600 \uFFFD", ".\xff", "n\xe9.csv", "joe's \xe2\x82x", "\xf0\x9f\x98",
        "\xc0\xaf", "\xf4\x90\x80\x80", "\x80\xbf\xc3\xa9", "\xe2", "ab\xe2\x82", std::string("nul\0\xff", 5),
        std::string(20, 'a') + "\xfe" + std::string(20, 'b'),
    };
    auto py = run_python(
        "import sys\n"
        "for line in sys.stdin.read().split('\\n')[:-1]:\n"
        "    text = bytes.fromhex(line).decode('utf-8', 'surrogateescape')\n"
        "    text = ''.join('\\ufffd' if 0xdc80 <= ord(c) <= 0xdcff else c for c in text)\n"
        "    sys.stdout.buffer.write(text.encode().hex().encode() + b'\\n')\n",
        testing::hex_lines(texts));
    ASSERT_EQ(py.exit_code, 0) << py.err;
    auto expected = lines_of(py.out);
    ASSERT_EQ(expected.size(), texts.size());
    for (size_t i = 0; i < texts.size(); ++i) {
        // Both sides compare as hex, so a failure prints bytes rather than raw invalid text;
        // hex_lines ends with a newline, which lines_of removed from expected.
        EXPECT_EQ(testing::hex_lines({replace_invalid_utf8(texts[i])}), expected[i] + "\n") << i;
    }
    // Checked apart from the Python model, which escapes these bytes one by one: a complete
    // surrogate form collapses to one U+FFFD, while its two-byte prefix alone still gives two.
    EXPECT_EQ(replace_invalid_utf8("a\xed\xa0\x80" "b\xed\xbf\xbf"), "a\uFFFD" "b\uFFFD");
    EXPECT_EQ(replace_invalid_utf8("\xed\xa0"), "\uFFFD\uFFFD");
}

// Every code point that Python's str.isdigit accepts, and no other: digits of
// any script, superscripts and circled digits, none assigned after the Unicode
// version Python knows.
TEST(PyText, DigitsAreTheOnesPythonCounts) {
    // range(0x110000) covers every code point; the matches come back as one line of
    // space-separated decimal numbers.
    auto py = run_python("import sys\nprint(' '.join(str(c) for c in range(0x110000) if chr(c).isdigit()))\n");
    ASSERT_EQ(py.exit_code, 0) << py.err;
    std::set<char32_t> expected;
    std::istringstream in(py.out);
    for (unsigned long c; in >> c;) expected.insert(static_cast<char32_t>(c));
    std::set<char32_t> ours;
    for (char32_t c = 0; c < 0x110000; ++c)
        if (is_python_digit(c)) ours.insert(c);
    EXPECT_EQ(ours, expected);
}

TEST(PyText, TextHelpers) {
    // strip and split_whitespace use Python's notion of white space, so ideographic space,
    // paragraph separator and no-break space are all removed or split on.
    EXPECT_EQ(strip("\u3000 a b \u2029"), "a b");
    EXPECT_EQ(strip("\u200bx"), "\u200bx");  // zero-width space is not white space in Python
    EXPECT_EQ(split_whitespace(" a\u00a0 b\tc "), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(lower("ÀÉÎ STRASSE İ"), "àéî strasse i\u0307");
    EXPECT_EQ(lower("ΟΔΟΣ"), "οδος");  // final sigma, as Python lowers it
    EXPECT_TRUE(is_python_digit(U'\u00b2'));
    EXPECT_TRUE(is_python_digit(U'\u2460'));
    EXPECT_TRUE(is_python_digit(U'\u0663'));
    EXPECT_FALSE(is_python_digit(U'\u00bd'));
    // Code points, not bytes: é takes two bytes and the emoji four, yet the count is five.
    EXPECT_EQ(code_point_count("caf\u00e9\U0001F600"), 5u);
    EXPECT_EQ(first_code_points("caf\u00e9s", 4), "caf\u00e9");
    EXPECT_FALSE(is_valid_utf8("\xc3\x28"));
    EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));  // a lone surrogate
    EXPECT_TRUE(is_valid_utf8("caf\u00e9"));
}

// Unlike lower, casefold expands ß and ligatures and folds final sigma; answers come back as repr
// to compare with repr_string.
TEST(PyText, CasefoldMatchesPython) {
    const std::vector<std::string> texts = {
        "", "Ledger.CSV", "STRASSE Stra\u00dfe", "\u0130stanbul", "\u212aelvin", "\ufb01le",
        "\u03a3\u0391\u03a3 \u03bf\u03c2", "\u1e9e", "\u00c9T\u00c9", "\U00010400",
    };
    std::string input;
    for (const auto& t : texts) input += repr_string(t) + "\n";
    auto py = run_python("import sys, ast\nfor line in sys.stdin:\n    print(repr(ast.literal_eval(line).casefold()))\n",
                         input);
    ASSERT_EQ(py.exit_code, 0) << py.err;
    std::istringstream expected(py.out);
    for (const auto& t : texts) {
        std::string line;
        std::getline(expected, line);
        EXPECT_EQ(repr_string(casefold(t)), line) << repr_string(t);
    }
}

// Whole cents at every magnitude up to and past 1e13, where the cents'
// shortcut ends, and the doubles on either side of each (never whole cents):
// what repr() prints.
TEST(PyText, ReprOfCentsAndTheirNeighboursMatchesPython) {
    std::mt19937_64 random(5);
    std::vector<double> values = {0.0, -0.0, 0.01, -0.05, 0.1, 0.3, 0.1 + 0.2, 9999999999999.99, 1e13, 1e13 + 0.25};
    // limit grows tenfold from 10 to 1e17 cents, so amounts reach 1e15; the next step, 1e18, still
    // fits in int64, so the loop ends without overflow.
    for (int64_t limit = 10; limit <= 100'000'000'000'000'000; limit *= 10) {
        for (int i = 0; i < 40; ++i) {
            // Odd i flips the sign, giving 20 non-negative and 20 negative amounts per magnitude.
            const auto cents = static_cast<int64_t>(random() % static_cast<uint64_t>(limit)) * (i % 2 ? -1 : 1);
            const double d = static_cast<double>(cents) / 100.0;
            values.insert(values.end(), {d, std::nextafter(d, HUGE_VAL), std::nextafter(d, -HUGE_VAL)});
        }
    }
    std::string input;
    for (double d : values) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%a\n", d);
        input += buf;
    }
    auto py = run_python("import sys\nfor line in sys.stdin:\n    print(repr(float.fromhex(line.strip())))\n", input);
    ASSERT_EQ(py.exit_code, 0) << py.err;
    std::istringstream expected(py.out);
    for (double d : values) {
        std::string line;
        std::getline(expected, line);
        EXPECT_EQ(repr_double(d), line);
    }
}

// Random bit patterns: the appending form is what repr() prints.
TEST(PyText, AppendReprDoubleMatchesPython) {
    std::mt19937_64 random(11);
    std::vector<double> values;
    std::string input;
    while (values.size() < 3000) {
        uint64_t bits = random();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        // Random bits include NaN and infinity patterns; these are redrawn, so exactly 3000 finite
        // values are kept.
        if (!std::isfinite(d)) continue;
        // Half of them near the magnitudes of amounts.
        if (values.size() % 2) d = std::ldexp(std::fmod(d, 1.0), static_cast<int>(random() % 40) - 10);
        values.push_back(d);
        char buf[32];
        std::snprintf(buf, sizeof buf, "%a\n", d);
        input += buf;
    }
    auto py = run_python("import sys\nfor line in sys.stdin:\n    print(repr(float.fromhex(line.strip())))\n", input);
    ASSERT_EQ(py.exit_code, 0) << py.err;
    std::istringstream expected(py.out);
    for (double d : values) {
        std::string line;
        std::getline(expected, line);
        // The leading x checks that append_repr_double appends after existing text instead of
        // replacing it.
        std::string out = "x";
        append_repr_double(out, d);
        ASSERT_EQ(out, "x" + line);
    }
}

}  // namespace
}  // namespace tallowmere
