/*
 * Checks that Value converts to text the way Python's str() writes each kind, and to a number the
 * way float() reads it. Every failed numeric conversion must throw Error of kind BadInput carrying
 * float()'s own message. Big ints carry both their digits and a double, and each conversion takes
 * the one it needs.
 */
#include "base/value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "base/error.h"

namespace tallowmere {
namespace {

// Pairs a Value with the text that to_text must give for it.
struct TextCase {
    Value value;
    std::string text;
};

// Lists and maps use Python's repr for their members, so the string inside comes out quoted as
// 'a'.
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

// Strings are read as float() reads them: surrounding blanks trimmed, underscores between digits
// allowed, and "-INF" case-insensitive.
TEST(Conversions, NumericConversion) {
    EXPECT_EQ(to_number(Value(" 12.5 ")), 12.5);
    EXPECT_EQ(to_number(Value("1_000")), 1000.0);
    EXPECT_EQ(to_number(Value("-INF")), -INFINITY);
    EXPECT_EQ(to_number(Value(7)), 7.0);
    EXPECT_EQ(to_number(Value(true)), 1.0);
    EXPECT_EQ(to_number(Value(false)), 0.0);
    EXPECT_EQ(to_number(Value(2.5)), 2.5);
    // A big int gives back the double it was built with, and an other value gives its third
    // argument.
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
        // Reaching ADD_FAILURE means the value was accepted; the catch then checks the message
        // text and the kind.
        try {
            to_number(b.value);
            ADD_FAILURE() << "accepted " << to_text(b.value);
        } catch (const Error& e) {
            EXPECT_EQ(std::string(e.what()), b.message);
            EXPECT_EQ(e.kind(), ErrorKind::BadInput);
        }
    }
}

}  // namespace
}  // namespace tallowmere
