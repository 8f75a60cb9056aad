#include "base/json_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "base/pytext.h"
#include "base/value.h"
#include "test_support.h"

namespace tallowmere {
namespace {

using testing::hex_lines;
using testing::run_python;

// Texts of every length up to twenty with one character that needs escaping
// at every position: around the eight-byte steps of the scan, in its last
// (overlapping) word and in a text shorter than a word; compared with
// Python's json.dumps.
TEST(JsonWriter, QuotingMatchesPythonAtEveryPosition) {
    const std::vector<std::string> specials = {"\"", "\\", "\x01", "\x1f", "\x7f", "\n", "\xC3\xA9",
                                               "\xF0\x9F\x98\x80", "\xFF", " ", "~"};
    std::vector<std::string> texts;
    for (const auto& special : specials)
        for (size_t length = 0; length < 20; ++length)
            for (size_t position = 0; position <= length; ++position)
                texts.push_back(std::string(position, 'a') + special + std::string(length - position, 'b'));
    texts.push_back("");
    auto py = run_python(
        "import sys, json\n"
        "for line in sys.stdin:\n"
        "    print(json.dumps(bytes.fromhex(line.strip()).decode('utf-8', 'surrogateescape')))\n",
        hex_lines(texts));
    ASSERT_EQ(py.exit_code, 0) << py.err;
    std::istringstream expected(py.out);
    for (const auto& text : texts) {
        std::string line;
        std::getline(expected, line);
        std::string appended = "x";
        append_json_quoted(appended, text);
        EXPECT_EQ(appended, "x" + line) << repr_string(text);
        EXPECT_EQ(json_quote(text), line);
    }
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
