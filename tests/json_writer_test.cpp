#include "base/json_writer.h"

#include <gtest/gtest.h>

#include <sstream>

#include "base/pytext.h"
#include "test_support.h"

namespace tallowmere {
namespace {

using testing::hex_lines;
using testing::run_python;

// Texts with one character that needs escaping at every position around the
// eight-byte steps of the scan, compared with Python's json.dumps.
TEST(JsonWriter, QuotingMatchesPythonAtEveryPosition) {
    const std::vector<std::string> specials = {"\"", "\\", "\x01", "\x1f", "\x7f", "\n", "\xC3\xA9",
                                               "\xF0\x9F\x98\x80", "\xFF", " ", "~"};
    std::vector<std::string> texts;
    for (const auto& special : specials)
        for (size_t position = 0; position < 20; ++position)
            texts.push_back(std::string(position, 'a') + special + std::string(19 - position, 'b'));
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

}  // namespace
}  // namespace tallowmere
