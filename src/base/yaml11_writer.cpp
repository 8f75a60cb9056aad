// Scalars for the YAML files the program writes (category rule files).
#include <cstdio>

#include "base/error.h"
#include "base/pytext.h"
#include "base/yaml11.h"

namespace tallowmere {

namespace {

// Characters that may stand in a plain or single-quoted scalar as they are:
// printable, and neither a line break nor a byte-order mark in YAML 1.1's eyes.
bool is_plain_character(char32_t cp) {
    if (cp >= 0x20 && cp <= 0x7E) return true;
    if (cp < 0xA0 || cp == 0x2028 || cp == 0x2029 || cp == 0xFEFF) return false;
    return cp <= 0xD7FF || (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
}

// Whether `text` reads back as itself when written without quotes.
bool plain_is_safe(std::string_view text, const std::u32string& cps) {
    if (cps.empty()) return false;
    for (char32_t cp : cps)
        if (!is_plain_character(cp)) return false;
    // Indicators at the start (flow, anchor, alias, tag, block scalar,
    // directive, quotes, reserved), surrounding blanks, document markers.
    if (std::u32string_view(U"-?:,[]{}#&*!|>'\"%@`").find(cps.front()) != std::u32string_view::npos) return false;
    if (is_python_space(cps.front()) || is_python_space(cps.back()) || cps.back() == ':') return false;
    if (text.find(": ") != std::string_view::npos || text.find(" #") != std::string_view::npos) return false;
    if (text.substr(0, 3) == "---" || text.substr(0, 3) == "...") return false;
    // A plain scalar that resolves to a boolean, null, number or date is not text.
    try {
        Value resolved = resolve_plain_scalar(std::string(text));
        return resolved.is_text() && resolved.as_text() == text;
    } catch (const Error&) {
        return false;  // "<<" and "=": tags that have no constructor
    }
}

std::string double_quoted(const std::u32string& cps) {
    std::string out = "\"";
    for (char32_t cp : cps) {
        switch (cp) {
        case '"': out += "\\\""; continue;
        case '\\': out += "\\\\"; continue;
        case '\0': out += "\\0"; continue;
        case '\t': out += "\\t"; continue;
        case '\n': out += "\\n"; continue;
        case '\r': out += "\\r"; continue;
        default: break;
        }
        if (is_plain_character(cp)) {
            append_utf8(out, cp);
            continue;
        }
        char buf[16];
        if (cp <= 0xFF)
            std::snprintf(buf, sizeof buf, "\\x%02X", static_cast<unsigned>(cp));
        else if (cp <= 0xFFFF)
            std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(cp));
        else
            std::snprintf(buf, sizeof buf, "\\U%08X", static_cast<unsigned>(cp));
        out += buf;
    }
    return out + "\"";
}

}  // namespace

std::string yaml_scalar(std::string_view text) {
    if (!is_valid_utf8(text)) throw Error::bad_input("text for YAML is not valid UTF-8: " + repr_string(text));
    std::u32string cps = utf8_to_u32(text);
    if (plain_is_safe(text, cps)) return std::string(text);
    bool single_quotable = true;
    for (char32_t cp : cps)
        if (!is_plain_character(cp)) single_quotable = false;
    if (!single_quotable) return double_quoted(cps);
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') out += '\'';
        out += c;
    }
    return out + "'";
}

}  // namespace tallowmere
