#include "base/base64.h"

#include <array>
#include <cstdint>

namespace tallowmere {

namespace {

constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int8_t, 256> decoding_table() {
    std::array<int8_t, 256> table{};
    for (auto& v : table) v = -1;
    for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(ALPHABET[i])] = static_cast<int8_t>(i);
    return table;
}

constexpr std::array<int8_t, 256> DECODE = decoding_table();

}  // namespace

std::string base64_encode(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    auto at = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(bytes[k])); };
    for (; i + 3 <= bytes.size(); i += 3) {
        uint32_t n = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
        out += ALPHABET[n >> 18];
        out += ALPHABET[(n >> 12) & 63];
        out += ALPHABET[(n >> 6) & 63];
        out += ALPHABET[n & 63];
    }
    if (size_t rest = bytes.size() - i) {
        uint32_t n = at(i) << 16 | (rest == 2 ? at(i + 1) << 8 : 0);
        out += ALPHABET[n >> 18];
        out += ALPHABET[(n >> 12) & 63];
        out += rest == 2 ? ALPHABET[(n >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::optional<std::string> base64_decode_strict(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    size_t padding = 0;
    while (padding < text.size() && padding < 3 && text[text.size() - 1 - padding] == '=') ++padding;
    if (padding > 2) return std::nullopt;
    const size_t data = text.size() - padding;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    uint32_t n = 0;
    for (size_t i = 0; i < data; ++i) {
        int8_t v = DECODE[static_cast<unsigned char>(text[i])];
        if (v < 0) return std::nullopt;
        n = n << 6 | static_cast<uint32_t>(v);
        if (i % 4 == 3) {
            out += static_cast<char>(n >> 16);
            out += static_cast<char>((n >> 8) & 0xFF);
            out += static_cast<char>(n & 0xFF);
            n = 0;
        }
    }
    // A final group of two or three characters, filled out by the padding.
    if (padding == 2) {
        out += static_cast<char>((n << 12) >> 16);
    } else if (padding == 1) {
        n <<= 6;
        out += static_cast<char>(n >> 16);
        out += static_cast<char>((n >> 8) & 0xFF);
    }
    return out;
}

}  // namespace tallowmere
