// The name normalisation that the whole review console uses.
#include <cstddef>
#include <string>
#include <string_view>

#include "base/pytext.h"
#include "review/session.h"

namespace tallowmere {

namespace {

// The byte length of the white-space character (Python's str.isspace) that
// starts at s[i], or 0. Byte-wise, since the texts are nearly always ASCII.
size_t space_length(std::string_view s, size_t i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) return (c == ' ' || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F)) ? 1 : 0;
    auto byte = [&](size_t k) -> unsigned { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u; };
    switch (c) {
    case 0xC2:  // U+0085, U+00A0
        return (byte(1) == 0x85 || byte(1) == 0xA0) ? 2 : 0;
    case 0xE1:  // U+1680
        return (byte(1) == 0x9A && byte(2) == 0x80) ? 3 : 0;
    case 0xE2:  // U+2000..U+200A, U+2028, U+2029, U+202F, U+205F
        if (byte(1) == 0x80) {
            unsigned b = byte(2);
            return ((b >= 0x80 && b <= 0x8A) || b == 0xA8 || b == 0xA9 || b == 0xAF) ? 3 : 0;
        }
        return (byte(1) == 0x81 && byte(2) == 0x9F) ? 3 : 0;
    case 0xE3:  // U+3000
        return (byte(1) == 0x80 && byte(2) == 0x80) ? 3 : 0;
    default:
        return 0;
    }
}

bool is_ascii(std::string_view s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

// Appends `text` trimmed, with each inner run of white space as one blank.
void append_collapsed(std::string& out, std::string_view text) {
    const size_t start = out.size();
    bool pending_space = false;
    size_t i = 0;
    while (i < text.size()) {
        if (size_t w = space_length(text, i)) {
            i += w;
            pending_space = out.size() > start;
            continue;
        }
        if (pending_space) {
            out += ' ';
            pending_space = false;
        }
        out += text[i++];
    }
}

// The last component of `name` read as a POSIX path: empty and "."
// components do not count.
std::string_view last_path_component(std::string_view name) {
    size_t end = name.size();
    while (end > 0) {
        if (name[end - 1] == '/') {
            --end;
            continue;
        }
        size_t slash = name.rfind('/', end - 1);
        size_t begin = slash == std::string_view::npos ? 0 : slash + 1;
        std::string_view component = name.substr(begin, end - begin);
        if (component != ".") return component;
        end = begin;
    }
    return {};
}

}  // namespace

std::string normalize_category_name(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    append_collapsed(out, name);
    return out;
}

bool is_normalized_category_name(std::string_view name) {
    bool after_space = true;  // no leading white space
    for (size_t i = 0; i < name.size(); ++i) {
        if (size_t w = space_length(name, i)) {
            if (after_space || w != 1 || name[i] != ' ') return false;
            after_space = true;
        } else {
            after_space = false;
        }
    }
    return name.empty() || !after_space;
}

bool is_uncategorized_name(std::string_view name) {
    // Cheap refusal first: the name holds more than the word and white space.
    if (name.size() < 13) return false;
    return lower(normalize_category_name(name)) == "uncategorized";
}

void normalize_description_match_into(std::string_view description, std::string& out) {
    out.clear();
    if (!is_ascii(description)) {
        append_collapsed(out, lower(description));
        return;
    }
    bool pending_space = false;
    for (char c : description) {
        if (c == ' ' || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F)) {
            pending_space = !out.empty();
            continue;
        }
        if (pending_space) {
            out += ' ';
            pending_space = false;
        }
        out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
}

std::string normalize_description_match(std::string_view description) {
    std::string out;
    normalize_description_match_into(description, out);
    return out;
}

std::string source_file_key(std::string_view name) {
    return casefold(strip(last_path_component(name)));
}

}  // namespace tallowmere
