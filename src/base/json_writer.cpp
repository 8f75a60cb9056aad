#include "base/json_writer.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "base/pytext.h"

namespace tallowmere {

namespace {

void append_u_escape(std::string& out, unsigned unit) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "\\u%04x", unit);
    out += buf;
}

}  // namespace

namespace {

// Whether any of the eight bytes is a control character, '"', '\\', DEL or
// not ASCII (the bit tricks of "Bit Twiddling Hacks": a byte below n, a zero
// byte; exact as a yes or no for the whole word).
bool word_needs_escape(uint64_t word) {
    constexpr uint64_t ONES = 0x0101010101010101ULL;
    constexpr uint64_t HIGH = 0x8080808080808080ULL;
    auto has_zero = [](uint64_t v) { return (v - ONES) & ~v & HIGH; };
    const uint64_t below_space = (word - ONES * 0x20) & ~word & HIGH;
    return ((word & HIGH) | below_space | has_zero(word ^ (ONES * '"')) | has_zero(word ^ (ONES * '\\')) |
            has_zero(word ^ (ONES * 0x7f))) != 0;
}

// The bytes that go into a JSON string as they stand.
constexpr auto PLAIN_BYTE = [] {
    std::array<bool, 256> plain{};
    for (int c = 0x20; c < 0x7f; ++c) plain[static_cast<size_t>(c)] = c != '"' && c != '\\';
    return plain;
}();

}  // namespace

// Most texts (keys, ids, ASCII descriptions) need no escape at all and go in
// as they are. A text of a word or more is checked eight bytes at a time, its
// end as the last eight; a shorter one, and whatever follows a word with
// something to escape, byte by byte (a word put together from fewer bytes
// stalls on its load).
size_t json_plain_prefix(std::string_view text) {
    const size_t size = text.size();
    size_t plain = 0;
    if (size >= 8) {
        uint64_t word;
        while (plain + 8 <= size) {
            std::memcpy(&word, text.data() + plain, 8);
            if (word_needs_escape(word)) break;
            plain += 8;
        }
        if (plain + 8 > size) {
            std::memcpy(&word, text.data() + size - 8, 8);
            if (!word_needs_escape(word)) return size;
        }
    }
    while (plain < size && PLAIN_BYTE[static_cast<unsigned char>(text[plain])]) ++plain;
    return plain;
}

void append_json_quoted(std::string& out, std::string_view text) {
    out += '"';
    const size_t plain = json_plain_prefix(text);
    out.append(text.substr(0, plain));
    if (plain < text.size()) {
        // A byte that is not UTF-8 (a file name in another encoding) comes out
        // as Python writes such names: the surrogate escape of that byte.
        for (char32_t cp : decode_surrogateescape(text.substr(plain))) {
            switch (cp) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            default:
                if (cp >= 0x20 && cp < 0x7f) {
                    out += static_cast<char>(cp);
                } else if (cp < 0x10000) {
                    append_u_escape(out, static_cast<unsigned>(cp));
                } else {
                    char32_t v = cp - 0x10000;
                    append_u_escape(out, 0xD800 | static_cast<unsigned>(v >> 10));
                    append_u_escape(out, 0xDC00 | static_cast<unsigned>(v & 0x3FF));
                }
            }
        }
    }
    out += '"';
}

namespace {

void write_value(std::string& out, const Value& v, int indent, int level) {
    auto newline = [&](int lvl) {
        out += '\n';
        out.append(static_cast<size_t>(indent * lvl), ' ');
    };
    switch (v.kind()) {
    case Value::Kind::Null: out += "null"; return;
    case Value::Kind::Bool: out += v.as_bool() ? "true" : "false"; return;
    case Value::Kind::Int: out += std::to_string(v.as_int()); return;
    case Value::Kind::BigInt: out += v.as_text(); return;
    case Value::Kind::Double: {
        double d = v.as_double();
        if (std::isnan(d)) out += "NaN";
        else if (std::isinf(d)) out += d > 0 ? "Infinity" : "-Infinity";
        else out += repr_double(d);
        return;
    }
    case Value::Kind::Text:
    case Value::Kind::Other: append_json_quoted(out, v.as_text()); return;
    case Value::Kind::List: {
        const auto& list = v.as_list();
        if (list.empty()) {
            out += "[]";
            return;
        }
        out += '[';
        for (size_t i = 0; i < list.size(); ++i) {
            if (i) out += indent >= 0 ? "," : ", ";
            if (indent >= 0) newline(level + 1);
            write_value(out, list[i], indent, level + 1);
        }
        if (indent >= 0) newline(level);
        out += ']';
        return;
    }
    case Value::Kind::Map: {
        const auto& map = v.as_map();
        if (map.empty()) {
            out += "{}";
            return;
        }
        out += '{';
        for (size_t i = 0; i < map.size(); ++i) {
            if (i) out += indent >= 0 ? "," : ", ";
            if (indent >= 0) newline(level + 1);
            append_json_quoted(out, map[i].first);
            out += ": ";
            write_value(out, map[i].second, indent, level + 1);
        }
        if (indent >= 0) newline(level);
        out += '}';
        return;
    }
    }
}

}  // namespace

std::string json_quote(const std::string& text) {
    std::string out;
    append_json_quoted(out, text);
    return out;
}

std::string to_json(const Value& value, int indent) {
    std::string out;
    write_value(out, value, indent, 0);
    return out;
}

}  // namespace tallowmere
