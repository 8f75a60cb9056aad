/*
 * Writes compact JSON into one string. append_json_string produces each string literal, and
 * JsonOut appends tokens and decides where commas go through one flag. TextPieces gathers shared
 * parts and their total size, so they can be joined once or sent as they are. A JsonOut caller
 * must pair each begin with its end and write a key before each object member, because only commas
 * are placed automatically.
 */
#include "review/json_out.h"

namespace tallowmere {

namespace {

// The length of the valid UTF-8 sequence at s[i], or 0.
size_t utf8_sequence_length(std::string_view s, size_t i) {
    auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = byte(i);
    // A continuation byte has the form 10xxxxxx. The bound check makes a sequence cut off by the
    // end of the text count as invalid instead of reading past it.
    auto continuation = [&](size_t k) { return k < s.size() && (byte(k) & 0xC0) == 0x80; };
    // C0 and C1 could only encode ASCII again (overlong), so two-byte leads start at C2.
    if (c >= 0xC2 && c <= 0xDF) return continuation(i + 1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        if (!continuation(i + 1) || !continuation(i + 2)) return 0;
        unsigned char c1 = byte(i + 1);
        if (c == 0xE0 && c1 < 0xA0) return 0;  // overlong
        if (c == 0xED && c1 >= 0xA0) return 0;  // surrogate
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (!continuation(i + 1) || !continuation(i + 2) || !continuation(i + 3)) return 0;
        unsigned char c1 = byte(i + 1);
        if (c == 0xF0 && c1 < 0x90) return 0;
        // F4 followed by 90 or above would encode past U+10FFFF. Leads from F5 up, like C0, C1 and
        // lone continuation bytes, fall through to return 0.
        if (c == 0xF4 && c1 >= 0x90) return 0;
        return 4;
    }
    return 0;
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
    static const char HEX[] = "0123456789abcdef";
    out += '"';
    // text[run, i) is the pending stretch of verbatim bytes; flush copies it before any escape is
    // appended, so the output keeps the input's order.
    size_t run = 0;  // start of the bytes copied as they are
    size_t i = 0;
    auto flush = [&](size_t end) { out.append(text.data() + run, end - run); };
    while (i < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80) {
            ++i;
            continue;
        }
        if (c >= 0x80) {
            size_t n = utf8_sequence_length(text, i);
            if (n > 0) {
                i += n;
                continue;
            }
            flush(i);
            out += "\\ufffd";
            run = ++i;
            continue;
        }
        flush(i);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
            out += "\\u00";
            out += HEX[c >> 4];
            out += HEX[c & 15];
        }
        run = ++i;
    }
    flush(i);
    out += '"';
}

void JsonOut::separate() {
    // m_need_comma is true only right after a complete value, so the first item of a container and
    // the value after a key get no comma.
    if (m_need_comma) m_out += ',';
    m_need_comma = true;
}

JsonOut& JsonOut::begin_object() {
    separate();
    m_out += '{';
    m_need_comma = false;
    return *this;
}

JsonOut& JsonOut::end_object() {
    m_out += '}';
    m_need_comma = true;
    return *this;
}

JsonOut& JsonOut::begin_array() {
    separate();
    m_out += '[';
    m_need_comma = false;
    return *this;
}

JsonOut& JsonOut::end_array() {
    m_out += ']';
    m_need_comma = true;
    return *this;
}

JsonOut& JsonOut::key(std::string_view name) {
    separate();
    append_json_string(m_out, name);
    m_out += ':';
    // Cleared so the value written next follows the colon directly: key("a").integer(1) gives
    // "a":1.
    m_need_comma = false;
    return *this;
}

JsonOut& JsonOut::string(std::string_view text) {
    separate();
    append_json_string(m_out, text);
    return *this;
}

JsonOut& JsonOut::integer(int64_t value) {
    separate();
    m_out += std::to_string(value);
    return *this;
}

JsonOut& JsonOut::boolean(bool value) {
    separate();
    m_out += value ? "true" : "false";
    return *this;
}

JsonOut& JsonOut::null() {
    separate();
    m_out += "null";
    return *this;
}

JsonOut& JsonOut::raw(std::string_view json) {
    separate();
    m_out += json;
    return *this;
}

JsonOut& JsonOut::string_list(const std::vector<std::string>& texts) {
    begin_array();
    // Each string() call puts a comma before every element but the first, because begin_array
    // cleared the flag.
    for (const std::string& text : texts) string(text);
    return end_array();
}

void TextPieces::add(std::string text) { add(std::make_shared<const std::string>(std::move(text))); }

void TextPieces::add(std::shared_ptr<const std::string> part) {
    // Empty parts are dropped, so empty() and size() == 0 agree.
    if (!part || part->empty()) return;
    m_size += part->size();
    m_parts.push_back(std::move(part));
}

void TextPieces::add(const TextPieces& more) {
    // Copies the shared pointers, so both collections refer to the same unchanging strings.
    for (const auto& part : more.m_parts) add(part);
}

void TextPieces::append_to(std::string& out) const {
    // Reserving the total size first means joining takes one allocation.
    out.reserve(out.size() + m_size);
    for (const auto& part : m_parts) out += *part;
}

std::string TextPieces::joined() const {
    std::string out;
    append_to(out);
    return out;
}

std::string detail_json(std::string_view message) {
    JsonOut json;
    // A message such as He said "no" gives {"detail":"He said \"no\""}.
    json.begin_object().key("detail").string(message).end_object();
    return json.take();
}

}  // namespace tallowmere
