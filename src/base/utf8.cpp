/*
 * UTF-8 checking, conversion and error reporting. One pass validates text strictly. A second
 * decoder copies CPython's strict decoder, including its error messages and its handling of
 * sequences cut off between chunks; text_stream_decode_error feeds it in the same 8192-byte chunks
 * that a text file is read in. Other helpers convert between UTF-8 and UTF-32, map undecodable
 * bytes to and from U+DC80..U+DCFF in the surrogateescape manner, and count or cut text by code
 * points.
 */
#include "base/utf8.h"

#include <cstdio>

namespace tallowmere {

namespace {

// ---- UTF-8 decoding as CPython's decoder reports its errors ----

struct DecodeStep {
    // On an error, this is the offset where the failing sequence starts; when the input ends
    // mid-sequence without `final`, it is where the unfinished sequence starts.
    size_t consumed = 0;                // bytes decoded when there is no error
    std::optional<std::string> error;  // Python's description of the first error
};

bool is_continuation(unsigned char c) { return c >= 0x80 && c <= 0xBF; }

std::string decode_error(std::string_view data, size_t start, size_t end, const char* reason) {
    char buf[160];
    // end is exclusive, but the message shows an inclusive range: start 3 and end 5 give "position
    // 3-4".
    if (end - start == 1) {
        std::snprintf(buf, sizeof buf, "'utf-8' codec can't decode byte 0x%02x in position %zu: %s",
                      static_cast<unsigned char>(data[start]), start, reason);
    } else {
        std::snprintf(buf, sizeof buf, "'utf-8' codec can't decode bytes in position %zu-%zu: %s", start, end - 1,
                      reason);
    }
    return buf;
}

// One call of codecs.utf_8_decode(data, "strict", final): a sequence cut off at
// the end is left for the next call unless `final`.
DecodeStep decode_utf8(std::string_view data, bool final) {
    size_t i = 0, n = data.size();
    auto byte = [&](size_t k) { return static_cast<unsigned char>(data[k]); };
    // bad_offset is the number of bytes before the bad one. "E2 41" reports the single byte 0xe2,
    // while "E2 82 41" reports positions 0-1.
    auto invalid_continuation = [&](size_t bad_offset) {
        return DecodeStep{i, decode_error(data, i, i + bad_offset, "invalid continuation byte")};
    };
    auto truncated = [&]() -> DecodeStep {
        if (!final) return DecodeStep{i, std::nullopt};
        return DecodeStep{i, decode_error(data, i, n, "unexpected end of data")};
    };
    while (i < n) {
        unsigned char c = byte(i);
        if (c < 0x80) {
            ++i;
            continue;
        }
        // 0x80..0xC1 are continuation bytes or overlong two-byte leads; 0xF5 and above would
        // encode values past U+10FFFF.
        if (c < 0xC2 || c >= 0xF5) return DecodeStep{i, decode_error(data, i, i + 1, "invalid start byte")};
        size_t left = n - i;
        if (c < 0xE0) {
            if (left < 2) return truncated();
            if (!is_continuation(byte(i + 1))) return invalid_continuation(1);
            i += 2;
            continue;
        }
        // The second byte's range depends on the lead: no overlong forms, no
        // surrogates, nothing above U+10FFFF.
        unsigned char lo = 0x80, hi = 0xBF;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
        size_t length = c < 0xF0 ? 3 : 4;
        if (left >= 2 && (byte(i + 1) < lo || byte(i + 1) > hi)) {
            // A cut-off surrogate half is left for the next call, as CPython does.
            if (!final && c == 0xED && left == 2 && is_continuation(byte(i + 1))) return truncated();
            return invalid_continuation(1);
        }
        for (size_t k = 2; k < length; ++k) {
            // Running out of bytes before a bad continuation byte is found counts as truncation,
            // not as an invalid sequence.
            if (left <= k) return truncated();
            if (!is_continuation(byte(i + k))) return invalid_continuation(k);
        }
        i += length;
    }
    return DecodeStep{n, std::nullopt};
}

// Text files are decoded in chunks of this many bytes; an error's position
// counts from the start of the chunk (with any bytes left over before it).
constexpr size_t TEXT_CHUNK_SIZE = 8192;

}  // namespace

bool is_valid_utf8(std::string_view s) {
    size_t i = 0, n = s.size();
    while (i < n) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t len;
        char32_t cp;
        // Starting two-byte leads at 0xC2 excludes overlong forms; the checks after the loop catch
        // overlong three- and four-byte forms, surrogates, and values above U+10FFFF.
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (i + len > n) return false;
        for (size_t k = 1; k < len; ++k) {
            unsigned char cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

// The whole input is decoded as one final call.
std::optional<std::string> utf8_decode_error(std::string_view bytes) { return decode_utf8(bytes, true).error; }

std::optional<std::string> text_stream_decode_error(std::string_view bytes, bool skip_bom) {
    // Valid text (nearly all) pays for one pass only.
    if (is_valid_utf8(bytes)) return std::nullopt;
    std::string pending;
    for (size_t offset = 0; offset < bytes.size(); offset += TEXT_CHUNK_SIZE) {
        // Bytes left unfinished by the previous chunk are put before this one, so an error
        // position counts from the start of those bytes.
        std::string data = pending;
        std::string_view chunk = bytes.substr(offset, TEXT_CHUNK_SIZE);
        // The byte-order mark comes off the first call's bytes before they are decoded.
        if (offset == 0 && skip_bom && chunk.substr(0, 3) == "\xEF\xBB\xBF") chunk.remove_prefix(3);
        data.append(chunk);
        DecodeStep step = decode_utf8(data, false);
        if (step.error) return step.error;
        pending = data.substr(step.consumed);
    }
    // The tail still pending after the last chunk is decoded as final, so an unfinished sequence
    // there is reported as "unexpected end of data".
    return decode_utf8(pending, true).error;
}

// Expects valid UTF-8 and does no checking; the code point bits are taken from the lead byte's
// pattern alone.
std::u32string utf8_to_u32(std::string_view s) {
    std::u32string out;
    out.reserve(s.size());
    size_t i = 0, n = s.size();
    while (i < n) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        char32_t cp;
        size_t len;
        if (c < 0x80) {
            cp = c;
            len = 1;
        } else if ((c & 0xE0) == 0xC0) {
            cp = c & 0x1F;
            len = 2;
        } else if ((c & 0xF0) == 0xE0) {
            cp = c & 0x0F;
            len = 3;
        } else {
            cp = c & 0x07;
            len = 4;
        }
        for (size_t k = 1; k < len && i + k < n; ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        out += cp;
        i += len;
    }
    return out;
}

void append_utf8(std::string& out, char32_t cp) {
    char bytes[4];
    out.append(bytes, static_cast<size_t>(write_utf8(bytes, cp) - bytes));
}

std::string u32_to_utf8(std::u32string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char32_t cp : s) append_utf8(out, cp);
    return out;
}

// Returns 0 for a byte that cannot start a complete valid sequence here, including a sequence cut
// off by the end of the text.
size_t valid_utf8_sequence_length(std::string_view text) {
    if (text.empty()) return 0;
    const auto lead = static_cast<unsigned char>(text[0]);
    if (lead < 0x80) return 1;
    // The second byte's range depends on the lead: no overlong forms, no
    // surrogates, nothing above U+10FFFF.
    size_t length = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) lo = 0xA0;
        if (lead == 0xED) hi = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) lo = 0x90;
        if (lead == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    if (text.size() < length) return 0;
    const auto second = static_cast<unsigned char>(text[1]);
    if (second < lo || second > hi) return 0;
    for (size_t k = 2; k < length; ++k)
        if (!is_utf8_continuation(text[k])) return 0;
    return length;
}

std::u32string decode_surrogateescape(std::string_view s) {
    std::u32string out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        const size_t length = valid_utf8_sequence_length(s.substr(i));
        if (length == 0) {
            // Only bytes 0x80..0xFF can fail, since ASCII is always valid, so escapes fall in
            // U+DC80..U+DCFF.
            out += static_cast<char32_t>(0xDC00 + static_cast<unsigned char>(s[i]));
            ++i;
        } else {
            const auto lead = static_cast<unsigned char>(s[i]);
            // 0x7F >> length keeps the lead byte's payload bits: 0x1F for two bytes, 0x0F for
            // three and 0x07 for four.
            char32_t cp = length == 1 ? lead : lead & (0x7F >> length);
            for (size_t k = 1; k < length; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
            out += cp;
            i += length;
        }
    }
    return out;
}

std::string encode_surrogateescape(std::u32string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char32_t cp : text) {
        // The escape range is mapped back to its original byte, so decoding and then encoding a
        // text returns the same bytes.
        if (cp >= 0xDC80 && cp <= 0xDCFF) out += static_cast<char>(cp - 0xDC00);
        else append_utf8(out, cp);
    }
    return out;
}

size_t code_point_count(std::string_view text) {
    size_t n = 0;
    // Each byte that is not a continuation byte starts a code point.
    for (char c : text)
        if (!is_utf8_continuation(c)) ++n;
    return n;
}

std::string first_code_points(std::string_view text, size_t n) {
    size_t count = 0, i = 0;
    for (; i < text.size(); ++i) {
        if (!is_utf8_continuation(text[i])) {
            // The loop stops at the lead byte of code point n + 1, so "héllo" with n = 2 gives
            // "hé", and n = 0 gives an empty string.
            if (count == n) break;
            ++count;
        }
    }
    return std::string(text.substr(0, i));
}

}  // namespace tallowmere
