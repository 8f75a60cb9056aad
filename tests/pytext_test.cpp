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

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Each double's repr, its two-digit rounding and its round(…, 2), compared
// with Debian's python3 on the same bits.
TEST(PyText, DoubleFormattingMatchesPython) {
    const std::vector<double> values = {
        0.0, -0.0, 1.0, 12.0, -45.5, 0.1, 0.1 + 0.2, 1e16, 1.5e16, 9999999999999998.0, 1e15, 1e-4,
        1e-5, 0.00012345, 123456789.125, 2.675, 0.125, 0.375, -0.004, 5e-324, 1.7976931348623157e308,
        -1e22, 1.0 / 3.0, 100.0, 0.5, 2.5, 1234.565, -3.14159, 1e100, 123e-20,
    };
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
        std::string got = repr_double(d) + " " + format_fixed(d, 2) + " " + repr_double(round2(d)) + " " +
                          format_fixed(d, 1);
        EXPECT_EQ(got, expected[i]) << "value #" << i;
    }
}

// Texts that Python's float() accepts or refuses, compared with python3.
TEST(PyText, ParseFloatMatchesPython) {
    const std::vector<std::string> texts = {
        "12.5", "  12.5\t", "1_000", "1__000", "_1", "1_", "1_.5", "1._5", "1e1_0", "-INF", "+inf", "Infinity",
        "-iNfInItY", "nan", "-NaN", "nan(1)", "12,50", "$5", "", "   ", ".5", "5.", ".", "+.5e-3", "1E3", "1e",
        "e5", "0x10", "1e999", "-1e999", "1e-400", "\u00a012\u2003", "\u0661\u0662", "12\u200b", "１２.５",
        "+-1", "1.2.3", "0012", "inf inity", "\u00b2",
    };
    std::string input;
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
        if (expected[i] == "ERROR") {
            EXPECT_FALSE(got.has_value()) << repr_string(texts[i]);
            continue;
        }
        ASSERT_TRUE(got.has_value()) << repr_string(texts[i]);
        EXPECT_EQ(repr_double(*got), expected[i]) << repr_string(texts[i]);
    }
}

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
        EXPECT_EQ(testing::hex_lines({replace_invalid_utf8(texts[i])}), expected[i] + "\n") << i;
    }
    EXPECT_EQ(replace_invalid_utf8("a\xed\xa0\x80" "b\xed\xbf\xbf"), "a\uFFFD" "b\uFFFD");
    EXPECT_EQ(replace_invalid_utf8("\xed\xa0"), "\uFFFD\uFFFD");
}

// Every code point that Python's str.isdigit accepts, and no other: digits of
// any script, superscripts and circled digits, none assigned after the Unicode
// version Python knows.
TEST(PyText, DigitsAreTheOnesPythonCounts) {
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
    EXPECT_EQ(strip("\u3000 a b \u2029"), "a b");
    EXPECT_EQ(strip("\u200bx"), "\u200bx");  // zero-width space is not white space in Python
    EXPECT_EQ(split_whitespace(" a\u00a0 b\tc "), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(lower("ÀÉÎ STRASSE İ"), "àéî strasse i\u0307");
    EXPECT_EQ(lower("ΟΔΟΣ"), "οδος");  // final sigma, as Python lowers it
    EXPECT_TRUE(is_python_digit(U'\u00b2'));
    EXPECT_TRUE(is_python_digit(U'\u2460'));
    EXPECT_TRUE(is_python_digit(U'\u0663'));
    EXPECT_FALSE(is_python_digit(U'\u00bd'));
    EXPECT_EQ(code_point_count("caf\u00e9\U0001F600"), 5u);
    EXPECT_EQ(first_code_points("caf\u00e9s", 4), "caf\u00e9");
    EXPECT_FALSE(is_valid_utf8("\xc3\x28"));
    EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));  // a lone surrogate
    EXPECT_TRUE(is_valid_utf8("caf\u00e9"));
}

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

// Random bit patterns: the appending form is what repr() prints.
TEST(PyText, AppendReprDoubleMatchesPython) {
    std::mt19937_64 random(11);
    std::vector<double> values;
    std::string input;
    while (values.size() < 3000) {
        uint64_t bits = random();
        double d;
        std::memcpy(&d, &bits, sizeof d);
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
        std::string out = "x";
        append_repr_double(out, d);
        ASSERT_EQ(out, "x" + line);
    }
}

struct TextCase {
    Value value;
    std::string text;
};

TEST(Conversions, TextConversion) {
    const std::vector<TextCase> cases = {
        {Value(42), "42"},
        {Value(-7), "-7"},
        {Value(12.0), "12.0"},
        {Value(0.1), "0.1"},
        {Value(1e-5), "1e-05"},
        {Value(1.5e16), "1.5e+16"},
        {Value(true), "True"},
        {Value(false), "False"},
        {Value(" kept "), " kept "},
        {Value(), "None"},
        {Value::big_int("123456789012345678901234567890", 1.2345678901234568e29), "123456789012345678901234567890"},
        {Value(Value::List{Value(1), Value("a")}), "[1, 'a']"},
        {Value(Value::Map{{"k", Value(1.5)}}), "{'k': 1.5}"},
        {Value::other("Decimal('1.50')", "Decimal"), "Decimal('1.50')"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(to_text(c.value), c.text);
        // Taking the text out of a copy gives the same, and leaves the original alone.
        Value copy = c.value;
        EXPECT_EQ(to_text(std::move(copy)), c.text);
        EXPECT_EQ(to_text(c.value), c.text);
    }
}

TEST(Conversions, NumericConversion) {
    EXPECT_EQ(to_number(Value(" 12.5 ")), 12.5);
    EXPECT_EQ(to_number(Value("1_000")), 1000.0);
    EXPECT_EQ(to_number(Value("-INF")), -INFINITY);
    EXPECT_EQ(to_number(Value(7)), 7.0);
    EXPECT_EQ(to_number(Value(true)), 1.0);
    EXPECT_EQ(to_number(Value(false)), 0.0);
    EXPECT_EQ(to_number(Value(2.5)), 2.5);
    EXPECT_EQ(to_number(Value::big_int("100000000000000000000", 1e20)), 1e20);
    EXPECT_EQ(to_number(Value::other("1.50", "Decimal", 1.5)), 1.5);
    struct Bad {
        Value value;
        std::string message;
    };
    const std::vector<Bad> bad = {
        {Value("12,50"), "could not convert string to float: '12,50'"},
        {Value("$5"), "could not convert string to float: '$5'"},
        {Value(""), "could not convert string to float: ''"},
        {Value(), "float() argument must be a string or a real number, not 'NoneType'"},
        {Value::list(), "float() argument must be a string or a real number, not 'list'"},
        {Value::map(), "float() argument must be a string or a real number, not 'dict'"},
        {Value::other("{'k'}", "set"), "float() argument must be a string or a real number, not 'set'"},
        {Value::big_int("1" + std::string(400, '0'), INFINITY), "int too large to convert to float"},
        {Value::big_int("-1" + std::string(400, '0'), -INFINITY), "int too large to convert to float"},
    };
    for (const auto& b : bad) {
        try {
            to_number(b.value);
            ADD_FAILURE() << "accepted " << to_text(b.value);
        } catch (const Error& e) {
            EXPECT_EQ(std::string(e.what()), b.message);
        }
    }
}

TEST(Models, DefaultsAndMapForm) {
    CanonicalTransaction row{.statement_start = "2024-01-01", .statement_end = "2024-01-31", .amount = -5.0};
    EXPECT_EQ(row.account_type, "");
    EXPECT_EQ(row.category, "");
    EXPECT_EQ(row.note, "");
    Value m = to_map(row);
    ASSERT_EQ(m.as_map().size(), 18u);
    EXPECT_EQ(m.as_map()[7].first, "balance");
    EXPECT_TRUE(m.as_map()[7].second.is_null());
    EXPECT_EQ(m.as_map()[17].first, "note");

    FileParseDiagnostics d{.source_file = "a.pdf"};
    Value dm = to_map(d);
    ASSERT_EQ(dm.as_map().size(), 9u);
    EXPECT_EQ(dm.as_map()[8].first, "error_message");
    EXPECT_TRUE(dm.as_map()[8].second.is_null());
    EXPECT_TRUE(dm.find("parser_candidates")->is_list());
    EXPECT_EQ(to_json(dm.as_map()[6].second), "[]");
}

// json.dumps(indent=2, ensure_ascii=True) on the same document.
TEST(JsonWriter, MatchesPythonJsonDumps) {
    Value doc(Value::Map{
        {"text", Value("caf\u00e9 \"q\" \\ / \x7f\x01\t\n emoji \U0001F600")},
        {"numbers", Value(Value::List{Value(1), Value(0.1), Value(12.0), Value(1e16), Value(-0.0),
                                      Value(NAN), Value(INFINITY), Value(-INFINITY), Value(1e-7)})},
        {"empty_list", Value::list()},
        {"empty_map", Value::map()},
        {"nested", Value(Value::Map{{"t", Value(true)}, {"f", Value(false)}, {"n", Value()}})},
    });
    auto py = run_python(
        "import json, sys\n"
        "doc = {'text': 'caf\\u00e9 \"q\" \\\\ / \\x7f\\x01\\t\\n emoji \\U0001F600',\n"
        "       'numbers': [1, 0.1, 12.0, 1e16, -0.0, float('nan'), float('inf'), float('-inf'), 1e-7],\n"
        "       'empty_list': [], 'empty_map': {}, 'nested': {'t': True, 'f': False, 'n': None}}\n"
        "sys.stdout.write(json.dumps(doc, indent=2, ensure_ascii=True))\n"
        "sys.stdout.write('\\n---\\n')\n"
        "sys.stdout.write(json.dumps(doc, ensure_ascii=True))\n");
    ASSERT_EQ(py.exit_code, 0) << py.err;
    EXPECT_EQ(to_json(doc, 2) + "\n---\n" + to_json(doc), py.out);
}

// Texts that are not UTF-8 (file names in another encoding) are written as
// Python writes the names it decoded with surrogateescape: each stray byte
// as one escape, nothing after it lost.
TEST(JsonWriter, BytesThatAreNotUtf8) {
    const std::vector<std::string> cases = {
        "caf\xe9.pdf",                 // Latin-1 e acute before ASCII
        "x\xff\xfey.pdf",              // bytes that start no sequence
        "\xe2\x82",                    // a sequence cut short at the end
        "a\xc0\xaf" "b",              // overlong slash
        "\xed\xa0\x80z",               // an encoded surrogate
        "\xf4\x90\x80\x80!",           // beyond U+10FFFF
        "\x80\xc3\xa9\xf0\x9f\x92\xb0",  // a stray continuation, then valid text
    };
    auto py = run_python(
        "import json, sys\n"
        "for line in sys.stdin.read().split()[:]:\n"
        "    print(json.dumps(bytes.fromhex(line).decode('utf-8', 'surrogateescape')))\n",
        testing::hex_lines(cases));
    ASSERT_EQ(py.exit_code, 0) << py.err;
    std::istringstream lines(py.out);
    for (const auto& text : cases) {
        std::string expected;
        std::getline(lines, expected);
        EXPECT_EQ(to_json(Value(text)), expected);
    }
}

}  // namespace
}  // namespace tallowmere
