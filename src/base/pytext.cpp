#include "base/pytext.h"

#include <unicode/uchar.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <locale.h>

namespace tallowmere {

std::string repr_double(double d) {
    if (std::isnan(d)) return "nan";
    if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
    bool negative = sci.front() == '-';
    if (negative) sci.remove_prefix(1);
    size_t e_pos = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e_pos))
        if (c != '.') digits += c;
    int exponent = std::atoi(std::string(sci.substr(e_pos + 1)).c_str());
    int decpt = exponent + 1;  // value = 0.DIGITS * 10^decpt

    std::string out = negative ? "-" : "";
    if (decpt <= -4 || decpt > 16) {
        out += digits[0];
        if (digits.size() > 1) {
            out += '.';
            out.append(digits, 1, std::string::npos);
        }
        char exp_buf[16];
        std::snprintf(exp_buf, sizeof exp_buf, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
        out += exp_buf;
    } else if (decpt <= 0) {
        out += "0.";
        out.append(static_cast<size_t>(-decpt), '0');
        out += digits;
    } else if (static_cast<size_t>(decpt) >= digits.size()) {
        out += digits;
        out.append(static_cast<size_t>(decpt) - digits.size(), '0');
        out += ".0";
    } else {
        out.append(digits, 0, static_cast<size_t>(decpt));
        out += '.';
        out.append(digits, static_cast<size_t>(decpt), std::string::npos);
    }
    return out;
}

namespace {

// digitpart: digit (["_"] digit)*; returns the position after it, or npos.
size_t scan_digitpart(const std::string& s, size_t i, std::string& out) {
    if (i >= s.size() || s[i] < '0' || s[i] > '9') return std::string::npos;
    out += s[i++];
    while (i < s.size()) {
        if (s[i] >= '0' && s[i] <= '9') {
            out += s[i++];
        } else if (s[i] == '_' && i + 1 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '9') {
            ++i;
        } else {
            break;
        }
    }
    return i;
}

// The "C" locale, for reading numbers: a plug-in may call locale.setlocale(),
// which changes the whole process's, and a decimal comma there would make
// strtod read "12.5" as 12.
locale_t c_locale() {
    static const locale_t locale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

bool iequals_ascii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

}  // namespace

std::optional<double> parse_python_float(std::string_view text) {
    if (!is_valid_utf8(text)) return std::nullopt;
    std::u32string u = utf8_to_u32(text);
    size_t b = 0, e = u.size();
    while (b < e && is_python_space(u[b])) ++b;
    while (e > b && is_python_space(u[e - 1])) --e;
    if (b == e) return std::nullopt;
    // Unicode decimal digits count as their ASCII digit; anything else non-ASCII fails.
    std::string s;
    for (size_t i = b; i < e; ++i) {
        char32_t cp = u[i];
        if (cp < 0x80) {
            s += static_cast<char>(cp);
            continue;
        }
        int dv = decimal_value(cp);
        if (dv < 0) return std::nullopt;
        s += static_cast<char>('0' + dv);
    }
    size_t i = 0;
    bool negative = false;
    if (s[i] == '+' || s[i] == '-') negative = s[i++] == '-';
    std::string_view rest(s.data() + i, s.size() - i);
    if (iequals_ascii(rest, "inf") || iequals_ascii(rest, "infinity"))
        return negative ? -HUGE_VAL : HUGE_VAL;
    if (iequals_ascii(rest, "nan")) return negative ? -std::nan("") : std::nan("");

    std::string clean = negative ? "-" : "";
    bool int_digits = false;
    if (i < s.size() && s[i] >= '0' && s[i] <= '9') {
        i = scan_digitpart(s, i, clean);
        int_digits = true;
    }
    if (i < s.size() && s[i] == '.') {
        clean += '.';
        ++i;
        if (i < s.size() && s[i] >= '0' && s[i] <= '9') {
            i = scan_digitpart(s, i, clean);
        } else if (!int_digits) {
            return std::nullopt;
        }
    } else if (!int_digits) {
        return std::nullopt;
    }
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        clean += 'e';
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) clean += s[i++];
        i = scan_digitpart(s, i, clean);
        if (i == std::string::npos) return std::nullopt;
    }
    if (i != s.size()) return std::nullopt;
    errno = 0;
    // strtod rounds correctly and gives inf / 0 on overflow / underflow, as Python does.
    return ::strtod_l(clean.c_str(), nullptr, c_locale());
}

std::string format_fixed(double d, int digits) {
    if (std::isnan(d)) return "nan";
    if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
    // to_chars, unlike printf, ignores the process's locale (see c_locale);
    // it too rounds the exact value, ties to even. 309 digits before the point at most.
    std::string out(static_cast<size_t>(320 + (digits > 0 ? digits : 0)), '\0');
    auto res = std::to_chars(out.data(), out.data() + out.size(), d, std::chars_format::fixed, digits);
    out.resize(static_cast<size_t>(res.ptr - out.data()));
    return out;
}

double round2(double d) {
    if (!std::isfinite(d)) return d;
    return ::strtod_l(format_fixed(d, 2).c_str(), nullptr, c_locale());
}

namespace {

// Python 3.11 knows Unicode 14; this ICU may know a later version. A character
// assigned since then is unassigned to Python: repr escapes it, isdigit is false.
bool known_to_python(char32_t cp) {
    if (cp < 0x0CF3) return true;  // the first character assigned after Unicode 14
    UVersionInfo age;
    u_charAge(static_cast<UChar32>(cp), age);
    return age[0] < 15;
}

bool is_printable(char32_t cp) {
    if (cp == ' ') return true;
    if (!known_to_python(cp)) return false;
    switch (u_charType(static_cast<UChar32>(cp))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SPACE_SEPARATOR:
        return false;
    default:
        return true;
    }
}

}  // namespace

std::u32string decode_surrogateescape(std::string_view s) {
    if (is_valid_utf8(s)) return utf8_to_u32(s);
    std::u32string out;
    size_t i = 0;
    while (i < s.size()) {
        const auto b = static_cast<unsigned char>(s[i]);
        const size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
        if (len > 0 && i + len <= s.size() && is_valid_utf8(s.substr(i, len))) {
            out += utf8_to_u32(s.substr(i, len));
            i += len;
        } else {
            out += static_cast<char32_t>(0xDC00 + b);
            ++i;
        }
    }
    return out;
}

std::string replace_invalid_utf8(std::string_view text) {
    if (is_valid_utf8(text)) return std::string(text);
    std::string out;
    out.reserve(text.size() + 16);
    size_t i = 0;
    while (i < text.size()) {
        const auto b = static_cast<unsigned char>(text[i]);
        const size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
        if (len > 0 && i + len <= text.size() && is_valid_utf8(text.substr(i, len))) {
            out.append(text, i, len);
            i += len;
            continue;
        }
        out += "\xEF\xBF\xBD";
        // A surrogate written out as UTF-8 would be (how the plug-in host keeps
        // a lone surrogate that is no escaped byte) is one character.
        const bool encoded_surrogate = b == 0xED && i + 3 <= text.size() &&
                                       (static_cast<unsigned char>(text[i + 1]) & 0xE0) == 0xA0 &&
                                       (static_cast<unsigned char>(text[i + 2]) & 0xC0) == 0x80;
        i += encoded_surrogate ? 3 : 1;
    }
    return out;
}

std::string repr_string(std::string_view text) {
    std::u32string u = decode_surrogateescape(text);
    bool has_single = u.find(U'\'') != std::u32string::npos;
    bool has_double = u.find(U'"') != std::u32string::npos;
    char32_t quote = (has_single && !has_double) ? U'"' : U'\'';
    std::string out(1, static_cast<char>(quote));
    for (char32_t cp : u) {
        if (cp == quote || cp == U'\\') {
            out += '\\';
            out += static_cast<char>(cp);
        } else if (cp == U'\t') {
            out += "\\t";
        } else if (cp == U'\n') {
            out += "\\n";
        } else if (cp == U'\r') {
            out += "\\r";
        } else if (cp < 0x20 || cp == 0x7f) {
            char buf[16];
            std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(cp));
            out += buf;
        } else if (cp < 0x7f) {
            out += static_cast<char>(cp);
        } else if (!is_printable(cp)) {
            char buf[16];
            if (cp <= 0xff)
                std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(cp));
            else if (cp <= 0xffff)
                std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(cp));
            else
                std::snprintf(buf, sizeof buf, "\\U%08x", static_cast<unsigned>(cp));
            out += buf;
        } else {
            append_utf8(out, cp);
        }
    }
    out += static_cast<char>(quote);
    return out;
}

namespace {

// ---- UTF-8 decoding as CPython's decoder reports its errors ----

struct DecodeStep {
    size_t consumed = 0;                // bytes decoded when there is no error
    std::optional<std::string> error;  // Python's description of the first error
};

bool is_continuation(unsigned char c) { return c >= 0x80 && c <= 0xBF; }

std::string decode_error(std::string_view data, size_t start, size_t end, const char* reason) {
    char buf[160];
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
        // Eight ASCII bytes at a time: ledgers check every record they write.
        if (i + 8 <= n) {
            uint64_t word;
            std::memcpy(&word, s.data() + i, sizeof word);
            if ((word & 0x8080808080808080ULL) == 0) {
                i += 8;
                continue;
            }
        }
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t len;
        char32_t cp;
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

std::optional<std::string> utf8_decode_error(std::string_view bytes) { return decode_utf8(bytes, true).error; }

std::optional<std::string> text_stream_decode_error(std::string_view bytes, bool skip_bom) {
    // Valid text (nearly all) pays for one pass only.
    if (is_valid_utf8(bytes)) return std::nullopt;
    std::string pending;
    for (size_t offset = 0; offset < bytes.size(); offset += TEXT_CHUNK_SIZE) {
        std::string data = pending;
        std::string_view chunk = bytes.substr(offset, TEXT_CHUNK_SIZE);
        // The byte-order mark comes off the first call's bytes before they are decoded.
        if (offset == 0 && skip_bom && chunk.substr(0, 3) == "\xEF\xBB\xBF") chunk.remove_prefix(3);
        data.append(chunk);
        DecodeStep step = decode_utf8(data, false);
        if (step.error) return step.error;
        pending = data.substr(step.consumed);
    }
    return decode_utf8(pending, true).error;
}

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
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::string u32_to_utf8(std::u32string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char32_t cp : s) append_utf8(out, cp);
    return out;
}

bool is_python_space(char32_t cp) {
    // Python's str.isspace: bidirectional WS, B or S, or category Zs.
    switch (cp) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D:
    case 0x1C: case 0x1D: case 0x1E: case 0x1F: case 0x20:
    case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
        return true;
    default:
        return cp >= 0x2000 && cp <= 0x200A;
    }
}

bool is_python_digit(char32_t cp) {
    if (!known_to_python(cp)) return false;
    int type = u_getIntPropertyValue(static_cast<UChar32>(cp), UCHAR_NUMERIC_TYPE);
    return type == U_NT_DECIMAL || type == U_NT_DIGIT;
}

int decimal_value(char32_t cp) {
    if (!known_to_python(cp)) return -1;
    if (u_charType(static_cast<UChar32>(cp)) != U_DECIMAL_DIGIT_NUMBER) return -1;
    return u_charDigitValue(static_cast<UChar32>(cp));
}

std::string strip(std::string_view text) {
    std::u32string u = utf8_to_u32(text);
    size_t b = 0, e = u.size();
    while (b < e && is_python_space(u[b])) ++b;
    while (e > b && is_python_space(u[e - 1])) --e;
    return u32_to_utf8(std::u32string_view(u).substr(b, e - b));
}

std::vector<std::string> split_whitespace(std::string_view text) {
    std::vector<std::string> out;
    std::u32string u = utf8_to_u32(text);
    size_t i = 0;
    while (i < u.size()) {
        while (i < u.size() && is_python_space(u[i])) ++i;
        size_t start = i;
        while (i < u.size() && !is_python_space(u[i])) ++i;
        if (i > start) out.push_back(u32_to_utf8(std::u32string_view(u).substr(start, i - start)));
    }
    return out;
}

namespace {

std::string icu_case(std::string_view text, bool to_lower) {
    bool ascii = true;
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) {
            ascii = false;
            break;
        }
    if (ascii) {
        std::string out(text);
        for (char& c : out) {
            if (to_lower && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            if (!to_lower && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        }
        return out;
    }
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    if (to_lower)
        u.toLower(icu::Locale::getRoot());
    else
        u.toUpper(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

}  // namespace

std::string lower(std::string_view text) { return icu_case(text, true); }
std::string upper(std::string_view text) { return icu_case(text, false); }

size_t code_point_count(std::string_view text) {
    size_t n = 0;
    for (char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    return n;
}

std::string first_code_points(std::string_view text, size_t n) {
    size_t count = 0, i = 0;
    for (; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            if (count == n) break;
            ++count;
        }
    }
    return std::string(text.substr(0, i));
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) out += sep;
        out += parts[i];
    }
    return out;
}

}  // namespace tallowmere
