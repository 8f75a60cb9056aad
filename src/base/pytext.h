#pragma once
// Python-compatible text and number behaviour, in one place. Strings are UTF-8
// (utf8.h, which this header brings, reads and writes it).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.h"

namespace tallowmere {

// Python's repr(float): shortest round-trip digits, ".0" for whole values,
// exponent form below 1e-4 and from 1e16 up; "nan", "inf", "-inf".
std::string repr_double(double d);
// The same, appended to `out` without building a string of its own.
void append_repr_double(std::string& out, double d);
// The same, written at `out`, which has room for REPR_DOUBLE_MAX chars;
// returns the end of what was written.
constexpr size_t REPR_DOUBLE_MAX = 32;
char* write_repr_double(char* out, double d);

// Python's float(str): surrounding Unicode white space, Unicode decimal digits,
// single underscores between digits, inf/infinity/nan words. nullopt if refused.
std::optional<double> parse_python_float(std::string_view text);

// Python's f"{d:.{digits}f}": rounded from the exact value, ties to even.
std::string format_fixed(double d, int digits);

// round(d, 2) as formatting with two digits and reading back does.
double round2(double d);

// Python's repr(str): the quoted literal (single quotes unless the text holds a
// single quote and no double quote; escapes for non-printable characters).
std::string repr_string(std::string_view text);

// Valid UTF-8 for any bytes: each byte that decode_surrogateescape would
// escape becomes U+FFFD, as does a lone surrogate written out in UTF-8's form
// (ED A0..BF 80..BF, one U+FFFD for the three bytes). Valid text is unchanged.
std::string replace_invalid_utf8(std::string_view text);

// Character classes as Python's str methods count them.
bool is_python_space(char32_t cp);   // str.isspace
bool is_python_digit(char32_t cp);   // str.isdigit (Nd plus other digits)
bool is_python_alpha(char32_t cp);   // str.isalpha (letters: Lu, Ll, Lt, Lm, Lo)
// str.isidentifier: XID_Start or "_" first, XID_Continue after.
bool is_python_identifier(std::u32string_view text);
int decimal_value(char32_t cp);      // value of a Unicode decimal digit (Nd), or -1

// unicodedata.lookup(name) when it names one character (letters in any case;
// formal names and their corrections); nullopt otherwise.
std::optional<char32_t> unicode_character_named(std::string_view name);

// str.strip() with no argument (Unicode white space).
std::string strip(std::string_view text);
// str.split() with no argument.
std::vector<std::string> split_whitespace(std::string_view text);
// str.lower() (full Unicode case mapping).
std::string lower(std::string_view text);
// str.upper().
std::string upper(std::string_view text);
// str.casefold() (full Unicode case folding).
std::string casefold(std::string_view text);

// int() of a text as Python computes it: surrounding white space, an optional
// sign, decimal digits of any script with single underscores between them;
// none for anything else or a value beyond 64 bits.
std::optional<int64_t> python_int(std::string_view text);
// Joins with a separator.
std::string join(const std::vector<std::string>& parts, std::string_view sep);

// Text as Python's text mode reads it: "\r\n" and a lone "\r" become "\n".
// (XML reads line ends the same way.)
std::string universal_newlines(std::string_view text);
// The same, appended to `out`.
void append_universal_newlines(std::string& out, std::string_view text);

}  // namespace tallowmere
