/*
 * Python-compatible number and text handling. Doubles are written as repr(float) writes them, with
 * a fast path for whole-cent amounts, and read as float(str) reads them through strtod in a fixed
 * "C" locale. Character classes, case mapping and name lookup use ICU, limited to characters
 * assigned by Unicode 14 through known_to_python. Text arrives as UTF-8 and is widened to UTF-32
 * wherever a step works on whole characters (strip, split, int parsing, repr).
 */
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
    std::string out;
    append_repr_double(out, d);
    return out;
}

// REPR_DOUBLE_MAX bytes on the stack are enough for every branch of write_repr_double, so no
// temporary string is built.
void append_repr_double(std::string& out, double d) {
    char buf[REPR_DOUBLE_MAX];
    out.append(buf, static_cast<size_t>(write_repr_double(buf, d) - buf));
}

char* write_repr_double(char* out, double d) {
    if (std::isnan(d)) {
        std::memcpy(out, "nan", 3);
        return out + 3;
    }
    if (std::isinf(d)) {
        if (d > 0) {
            std::memcpy(out, "inf", 3);
            return out + 3;
        }
        std::memcpy(out, "-inf", 4);
        return out + 4;
    }
    // Amounts are mostly whole cents: d is the double nearest to k / 100. Below
    // 1e13 doubles lie much closer together than 0.01, so k / 100 with its
    // trailing zero dropped is the shortest text that reads back as d, the
    // one Python writes.
    if (std::fabs(d) < 1e13) {
        // Rounding half away from zero picks the nearest whole number of cents; the test below
        // keeps the result only when it reads back as exactly d.
        const double scaled = d * 100.0;
        const auto cents = static_cast<int64_t>(scaled + (scaled < 0 ? -0.5 : 0.5));
        if (static_cast<double>(cents) / 100.0 == d) {
            char* p = out;
            // signbit rather than d < 0, so that -0.0 is written as "-0.0", as Python does.
            if (std::signbit(d)) *p++ = '-';
            const uint64_t magnitude = cents < 0 ? static_cast<uint64_t>(-cents) : static_cast<uint64_t>(cents);
            // magnitude / 100 is below 1e11 here, so 16 chars are enough.
            p = std::to_chars(p, p + 16, magnitude / 100).ptr;
            *p++ = '.';
            const auto fraction = static_cast<unsigned>(magnitude % 100);
            *p++ = static_cast<char>('0' + fraction / 10);
            // The hundredths digit is dropped when zero but the tenths digit is always kept: 12.5
            // gives cents 1250, fraction 50, text "12.5"; 3.0 gives fraction 0, text "3.0".
            if (fraction % 10 != 0) *p++ = static_cast<char>('0' + fraction % 10);
            return p;
        }
    }
    // Most other values are below 1e16, where Python writes the shortest
    // digits without an exponent; when the shortest text of to_chars has no
    // exponent either, its digits are the same, short of ".0" for a whole value.
    // (Below 1e-4 the exponent form is always the shorter.)
    if (std::fabs(d) < 1e16) {
        // Two bytes are held back so that ".0" can still be appended after the digits.
        auto res = std::to_chars(out, out + REPR_DOUBLE_MAX - 2, d);
        if (res.ec == std::errc()) {
            bool point = false;
            bool exponent = false;
            for (const char* c = out; c < res.ptr; ++c) {
                point |= *c == '.';
                exponent |= *c == 'e';
            }
            if (!exponent) {
                if (point) return res.ptr;
                // A whole value such as 1e15 comes out of to_chars as "1e+15" and is handled
                // below, so this covers shorter results such as "123" becoming "123.0".
                std::memcpy(res.ptr, ".0", 2);
                return res.ptr + 2;
            }
        }
    }
    // Shortest round-trip digits in scientific form ("-1.2345e+02"), laid out
    // again as Python does.
    char sci[64];
    // The scientific form gives the shortest round-trip digits and the decimal exponent
    // separately, whatever the magnitude; the text is then rebuilt from those two parts.
    auto res = std::to_chars(sci, sci + sizeof sci, d, std::chars_format::scientific);
    const char* p = sci;
    const char* end = res.ptr;
    char* buf = out;
    size_t n = 0;
    if (*p == '-') {
        buf[n++] = '-';
        ++p;
    }
    char digits[32];
    size_t digit_count = 0;
    while (p < end && *p != 'e') {
        if (*p != '.') digits[digit_count++] = *p;
        ++p;
    }
    ++p;  // 'e'
    bool exp_negative = *p == '-';
    ++p;  // sign
    int exponent = 0;
    for (; p < end; ++p) exponent = exponent * 10 + (*p - '0');
    if (exp_negative) exponent = -exponent;
    // For "1e-05", exponent is -5 and decpt is -4; for "1e+15", exponent is 15 and decpt is 16.
    int decpt = exponent + 1;  // value = 0.DIGITS * 10^decpt

    // Exponent form, with at least two exponent digits: 1e-05 stays "1e-05" and 1e16 gives
    // "1e+16".
    if (decpt <= -4 || decpt > 16) {
        buf[n++] = digits[0];
        if (digit_count > 1) {
            buf[n++] = '.';
            for (size_t i = 1; i < digit_count; ++i) buf[n++] = digits[i];
        }
        const int magnitude = std::abs(exponent);
        buf[n++] = 'e';
        buf[n++] = exponent < 0 ? '-' : '+';
        if (magnitude >= 100) buf[n++] = static_cast<char>('0' + magnitude / 100);
        buf[n++] = static_cast<char>('0' + magnitude / 10 % 10);
        buf[n++] = static_cast<char>('0' + magnitude % 10);
    } else if (decpt <= 0) {
        buf[n++] = '0';
        buf[n++] = '.';
        for (int i = 0; i < -decpt; ++i) buf[n++] = '0';
        for (size_t i = 0; i < digit_count; ++i) buf[n++] = digits[i];
    } else if (static_cast<size_t>(decpt) >= digit_count) {
        for (size_t i = 0; i < digit_count; ++i) buf[n++] = digits[i];
        for (size_t i = digit_count; i < static_cast<size_t>(decpt); ++i) buf[n++] = '0';
        buf[n++] = '.';
        buf[n++] = '0';
    } else {
        for (size_t i = 0; i < static_cast<size_t>(decpt); ++i) buf[n++] = digits[i];
        buf[n++] = '.';
        for (size_t i = static_cast<size_t>(decpt); i < digit_count; ++i) buf[n++] = digits[i];
    }
    return out + n;
}

namespace {

// digitpart: digit (["_"] digit)*; returns the position after it, or npos.
size_t scan_digitpart(const std::string& s, size_t i, std::string& out) {
    // An underscore is skipped only when a digit follows it, so "1__0" and "1_" stop at the
    // underscore and the caller then refuses the leftover text.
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
    // Created once, on the first call, and reused for every later parse.
    static const locale_t locale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

// Case-insensitive comparison for ASCII letters only; other bytes must match exactly.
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
    // Space is trimmed on code points, so Unicode white space such as U+3000 counts as well.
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
    // s is not empty here, because an empty trimmed text was already refused, so s[0] can be read.
    size_t i = 0;
    bool negative = false;
    if (s[i] == '+' || s[i] == '-') negative = s[i++] == '-';
    std::string_view rest(s.data() + i, s.size() - i);
    // The special words are matched only after the sign has been taken, so "-Infinity" and "+nan"
    // are accepted.
    if (iequals_ascii(rest, "inf") || iequals_ascii(rest, "infinity"))
        return negative ? -HUGE_VAL : HUGE_VAL;
    if (iequals_ascii(rest, "nan")) return negative ? -std::nan("") : std::nan("");

    // clean is a plain ASCII number with the underscores removed: "1_000.5" becomes "1000.5". ".5"
    // and "5." are accepted; "." alone and "e5" are refused.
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
        // An exponent without digits ("1e" or "1e+") makes scan_digitpart return npos, and the
        // text is refused.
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
    // Going through the two-digit text gives the same result as formatting and reading back,
    // including ties to even on the exact binary value.
    return ::strtod_l(format_fixed(d, 2).c_str(), nullptr, c_locale());
}

namespace {

// Python 3.11 knows Unicode 14; this ICU may know a later version. A character
// assigned since then is unassigned to Python: repr escapes it, isdigit is false.
bool known_to_python(char32_t cp) {
    if (cp < 0x0CF3) return true;  // the first character assigned after Unicode 14
    UVersionInfo age;
    u_charAge(static_cast<UChar32>(cp), age);
    // age[0] is the major Unicode version in which the character was first assigned.
    return age[0] < 15;
}

// Used by repr_string for characters above U+007F. Every separator and control category counts as
// non-printable except the ASCII space.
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

std::string replace_invalid_utf8(std::string_view text) {
    if (is_valid_utf8(text)) return std::string(text);
    std::string out;
    out.reserve(text.size() + 16);
    size_t i = 0;
    while (i < text.size()) {
        const auto b = static_cast<unsigned char>(text[i]);
        // The expected length is read from the lead byte's high bits; a continuation byte or an
        // invalid lead gives 0 and is always replaced.
        const size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
        // The candidate sequence is checked on its own, so that an overlong form or an
        // out-of-range code point is replaced like any other bad byte.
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
        // Otherwise only the first byte is consumed, so a valid sequence that starts at the next
        // byte still survives. For "C3 41", the C3 becomes U+FFFD and the "A" is kept.
        i += encoded_surrogate ? 3 : 1;
    }
    return out;
}

std::string repr_string(std::string_view text) {
    std::u32string u = decode_surrogateescape(text);
    bool has_single = u.find(U'\'') != std::u32string::npos;
    bool has_double = u.find(U'"') != std::u32string::npos;
    // For "it's" the text is quoted with double quotes; a text holding both kinds of quote keeps
    // single quotes and escapes each single quote.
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
    // Both Nd digits and other digits such as superscripts count, matching str.isdigit, which is
    // wider than decimal_value.
    int type = u_getIntPropertyValue(static_cast<UChar32>(cp), UCHAR_NUMERIC_TYPE);
    return type == U_NT_DECIMAL || type == U_NT_DIGIT;
}

bool is_python_alpha(char32_t cp) {
    if (!known_to_python(cp)) return false;
    switch (u_charType(static_cast<UChar32>(cp))) {
    case U_UPPERCASE_LETTER:
    case U_LOWERCASE_LETTER:
    case U_TITLECASE_LETTER:
    case U_MODIFIER_LETTER:
    case U_OTHER_LETTER: return true;
    default: return false;
    }
}

bool is_python_identifier(std::u32string_view text) {
    if (text.empty()) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto cp = static_cast<UChar32>(text[i]);
        if (!known_to_python(text[i])) return false;
        // Only the first character may be an underscore outside XID_Start; later characters need
        // XID_Continue, which includes the underscore.
        bool ok = i == 0 ? (text[i] == '_' || u_hasBinaryProperty(cp, UCHAR_XID_START))
                         : u_hasBinaryProperty(cp, UCHAR_XID_CONTINUE);
        if (!ok) return false;
    }
    return true;
}

int decimal_value(char32_t cp) {
    if (!known_to_python(cp)) return -1;
    // Only category Nd counts; a superscript digit is refused here although is_python_digit
    // accepts it.
    if (u_charType(static_cast<UChar32>(cp)) != U_DECIMAL_DIGIT_NUMBER) return -1;
    return u_charDigitValue(static_cast<UChar32>(cp));
}

std::optional<char32_t> unicode_character_named(std::string_view name) {
    std::string upper_name;
    for (char c : name) {
        // Names are matched in upper case, so "latin small letter a" finds U+0061.
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        // The characters of names; ICU would also take forms Python refuses.
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' || c == '-')) return std::nullopt;
        upper_name += c;
    }
    // The formal name is tried first, then the name aliases that correct it. A character assigned
    // after Unicode 14 is refused under either choice.
    for (UCharNameChoice choice : {U_UNICODE_CHAR_NAME, U_CHAR_NAME_ALIAS}) {
        UErrorCode status = U_ZERO_ERROR;
        UChar32 cp = u_charFromName(choice, upper_name.c_str(), &status);
        if (U_SUCCESS(status) && cp >= 0 && known_to_python(static_cast<char32_t>(cp))) return static_cast<char32_t>(cp);
    }
    return std::nullopt;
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
        // Runs of white space produce no empty pieces, and a text made only of white space gives
        // an empty vector.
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
    // ASCII text is mapped byte by byte without converting it through ICU.
    if (ascii) {
        std::string out(text);
        for (char& c : out) {
            if (to_lower && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            if (!to_lower && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        }
        return out;
    }
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    // Mapping uses the root locale, so the result does not depend on the process's default locale.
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

std::string casefold(std::string_view text) {
    bool ascii = true;
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) {
            ascii = false;
            break;
        }
    // For ASCII, folding is the same as lowering.
    if (ascii) return icu_case(text, true);
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    u.foldCase(U_FOLD_CASE_DEFAULT);
    std::string out;
    u.toUTF8String(out);
    return out;
}

// Python's int() of a text: surrounding white space, an optional sign,
// decimal digits of any script with single underscores between them.
std::optional<int64_t> python_int(std::string_view text) {
    // The text is stripped first, so a sign must come directly before the digits.
    std::u32string s = utf8_to_u32(strip(text));
    size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    // A bare sign or an empty text is refused.
    if (i == s.size()) return std::nullopt;
    // Accumulated negatively so that the most negative value fits.
    int64_t value = 0;
    bool last_digit = false;
    for (; i < s.size(); ++i) {
        if (s[i] == '_') {
            // An underscore must follow a digit and be followed by something, so "_1", "1_" and
            // "1__2" are all refused.
            if (!last_digit || i + 1 == s.size()) return std::nullopt;
            last_digit = false;
            continue;
        }
        int digit = decimal_value(s[i]);
        if (digit < 0) return std::nullopt;
        // The check is made before multiplying, so value * 10 - digit never goes below INT64_MIN.
        if (value < (std::numeric_limits<int64_t>::min() + digit) / 10) return std::nullopt;
        value = value * 10 - digit;
        last_digit = true;
    }
    if (!negative) {
        // "-9223372036854775808" fits, but the same digits without the minus sign cannot be
        // negated and are refused.
        if (value == std::numeric_limits<int64_t>::min()) return std::nullopt;
        value = -value;
    }
    return value;
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) out += sep;
        out += parts[i];
    }
    return out;
}

void append_universal_newlines(std::string& out, std::string_view text) {
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out += '\n';
            // "\r\n" becomes a single "\n", while "\r\r\n" becomes "\n\n".
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            out += text[i];
        }
    }
}

std::string universal_newlines(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    append_universal_newlines(out, text);
    return out;
}

}  // namespace tallowmere
