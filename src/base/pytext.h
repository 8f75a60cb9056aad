#pragma once
// Python-compatible text and number behaviour, in one place. Strings are UTF-8.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallowmere {

// Python's repr(float): shortest round-trip digits, ".0" for whole values,
// exponent form below 1e-4 and from 1e16 up; "nan", "inf", "-inf".
std::string repr_double(double d);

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

// UTF-8 helpers. decode replaces nothing: callers validate first.
bool is_valid_utf8(std::string_view text);
// Python's description of the first invalid UTF-8 sequence in `bytes`
// decoded in one piece ("'utf-8' codec can't decode byte 0xff in position 2:
// invalid start byte"), positions counted from the start; none when valid.
std::optional<std::string> utf8_decode_error(std::string_view bytes);
// The description Python gives when it reads `bytes` as a text file: decoded
// 8192 bytes at a time, so a position counts from the start of its chunk (a
// sequence cut by a chunk's end from its own first byte). `skip_bom` for the
// "utf-8-sig" encoding: a leading byte-order mark is dropped, not counted.
std::optional<std::string> text_stream_decode_error(std::string_view bytes, bool skip_bom = false);
std::u32string utf8_to_u32(std::string_view text);
// Decodes as Python decodes a file name (UTF-8 with surrogateescape): each
// byte that starts no valid sequence stands for U+DC00 + byte and takes
// nothing after it along.
std::u32string decode_surrogateescape(std::string_view text);
// Valid UTF-8 for any bytes: each byte that decode_surrogateescape would
// escape becomes U+FFFD, as does a lone surrogate written out in UTF-8's form
// (ED A0..BF 80..BF, one U+FFFD for the three bytes). Valid text is unchanged.
std::string replace_invalid_utf8(std::string_view text);
std::string u32_to_utf8(std::u32string_view text);
void append_utf8(std::string& out, char32_t cp);

// Character classes as Python's str methods count them.
bool is_python_space(char32_t cp);   // str.isspace
bool is_python_digit(char32_t cp);   // str.isdigit (Nd plus other digits)
int decimal_value(char32_t cp);      // value of a Unicode decimal digit (Nd), or -1

// str.strip() with no argument (Unicode white space).
std::string strip(std::string_view text);
// str.split() with no argument.
std::vector<std::string> split_whitespace(std::string_view text);
// str.lower() (full Unicode case mapping).
std::string lower(std::string_view text);
// str.upper().
std::string upper(std::string_view text);
// Number of code points.
size_t code_point_count(std::string_view text);
// The first n code points.
std::string first_code_points(std::string_view text, size_t n);

// Joins with a separator.
std::string join(const std::vector<std::string>& parts, std::string_view sep);

}  // namespace tallowmere
