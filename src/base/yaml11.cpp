/*
 * Loads one YAML document into a Value, typed as PyYAML's safe_load would type it. yaml-cpp parses
 * the text and sends events to Composer, which keeps a stack of open sequences and maps, records
 * anchored values for aliases, applies "<<" merges and counts the expanded size so that aliases
 * cannot grow the document without bound. Each scalar goes through construct_scalar: a plain one
 * through resolve_plain_scalar, whose hand-written matchers replay PyYAML's implicit int, float,
 * bool, null and timestamp patterns, and a tagged one straight to its tag's constructor. Failures
 * from any stage become Error or LimitError messages naming the source, line and column.
 */
#include "base/yaml11.h"

#include <yaml-cpp/depthguard.h>
#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/mark.h>
#include <yaml-cpp/parser.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>
#include <sstream>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "base/error.h"
#include "base/pytext.h"

namespace tallowmere {

namespace {

// yaml-cpp reports the standard tags in this long form, so each comparison appends the short name,
// as in TAG_PREFIX + "int".
const std::string TAG_PREFIX = "tag:yaml.org,2002:";

// ---------------------------------------------------------------------------
// Matchers for PyYAML's implicit resolver patterns (ASCII classes only).

// A cursor over a scalar; each step consumes on success.
class Cursor {
public:
    explicit Cursor(std::string_view s) : m_s(s) {}
    bool at_end() const { return m_pos == m_s.size(); }
    char peek() const { return at_end() ? '\0' : m_s[m_pos]; }
    size_t pos() const { return m_pos; }
    void reset(size_t pos) { m_pos = pos; }
    bool take(char c) {
        // The at_end test stops take('\0') from succeeding at the end, where peek returns '\0'.
        if (peek() != c || at_end()) return false;
        ++m_pos;
        return true;
    }
    bool take_any(std::string_view set) {
        if (at_end() || set.find(m_s[m_pos]) == std::string_view::npos) return false;
        ++m_pos;
        return true;
    }
    bool take_text(std::string_view text) {
        if (m_s.substr(m_pos, text.size()) != text) return false;
        m_pos += text.size();
        return true;
    }
    // Between min and max characters of the set (max 0 means unbounded).
    bool take_run(std::string_view set, size_t min, size_t max = 0) {
        // Greedy: it takes as many characters as allowed and never gives any back; with max 0 it
        // runs to the first character outside the set.
        size_t n = 0;
        while ((max == 0 || n < max) && take_any(set)) ++n;
        return n >= min;
    }

private:
    std::string_view m_s;
    size_t m_pos = 0;
};

constexpr std::string_view DIGITS = "0123456789";
// The underscore allows digit separators, which the constructors remove before parsing.
constexpr std::string_view DIGITS_ = "0123456789_";

// (?::[0-5]?[0-9])+
bool take_sexagesimal_tail(Cursor& c) {
    int groups = 0;
    for (;;) {
        // Each group restarts from its own colon, so a failed group leaves the cursor before it;
        // ":59" takes two digits, ":7" one, and in ":60" only the '6' is taken, leaving '0' for
        // the caller's at_end check to reject.
        size_t start = c.pos();
        if (!c.take(':')) break;
        // [0-5]?[0-9]: try two digits first, then one.
        size_t after_colon = c.pos();
        if (!(c.take_any("012345") && c.take_any(DIGITS))) {
            c.reset(after_colon);
            if (!c.take_any(DIGITS)) {
                c.reset(start);
                break;
            }
        }
        ++groups;
    }
    return groups > 0;
}

bool matches_int(std::string_view s) {
    // Each alternative runs on a fresh cursor after an optional sign and must consume the whole
    // scalar: "0_17" is octal, "1_000" decimal, "190:20:30" base 60, and "0o17" fails every
    // alternative.
    auto attempt = [&](auto body) {
        Cursor c(s);
        c.take_any("-+");
        return body(c) && c.at_end();
    };
    return attempt([](Cursor& c) { return c.take_text("0b") && c.take_run("01_", 1); }) ||
           attempt([](Cursor& c) { return c.take('0') && c.take_run("01234567_", 1); }) ||
           attempt([](Cursor& c) { return c.take('0'); }) ||
           attempt([](Cursor& c) { return c.take_any("123456789") && c.take_run(DIGITS_, 0); }) ||
           attempt([](Cursor& c) { return c.take_text("0x") && c.take_run("0123456789abcdefABCDEF_", 1); }) ||
           attempt([](Cursor& c) {
               return c.take_any("123456789") && c.take_run(DIGITS_, 0) && take_sexagesimal_tail(c);
           });
}

// (?:[eE][-+][0-9]+)?
bool take_optional_exponent(Cursor& c) {
    // Always returns true; a partial exponent such as "e5" without a sign is given back, so
    // "1.0e5" is left for the caller's at_end check to reject.
    size_t start = c.pos();
    if (c.take_any("eE") && c.take_any("-+") && c.take_run(DIGITS, 1)) return true;
    c.reset(start);
    return true;
}

bool matches_float(std::string_view s) {
    // The second and fifth alternatives take no sign, so "-.5" and "-.nan" are not floats here,
    // while "-.inf" is.
    auto attempt = [&](bool sign, auto body) {
        Cursor c(s);
        if (sign) c.take_any("-+");
        return body(c) && c.at_end();
    };
    return attempt(true,
                   [](Cursor& c) {
                       return c.take_any(DIGITS) && c.take_run(DIGITS_, 0) && c.take('.') &&
                              c.take_run(DIGITS_, 0) && take_optional_exponent(c);
                   }) ||
           attempt(false,
                   [](Cursor& c) {
                       return c.take('.') && c.take_any(DIGITS) && c.take_run(DIGITS_, 0) &&
                              take_optional_exponent(c);
                   }) ||
           attempt(true,
                   [](Cursor& c) {
                       return c.take_any(DIGITS) && c.take_run(DIGITS_, 0) && take_sexagesimal_tail(c) &&
                              c.take('.') && c.take_run(DIGITS_, 0);
                   }) ||
           attempt(true,
                   [](Cursor& c) {
                       return c.take('.') && (c.take_text("inf") || c.take_text("Inf") || c.take_text("INF"));
                   }) ||
           attempt(false, [](Cursor& c) {
               return c.take('.') && (c.take_text("nan") || c.take_text("NaN") || c.take_text("NAN"));
           });
}

// The parts of a timestamp, as PyYAML's timestamp pattern names them.
struct TimestampParts {
    // Absent parts stay empty strings: no hour means a date alone, and tz "Z" with no tz_sign
    // means UTC.
    std::string year, month, day, hour, minute, second, fraction, tz, tz_sign, tz_hour, tz_minute;
};

// The implicit pattern wants two-digit months and days in a date alone; an
// explicit !!timestamp tag accepts one digit as well.
std::optional<TimestampParts> match_timestamp(std::string_view s, bool implicit) {
    Cursor c(s);
    TimestampParts p;
    // Copies what a successful take_run consumed into one part; min and max bound its length, with
    // max 0 meaning unbounded.
    auto grab = [&](std::string& out, std::string_view set, size_t min, size_t max) {
        size_t start = c.pos();
        if (!c.take_run(set, min, max)) return false;
        out = std::string(s.substr(start, c.pos() - start));
        return true;
    };
    if (!(grab(p.year, DIGITS, 4, 4) && c.take('-') && grab(p.month, DIGITS, 1, 2) && c.take('-') &&
          grab(p.day, DIGITS, 1, 2)))
        return std::nullopt;
    if (c.at_end()) {
        // "2002-1-5" passes only under an explicit tag; as a plain scalar it stays text.
        if (implicit && (p.month.size() != 2 || p.day.size() != 2)) return std::nullopt;
        return p;
    }
    // Date and time are separated by a single 'T' or 't', or by a run of spaces and tabs.
    if (!(c.take_any("Tt") || c.take_run(" \t", 1))) return std::nullopt;
    if (!(grab(p.hour, DIGITS, 1, 2) && c.take(':') && grab(p.minute, DIGITS, 2, 2) && c.take(':') &&
          grab(p.second, DIGITS, 2, 2)))
        return std::nullopt;
    // The fraction may be empty after the dot, as in "12:00:00.".
    if (c.take('.')) grab(p.fraction, DIGITS, 0, 0);
    if (c.at_end()) return p;
    // Spaces may come before the zone, but trailing spaces alone are not accepted: a 'Z' or a sign
    // must follow them.
    c.take_run(" \t", 0);
    if (c.take('Z')) {
        p.tz = "Z";
    } else {
        if (!grab(p.tz_sign, "-+", 1, 1) || !grab(p.tz_hour, DIGITS, 1, 2)) return std::nullopt;
        p.tz = p.tz_sign + p.tz_hour;
        // Zone minutes are optional, but a colon must be followed by exactly two digits.
        if (c.take(':') && !grab(p.tz_minute, DIGITS, 2, 2)) return std::nullopt;
    }
    if (!c.at_end()) return std::nullopt;
    return p;
}

// ---------------------------------------------------------------------------
// Construction of the resolved types.

std::string remove_underscores(std::string_view s) {
    std::string out;
    for (char c : s)
        if (c != '_') out += c;
    return out;
}

// Unsigned arbitrary-size integer in base 10^9 limbs, least significant first.
class BigUnsigned {
public:
    // Sets the number to number * factor + addend across all limbs; a limb below 10^9 times a
    // factor of at most 60, plus the carry, stays well inside 64 bits, and any carry left over
    // adds new high limbs.
    void multiply_add(uint32_t factor, uint32_t addend) {
        uint64_t carry = addend;
        for (uint32_t& limb : m_limbs) {
            uint64_t v = uint64_t(limb) * factor + carry;
            limb = uint32_t(v % BASE);
            carry = v / BASE;
        }
        while (carry) {
            m_limbs.push_back(uint32_t(carry % BASE));
            carry /= BASE;
        }
    }
    std::string to_decimal() const {
        // No limbs means the number was never grown past zero.
        if (m_limbs.empty()) return "0";
        // The top limb prints unpadded and each lower one as exactly nine digits, so limbs {0, 1}
        // give "1000000000".
        std::string out = std::to_string(m_limbs.back());
        for (size_t i = m_limbs.size() - 1; i-- > 0;) {
            char buf[16];
            std::snprintf(buf, sizeof buf, "%09u", m_limbs[i]);
            out += buf;
        }
        return out;
    }

private:
    static constexpr uint64_t BASE = 1000000000;
    std::vector<uint32_t> m_limbs;
};

int digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Python's int(digits, base) for digits already known valid; empty is refused
// with Python's message.
BigUnsigned parse_unsigned(std::string_view digits, int base) {
    if (digits.empty())
        throw Error::bad_input("invalid literal for int() with base " + std::to_string(base) + ": ''");
    BigUnsigned n;
    // Horner's rule over the digits; "ff" in base 16 gives 0*16+15 = 15, then 15*16+15 = 255.
    for (char c : digits) n.multiply_add(uint32_t(base), uint32_t(digit_value(c)));
    return n;
}

// A whole number from its sign and decimal magnitude: int64 when it fits.
Value make_int(bool negative, const std::string& magnitude) {
    static const std::string INT64_MAX_DIGITS = "9223372036854775807";
    static const std::string INT64_MIN_DIGITS = "9223372036854775808";
    const std::string& limit = negative ? INT64_MIN_DIGITS : INT64_MAX_DIGITS;
    // Compares the decimal strings by length and then lexically, which orders equal-length
    // magnitudes numerically, so no parse is attempted that could overflow.
    bool fits = magnitude.size() < limit.size() || (magnitude.size() == limit.size() && magnitude <= limit);
    if (fits) {
        // The magnitude 9223372036854775808 is beyond what stoll can read as a positive number, so
        // the minimum is returned directly.
        if (magnitude == INT64_MIN_DIGITS) return Value(std::numeric_limits<int64_t>::min());
        int64_t v = std::stoll(magnitude);
        return Value(negative ? -v : v);
    }
    std::string digits = (negative ? "-" : "") + magnitude;
    // When parse_python_float yields nothing, the nearest double becomes an infinity with the
    // number's sign, and to_number refuses that.
    double nearest = parse_python_float(digits).value_or(negative ? -INFINITY : INFINITY);
    return Value::big_int(digits, nearest);
}

// PyYAML's construct_yaml_int.
Value construct_int(std::string_view scalar) {
    std::string value = remove_underscores(scalar);
    if (value.empty()) throw Error::bad_input("invalid literal for int() with base 10: ''");
    bool negative = value[0] == '-';
    if (value[0] == '-' || value[0] == '+') value.erase(0, 1);
    // A plain zero returns early; any other leading zero selects octal below.
    if (value == "0") return Value(int64_t{0});
    std::string_view v = value;
    // Refuse anything the base does not allow, as int(text, base) does.
    auto checked = [&](std::string_view digits, int base) {
        for (char c : digits)
            if (digit_value(c) < 0 || digit_value(c) >= base)
                throw Error::bad_input("invalid literal for int() with base " + std::to_string(base) + ": " +
                            repr_string(digits));
        return parse_unsigned(digits, base).to_decimal();
    };
    if (v.substr(0, 2) == "0b") return make_int(negative, checked(v.substr(2), 2));
    if (v.substr(0, 2) == "0x") return make_int(negative, checked(v.substr(2), 16));
    if (!v.empty() && v[0] == '0') return make_int(negative, checked(v, 8));
    // Base 60: "1:30:05" gives (1*60 + 30)*60 + 5 = 5405. The first part may be any length; later
    // parts are capped at nine digits so stoul and the limb arithmetic stay in range.
    if (v.find(':') != std::string_view::npos) {
        BigUnsigned total;
        bool first = true;
        size_t start = 0;
        while (start <= v.size()) {
            size_t end = v.find(':', start);
            if (end == std::string_view::npos) end = v.size();
            std::string_view part = v.substr(start, end - start);
            if (first) {
                checked(part, 10);
                total = parse_unsigned(part, 10);
                first = false;
            } else {
                checked(part, 10);
                // Only an explicit !!int tag lets a part past the pattern's two digits.
                if (part.size() > 9) throw Error::bad_input("invalid literal for int() with base 10: " + repr_string(v));
                total.multiply_add(60, uint32_t(std::stoul(std::string(part))));
            }
            start = end + 1;
        }
        return make_int(negative, total.to_decimal());
    }
    return make_int(negative, checked(v, 10));
}

// PyYAML's construct_yaml_float.
Value construct_float(std::string_view scalar) {
    // Underscores are dropped and case folded first, so ".INF" and "1_0.5" reach the tests below
    // as ".inf" and "10.5".
    std::string value = lower(remove_underscores(scalar));
    auto refuse = [](const std::string& shown) {
        return Error::bad_input("could not convert string to float: " + repr_string(shown));
    };
    if (value.empty()) throw refuse(value);
    double sign = 1.0;
    if (value[0] == '-') sign = -1.0;
    if (value[0] == '-' || value[0] == '+') value.erase(0, 1);
    if (value == ".inf") return Value(sign * INFINITY);
    // NaN ignores any sign.
    if (value == ".nan") return Value(std::nan(""));
    // Base 60 with a fractional last part: "1:30.5" gives 1*60 + 30.5 = 90.5, summed from the last
    // part with weights 1, 60, 3600 and so on.
    if (value.find(':') != std::string::npos) {
        std::vector<double> digits;
        size_t start = 0;
        while (start <= value.size()) {
            size_t end = value.find(':', start);
            if (end == std::string::npos) end = value.size();
            std::string part = value.substr(start, end - start);
            auto d = parse_python_float(part);
            if (!d) throw refuse(part);
            digits.push_back(*d);
            start = end + 1;
        }
        double total = 0.0;
        double base = 1.0;
        for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
            total += *it * base;
            base *= 60;
        }
        return Value(sign * total);
    }
    auto d = parse_python_float(value);
    if (!d) throw refuse(value);
    return Value(sign * *d);
}

std::optional<bool> bool_word(std::string_view s) {
    // Only these exact spellings count; an explicit !!bool lowers its value first, so "tRuE"
    // passes there but not as a plain scalar.
    static const std::unordered_set<std::string_view> TRUE_WORDS = {"yes", "Yes", "YES", "true", "True",
                                                                    "TRUE", "on",  "On",  "ON"};
    static const std::unordered_set<std::string_view> FALSE_WORDS = {"no",    "No",    "NO",  "false", "False",
                                                                     "FALSE", "off", "Off", "OFF"};
    if (TRUE_WORDS.count(s)) return true;
    if (FALSE_WORDS.count(s)) return false;
    return std::nullopt;
}

bool is_null_word(std::string_view s) { return s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL"; }

bool is_leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

std::string two_digits(int n) {
    std::string s = std::to_string(n);
    return s.size() < 2 ? "0" + s : s;
}

// The "+HH:MM" form of a fixed offset, refused as datetime.timezone refuses it.
std::string timezone_text(const TimestampParts& p) {
    // Without a sign the zone is either "Z", written as +00:00, or absent, which leaves the text
    // with no zone.
    if (p.tz_sign.empty()) return p.tz.empty() ? "" : "+00:00";
    int offset = std::stoi(p.tz_hour) * 60 + (p.tz_minute.empty() ? 0 : std::stoi(p.tz_minute));
    // "-00:00" counts as positive, so it prints as +00:00.
    bool negative = p.tz_sign == "-" && offset != 0;
    // Offsets of 24 hours or more fail; "-25:30" is -1530 minutes, floored to days=-2 with
    // seconds=(-1530+2880)*60 = 81000.
    if (offset >= 24 * 60) {
        // Python names the refused timedelta by its repr (days, then seconds).
        int minutes = negative ? -offset : offset;
        int days = minutes >= 0 ? minutes / 1440 : -((-minutes + 1439) / 1440);
        int seconds = (minutes - days * 1440) * 60;
        std::string repr = "datetime.timedelta(";
        if (days) repr += "days=" + std::to_string(days);
        if (seconds) repr += std::string(days ? ", " : "") + "seconds=" + std::to_string(seconds);
        repr += ")";
        throw Error::bad_input("offset must be a timedelta strictly between -timedelta(hours=24) and "
                    "timedelta(hours=24), not " + repr + ".");
    }
    return (negative ? "-" : "+") + two_digits(offset / 60) + ":" + two_digits(offset % 60);
}

// PyYAML's construct_yaml_timestamp, checked as Python's datetime checks (the
// time zone is built first, then the date, then the time).
Value construct_timestamp(const TimestampParts& p) {
    // The zone is worked out before the date and time fields are checked, so a bad offset is
    // reported even when the date is wrong too.
    std::string zone = p.hour.empty() ? "" : timezone_text(p);
    int year = std::stoi(p.year), month = std::stoi(p.month), day = std::stoi(p.day);
    if (year < 1) throw Error::bad_input("year " + std::to_string(year) + " is out of range");
    if (month < 1 || month > 12) throw Error::bad_input("month must be in 1..12");
    static const int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // February gains a day in Gregorian leap years.
    int month_days = DAYS[month - 1] + (month == 2 && is_leap(year) ? 1 : 0);
    if (day < 1 || day > month_days) throw Error::bad_input("day is out of range for month");
    std::string date = p.year + "-" + two_digits(month) + "-" + two_digits(day);
    if (p.hour.empty()) return Value::other(date, "date");

    int hour = std::stoi(p.hour), minute = std::stoi(p.minute), second = std::stoi(p.second);
    if (hour > 23) throw Error::bad_input("hour must be in 0..23");
    if (minute > 59) throw Error::bad_input("minute must be in 0..59");
    if (second > 59) throw Error::bad_input("second must be in 0..59");
    std::string text = date + " " + two_digits(hour) + ":" + two_digits(minute) + ":" + two_digits(second);
    // The fraction becomes microseconds, cut to six digits and padded on the right: "5" gives
    // 500000 and "1234567" gives 123456. All zeros print nothing, as str(datetime) does.
    std::string fraction = p.fraction.substr(0, 6);
    fraction.resize(6, '0');
    if (fraction != "000000") text += "." + fraction;
    // Dates and datetimes become Kind::Other values typed "date" or "datetime", carrying their
    // canonical text instead of the raw scalar.
    return Value::other(text + zone, "datetime");
}

}  // namespace

Value resolve_plain_scalar(const std::string& scalar) {
    // The words are tried before the numeric patterns, so "yes", "off" and "null" never reach
    // them; a scalar that matches nothing stays text unchanged.
    if (auto b = bool_word(scalar)) return Value(*b);
    if (is_null_word(scalar)) return Value();
    if (matches_float(scalar)) return construct_float(scalar);
    if (matches_int(scalar)) return construct_int(scalar);
    if (auto ts = match_timestamp(scalar, true)) return construct_timestamp(*ts);
    // PyYAML resolves these two to tags that safe_load has no constructor for.
    if (scalar == "<<" || scalar == "=")
        throw Error::bad_input("could not determine a constructor for the tag '" + TAG_PREFIX +
                    (scalar == "=" ? "value" : "merge") + "'");
    return Value(scalar);
}

namespace {

// The most a document may grow to when its aliases are expanded, counted as
// one per node plus the bytes of each scalar. Aliases share what they repeat,
// but converting the value to text (a manifest's parser_id) expands it: ten
// nested levels of ten aliases each make a billion nodes from 1.5 KB.
constexpr size_t MAX_EXPANDED_SIZE = size_t{16} << 20;

// Builds Values from yaml-cpp's parse events, as PyYAML's composer and safe
// constructor would.
class Composer : public YAML::EventHandler {
public:
    // An error at a place in the text; load_yaml adds the source name.
    struct Failure {
        std::string message;
        YAML::Mark mark;
    };

    int documents() const { return m_documents; }
    const Value& result() const { return m_result; }

    void OnDocumentStart(const YAML::Mark& mark) override {
        // Counting at each start rejects a second document as soon as it begins, before any of its
        // nodes are composed.
        if (++m_documents > 1) throw Failure{"expected a single document in the stream", mark};
    }
    void OnDocumentEnd() override {}

    void OnNull(const YAML::Mark& mark, YAML::anchor_t anchor) override {
        count(1, anchor, mark);
        add(Value(), anchor, mark);
    }

    void OnAlias(const YAML::Mark& mark, YAML::anchor_t anchor) override {
        auto it = m_anchors.find(anchor);
        // An anchor is stored only when its node is finished, so an alias met inside its own
        // anchored collection finds nothing and is refused.
        if (it == m_anchors.end()) throw Failure{"recursive aliases are not supported", mark};
        // An alias adds the full recorded size of what it repeats even though the Value is shared,
        // so repeated nesting grows the count the way expansion would.
        count(m_anchor_sizes[anchor], YAML::NullAnchor, mark);
        add(it->second, YAML::NullAnchor, mark);
    }

    void OnScalar(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                  const std::string& value) override {
        // A plain "<<" in key position marks the next value as a merge source instead of a key; a
        // quoted "<<" carries another tag and stays an ordinary key.
        if (tag == "?" && value == "<<" && awaiting_key()) {
            m_stack.back().next_is_merge = true;
            m_stack.back().key_mark = mark;
            m_stack.back().has_key = true;
            return;
        }
        count(1 + value.size(), anchor, mark);
        Value v;
        try {
            // Only scalars that fail validation pay for the byte-by-byte repair.
            v = is_valid_utf8(value) ? construct_scalar(tag, value) : construct_scalar(tag, repaired_escapes(value));
        } catch (const Error& e) {
            // Constructor errors are rethrown with the scalar's position, so load_yaml can report
            // its line and column.
            throw Failure{e.what(), mark};
        }
        add(std::move(v), anchor, mark);
    }

    void OnSequenceStart(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                         YAML::EmitterStyle::value) override {
        check_collection_tag(tag, "seq", mark);
        m_stack.push_back(Frame{false, anchor, mark});
        // Keeps the running size, so finish_frame can work out this collection's total for its
        // anchor.
        m_stack.back().expanded_before = m_expanded;
        count(1, YAML::NullAnchor, mark);
    }
    void OnSequenceEnd() override { finish_frame(); }

    void OnMapStart(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                    YAML::EmitterStyle::value) override {
        check_collection_tag(tag, "map", mark);
        m_stack.push_back(Frame{true, anchor, mark});
        m_stack.back().expanded_before = m_expanded;
        count(1, YAML::NullAnchor, mark);
    }
    void OnMapEnd() override { finish_frame(); }

private:
    struct Frame {
        bool is_map = false;
        YAML::anchor_t anchor = YAML::NullAnchor;
        YAML::Mark mark;
        Value::List items;     // sequences
        Value::Map entries;    // maps, own keys
        std::unordered_map<std::string, size_t> index;
        std::vector<Value::Map> merges;  // maps from "<<" keys, in PyYAML's order
        bool has_key = false;
        bool next_is_merge = false;
        std::string key;
        YAML::Mark key_mark;
        size_t expanded_before = 0;  // the document's expanded size where this node began
    };

    // Adds a node's expanded size to the document's and keeps it for the
    // node's anchor; refuses a document that grows beyond the limit.
    void count(size_t size, YAML::anchor_t anchor, const YAML::Mark& mark) {
        // Scalars and nulls record their size here when anchored; collections record theirs in
        // finish_frame, because only then is their size known.
        if (anchor != YAML::NullAnchor) m_anchor_sizes[anchor] = size;
        m_expanded += size;
        if (m_expanded > MAX_EXPANDED_SIZE)
            throw Failure{"aliases expand the document beyond the limit of " + std::to_string(MAX_EXPANDED_SIZE) +
                              " nodes and scalar bytes",
                          mark};
    }

    bool awaiting_key() const { return !m_stack.empty() && m_stack.back().is_map && !m_stack.back().has_key; }

    // yaml-cpp gives the escapes \N and \_ (U+0085, U+00A0) as the single
    // bytes 0x85 and 0xA0. The document was valid UTF-8, so any byte that
    // breaks UTF-8 in a scalar is one of these and stands for its code point.
    static std::string repaired_escapes(const std::string& value) {
        std::string out;
        for (size_t i = 0; i < value.size();) {
            size_t length = valid_utf8_sequence_length(std::string_view(value).substr(i));
            if (length == 0) {
                // The lone byte is taken as its code point, so 0x85 becomes the two bytes C2 85.
                append_utf8(out, static_cast<unsigned char>(value[i]));
                ++i;
            } else {
                out.append(value, i, length);
                i += length;
            }
        }
        return out;
    }

    static Value construct_scalar(const std::string& tag, const std::string& value) {
        // yaml-cpp gives "?" for plain scalars and "!" for untagged non-plain ones, so only plain
        // scalars are resolved by pattern.
        if (tag == "?") return resolve_plain_scalar(value);
        if (tag == "!" || tag == TAG_PREFIX + "str") return Value(value);
        if (tag == TAG_PREFIX + "int") return construct_int(value);
        if (tag == TAG_PREFIX + "float") return construct_float(value);
        if (tag == TAG_PREFIX + "null") return Value();
        if (tag == TAG_PREFIX + "bool") {
            if (auto b = bool_word(lower(value))) return Value(*b);
            throw Error::bad_input("not a boolean: " + repr_string(value));
        }
        if (tag == TAG_PREFIX + "timestamp") {
            if (auto ts = match_timestamp(value, false)) return construct_timestamp(*ts);
            throw Error::bad_input("not a timestamp: " + repr_string(value));
        }
        throw Error::bad_input("could not determine a constructor for the tag " + repr_string(tag));
    }

    static void check_collection_tag(const std::string& tag, const std::string& kind, const YAML::Mark& mark) {
        if (tag == "?" || tag == "!" || tag == TAG_PREFIX + kind) return;
        throw Failure{"could not determine a constructor for the tag " + repr_string(tag), mark};
    }

    static void put(Frame& f, const std::string& key, Value v) {
        // index maps each key to its slot in entries, so a repeated key keeps its first position
        // and takes the later value.
        auto [it, inserted] = f.index.emplace(key, f.entries.size());
        if (inserted)
            f.entries.emplace_back(key, std::move(v));
        else
            f.entries[it->second].second = std::move(v);
    }

    void add(Value v, YAML::anchor_t anchor, const YAML::Mark& mark) {
        // Keeps a copy before v is moved on; lists and maps share their contents with it.
        if (anchor != YAML::NullAnchor) m_anchors[anchor] = v;
        if (m_stack.empty()) {
            m_result = std::move(v);
            return;
        }
        Frame& f = m_stack.back();
        if (!f.is_map) {
            f.items.push_back(std::move(v));
            return;
        }
        if (!f.has_key) {
            if (v.is_list() || v.is_map()) throw Failure{"found unhashable key", mark};
            // Keys are stored as their text, so 1 and "1" land on the same key.
            f.key = to_text(v);
            f.key_mark = mark;
            f.has_key = true;
            return;
        }
        // This value completes the pair, so the next node is a key again.
        f.has_key = false;
        if (f.next_is_merge) {
            f.next_is_merge = false;
            add_merge(f, v, mark);
            return;
        }
        put(f, f.key, std::move(v));
    }

    // PyYAML's flatten_mapping: a map, or a list of maps where earlier maps win.
    static void add_merge(Frame& f, const Value& v, const YAML::Mark& mark) {
        // The list's maps are appended in reverse, so finish_frame applies the earlier maps last
        // and they win; "<<: [A, B]" applies B, then A.
        const std::string refusal = "expected a mapping or list of mappings for merging";
        if (v.is_map()) {
            f.merges.push_back(v.as_map());
            return;
        }
        if (!v.is_list()) throw Failure{refusal, mark};
        const Value::List& list = v.as_list();
        for (auto it = list.rbegin(); it != list.rend(); ++it) {
            if (!it->is_map()) throw Failure{refusal, mark};
            f.merges.push_back(it->as_map());
        }
    }

    void finish_frame() {
        // The frame is moved out before popping, so add sees the parent frame on top.
        Frame f = std::move(m_stack.back());
        m_stack.pop_back();
        // The collection's size is how much the running total grew since it opened, its children
        // and their aliases included.
        if (f.anchor != YAML::NullAnchor) m_anchor_sizes[f.anchor] = m_expanded - f.expanded_before;
        if (!f.is_map) {
            add(Value(std::move(f.items)), f.anchor, f.mark);
            return;
        }
        if (f.merges.empty()) {
            add(Value(std::move(f.entries)), f.anchor, f.mark);
            return;
        }
        // Merged maps go in first and the map's own entries last, so its own keys override
        // anything merged, while keys first seen in merges keep their earlier place.
        Frame merged;
        for (const Value::Map& m : f.merges)
            for (const auto& [k, v] : m) put(merged, k, v);
        for (auto& [k, v] : f.entries) put(merged, k, std::move(v));
        add(Value(std::move(merged.entries)), f.anchor, f.mark);
    }

    // Open collections, innermost last; when it is empty, a finished node is the document's root.
    std::vector<Frame> m_stack;
    // Finished anchored values by anchor id, for OnAlias.
    std::unordered_map<YAML::anchor_t, Value> m_anchors;
    // Expanded size of each anchored node, added again by each alias to it.
    std::unordered_map<YAML::anchor_t, size_t> m_anchor_sizes;
    size_t m_expanded = 0;
    Value m_result;
    int m_documents = 0;
};

std::string describe(const std::string& source_name, const std::string& message, const YAML::Mark& mark) {
    // yaml-cpp counts lines and columns from zero, so one is added for the message; a null mark
    // gives the message without a place.
    std::string where = source_name.empty() ? "" : " in " + source_name;
    if (mark.is_null()) return "Invalid YAML" + where + ": " + message;
    return "Invalid YAML" + where + " at line " + std::to_string(mark.line + 1) + ", column " +
           std::to_string(mark.column + 1) + ": " + message;
}

}  // namespace

Value load_yaml(const std::string& text, const std::string& source_name) {
    std::istringstream in(text);
    Composer composer;
    try {
        YAML::Parser parser(in);
        // Reads documents until the stream ends; a second document throws from OnDocumentStart.
        // With no document at all, the result stays a null Value.
        while (parser.HandleNextDocument(composer)) {
        }
    } catch (const Composer::Failure& f) {
        throw Error::bad_input(describe(source_name, f.message, f.mark), source_name);
    } catch (const YAML::DeepRecursion& e) {
        // The reader's own guard against exhausting the stack; its message
        // says only "bad file".
        throw LimitError(describe(source_name,
                                  "collections nested deeper than the limit of " + std::to_string(e.depth() - 1) +
                                      " levels",
                                  e.mark),
                         source_name);
    } catch (const YAML::Exception& e) {
        // Other yaml-cpp errors, such as syntax errors, keep yaml-cpp's own message and the place
        // it gives.
        throw Error::bad_input(describe(source_name, e.msg, e.mark), source_name);
    }
    return composer.result();
}

}  // namespace tallowmere
