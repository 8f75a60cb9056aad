/*
 * Encodes bytes as standard Base64 and decodes it strictly. Both directions share one alphabet,
 * and a 256-entry table built at compile time maps each character back to its 6-bit value, or to
 * -1 for anything else. Encoding packs three bytes into 24 bits and writes four characters,
 * padding a final short group with '='. Decoding checks the length and the padding first, sizes
 * the output exactly, then unpacks the whole groups and finally the padded group, returning none
 * as soon as a character is outside the alphabet.
 */
#include "base/base64.h"

#include <array>
#include <cstdint>

namespace tallowmere {

namespace {

constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int8_t, 256> decoding_table() {
    std::array<int8_t, 256> table{};
    for (auto& v : table) v = -1;
    // The cast to unsigned char keeps every index within 0..255, even where char is signed.
    for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(ALPHABET[i])] = static_cast<int8_t>(i);
    return table;
}

constexpr std::array<int8_t, 256> DECODE = decoding_table();

}  // namespace

std::string base64_encode(std::string_view bytes) {
    std::string out;
    // Exact output size, rounded up to whole groups: 4 bytes give (4+2)/3*4 = 8 characters.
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
        // One leftover byte gives two characters and "=="; two leftover bytes give three
        // characters and "=".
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
    // Eight characters with one '=' give 8/4*3-1 = 5 bytes. An empty text gives 0 bytes and skips
    // both loops.
    std::string out(text.size() / 4 * 3 - padding, '\0');
    auto* dest = reinterpret_cast<unsigned char*>(out.data());
    auto* src = reinterpret_cast<const unsigned char*>(text.data());
    // Whole groups of four, then the last one, which the padding may fill out.
    const size_t whole = padding ? text.size() / 4 - 1 : text.size() / 4;
    for (size_t g = 0; g < whole; ++g, src += 4, dest += 3) {
        const int a = DECODE[src[0]], b = DECODE[src[1]], c = DECODE[src[2]], d = DECODE[src[3]];
        // Valid values are 0..63, so the OR is negative only when some character mapped to -1,
        // including a '=' found inside the data.
        if ((a | b | c | d) < 0) return std::nullopt;
        const uint32_t n = uint32_t(a) << 18 | uint32_t(b) << 12 | uint32_t(c) << 6 | uint32_t(d);
        dest[0] = static_cast<unsigned char>(n >> 16);
        dest[1] = static_cast<unsigned char>(n >> 8);
        dest[2] = static_cast<unsigned char>(n);
    }
    if (padding) {
        // With two '=' the third character is padding, so it counts as 0 and only one byte is
        // written.
        const int a = DECODE[src[0]], b = DECODE[src[1]], c = padding == 1 ? DECODE[src[2]] : 0;
        if ((a | b | c) < 0) return std::nullopt;
        const uint32_t n = uint32_t(a) << 18 | uint32_t(b) << 12 | uint32_t(c) << 6;
        dest[0] = static_cast<unsigned char>(n >> 16);
        if (padding == 1) dest[1] = static_cast<unsigned char>(n >> 8);
    }
    return out;
}

}  // namespace tallowmere
