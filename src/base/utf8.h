#pragma once
// UTF-8 as Python reads and writes it, without ICU: validation, decoding to
// code points (strict, or with surrogate escapes for bytes that are not
// UTF-8), encoding, and the texts of Python's decoding errors.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tallowmere {

// Whether `text` is UTF-8 as Python's strict decoder takes it: no overlong
// forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view text);

// The length (1 to 4) of the valid UTF-8 sequence that starts `text`, or 0
// when its first byte starts none.
size_t valid_utf8_sequence_length(std::string_view text);

// Python's description of the first invalid UTF-8 sequence in `bytes`
// decoded in one piece ("'utf-8' codec can't decode byte 0xff in position 2:
// invalid start byte"), positions counted from the start; none when valid.
std::optional<std::string> utf8_decode_error(std::string_view bytes);

// The description Python gives when it reads `bytes` as a text file: decoded
// 8192 bytes at a time, so a position counts from the start of its chunk (a
// sequence cut by a chunk's end from its own first byte). `skip_bom` for the
// "utf-8-sig" encoding: a leading byte-order mark is dropped, not counted.
std::optional<std::string> text_stream_decode_error(std::string_view bytes, bool skip_bom = false);

// Code points of text already known to be valid UTF-8 (nothing is checked or
// replaced).
std::u32string utf8_to_u32(std::string_view text);

// Decodes as Python decodes a file name (UTF-8 with surrogateescape): each
// byte that starts no valid sequence stands for U+DC00 + byte and takes
// nothing after it along.
std::u32string decode_surrogateescape(std::string_view text);

// The reverse of decode_surrogateescape: U+DC80 to U+DCFF become the bytes
// they stand for, every other code point its UTF-8.
std::string encode_surrogateescape(std::u32string_view text);

// UTF-8 of code points (a lone surrogate gets the three bytes of its value,
// as the "surrogatepass" handler writes it).
std::string u32_to_utf8(std::u32string_view text);
void append_utf8(std::string& out, char32_t cp);

// Writes the UTF-8 of `cp` (below U+110000) at `out`, which has room for four
// bytes, and returns the end of what it wrote.
inline char* write_utf8(char* out, char32_t cp) {
    if (cp < 0x80) {
        *out++ = static_cast<char>(cp);
        return out;
    }
    if (cp < 0x800) {
        *out++ = static_cast<char>(0xC0 | (cp >> 6));
    } else if (cp < 0x10000) {
        *out++ = static_cast<char>(0xE0 | (cp >> 12));
        *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    } else {
        *out++ = static_cast<char>(0xF0 | (cp >> 18));
        *out++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    }
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
    return out;
}

// Whether a byte continues a sequence rather than starting one: counting the
// other bytes counts code points.
inline bool is_utf8_continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// Number of code points.
size_t code_point_count(std::string_view text);
// The first n code points.
std::string first_code_points(std::string_view text, size_t n);

}  // namespace tallowmere
