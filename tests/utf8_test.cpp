#include "base/utf8.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "base/pytext.h"
#include "test_support.h"

namespace tallowmere {
namespace {

using testing::run_python;

struct SequenceCase {
    std::string bytes;
    size_t length;  // of the valid sequence at the start, 0 for none
};

// Python's strict decoder: no overlong forms, no surrogates, nothing above
// U+10FFFF, no cut-off sequences.
TEST(Utf8, ValidSequences) {
    const std::vector<SequenceCase> cases = {
        {"a", 1},
        {"\xc3\xa9", 2},
        {"\xe2\x82\xac", 3},
        {"\xf0\x9f\x98\x80", 4},
        {"\xf4\x8f\xbf\xbf", 4},  // U+10FFFF
        {"", 0},
        {"\x80", 0},              // a continuation byte
        {"\xc0\x80", 0},          // overlong
        {"\xc1\xbf", 0},          // overlong
        {"\xe0\x9f\xbf", 0},      // overlong
        {"\xf0\x8f\xbf\xbf", 0},  // overlong
        {"\xed\xa0\x80", 0},      // a surrogate
        {"\xf4\x90\x80\x80", 0},  // above U+10FFFF
        {"\xf5\x80\x80\x80", 0},
        {"\xe2\x82", 0},          // cut off
        {"\xc3\x28", 0},
    };
    for (const SequenceCase& c : cases) {
        EXPECT_EQ(valid_utf8_sequence_length(c.bytes), c.length) << ::testing::PrintToString(c.bytes);
        EXPECT_EQ(is_valid_utf8(c.bytes), c.length == c.bytes.size())
            << ::testing::PrintToString(c.bytes);
    }
    EXPECT_EQ(valid_utf8_sequence_length("\xc3\xa9tail"), 2u);
}

struct EscapeCase {
    std::string bytes;
    std::u32string code_points;  // as bytes.decode('utf-8', 'surrogateescape') gives them
};

TEST(Utf8, SurrogateEscapesRoundTrip) {
    // Lone surrogates cannot be written as literals.
    const char32_t cp_ff = 0xDCFF, cp_e2 = 0xDCE2, cp_82 = 0xDC82, cp_c0 = 0xDCC0, cp_80 = 0xDC80, cp_ed = 0xDCED,
                   cp_a0 = 0xDCA0, cp_f0 = 0xDCF0, cp_9f = 0xDC9F, cp_98 = 0xDC98;
    const std::vector<EscapeCase> cases = {
        {"caf\xc3\xa9", U"caf\u00e9"},
        {"a\xffz", {U'a', cp_ff, U'z'}},
        {"\xe2\x82\x41", {cp_e2, cp_82, U'A'}},  // a sequence broken by its third byte
        {"\xc0\x80", {cp_c0, cp_80}},              // overlong
        {"\xed\xa0\x80", {cp_ed, cp_a0, cp_80}},   // a surrogate
        {"\xf0\x9f\x98", {cp_f0, cp_9f, cp_98}},   // cut off at the end
        {"\xf0\x9f\x98\x80!", U"\U0001F600!"},
    };
    for (const EscapeCase& c : cases) {
        EXPECT_EQ(decode_surrogateescape(c.bytes), c.code_points) << ::testing::PrintToString(c.bytes);
        EXPECT_EQ(encode_surrogateescape(c.code_points), c.bytes) << ::testing::PrintToString(c.bytes);
    }
}

TEST(Utf8, EncodingAndCounting) {
    for (char32_t cp : {U'\0', U'a', U'\u00e9', U'\u07ff', U'\u0800', U'\uffff', U'\U00010000', U'\U0010ffff'}) {
        std::string one;
        append_utf8(one, cp);
        EXPECT_TRUE(is_valid_utf8(one)) << uint32_t(cp);
        EXPECT_EQ(utf8_to_u32(one), std::u32string(1, cp)) << uint32_t(cp);
        char buffer[4];
        EXPECT_EQ(std::string(buffer, write_utf8(buffer, cp)), one) << uint32_t(cp);
    }
    EXPECT_EQ(u32_to_utf8(U"caf\u00e9\U0001F600"), "caf\xc3\xa9\xf0\x9f\x98\x80");
    EXPECT_EQ(code_point_count("caf\u00e9\U0001F600"), 5u);
    EXPECT_EQ(first_code_points("caf\u00e9s", 4), "caf\u00e9");
    EXPECT_EQ(first_code_points("ab", 5), "ab");
    EXPECT_TRUE(is_utf8_continuation('\x80'));
    EXPECT_FALSE(is_utf8_continuation('\xc3'));
    EXPECT_FALSE(is_utf8_continuation('a'));
}

// Positions as Python's decoder reports them: from the start in one piece,
// from the start of each 8192-byte chunk when read as a text file.
TEST(Utf8, DecodingErrorsAsPythonWordsThem) {
    EXPECT_EQ(utf8_decode_error("ab\xff"), "'utf-8' codec can't decode byte 0xff in position 2: invalid start byte");
    EXPECT_EQ(utf8_decode_error("a\xe2\x82"),
              "'utf-8' codec can't decode bytes in position 1-2: unexpected end of data");
    EXPECT_EQ(utf8_decode_error("\xe2\x28"),
              "'utf-8' codec can't decode byte 0xe2 in position 0: invalid continuation byte");
    EXPECT_EQ(utf8_decode_error("fine"), std::nullopt);

    std::string long_text(8192 + 10, 'a');
    long_text[8192 + 3] = '\xff';
    EXPECT_EQ(text_stream_decode_error(long_text),
              "'utf-8' codec can't decode byte 0xff in position 3: invalid start byte");
    EXPECT_EQ(text_stream_decode_error("\xef\xbb\xbf" "a\xff", /*skip_bom=*/true),
              "'utf-8' codec can't decode byte 0xff in position 1: invalid start byte");
    EXPECT_EQ(text_stream_decode_error("plain"), std::nullopt);
}

// Python itself as the oracle, on sequences broken in every way.
TEST(Utf8, DecodingErrorsMatchPython) {
    const std::vector<std::string> inputs = {
        "ab\xFF",     "\xE2\x82x",  "\xE2\x82",       "\xED\xA0\x80", "\xC0\x80",       "\xF4\x90\x80\x80",
        "\xE0\x80\x80", "a\xF0\x9F\x98", "ok \xC3\xA9 \x80", "\xF0\x9F\x98\x80\xF8", "\xE2",
    };
    auto py = run_python(
        "import sys\n"
        "for line in sys.stdin:\n"
        "    try:\n"
        "        bytes.fromhex(line.strip()).decode('utf-8')\n"
        "        print('valid')\n"
        "    except UnicodeDecodeError as e:\n"
        "        print(e)\n",
        testing::hex_lines(inputs));
    ASSERT_EQ(py.exit_code, 0) << py.err;
    std::istringstream lines(py.out);
    for (const auto& bytes : inputs) {
        std::string expected;
        std::getline(lines, expected);
        EXPECT_EQ(utf8_decode_error(bytes).value_or("valid"), expected) << repr_string(bytes);
    }
    EXPECT_EQ(utf8_decode_error("plain \xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"), std::nullopt);
}

}  // namespace
}  // namespace tallowmere
