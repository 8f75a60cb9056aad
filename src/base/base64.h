#pragma once
// Standard Base64 (RFC 4648 alphabet with '+' and '/', '=' padding).
#include <optional>
#include <string>
#include <string_view>

namespace tallowmere {

std::string base64_encode(std::string_view bytes);

// Strict decoding: only the alphabet, then at most two '=' at the very end,
// the whole a multiple of four characters. No white space, no line breaks.
// None for anything else. An empty text decodes to no bytes.
std::optional<std::string> base64_decode_strict(std::string_view text);

}  // namespace tallowmere
