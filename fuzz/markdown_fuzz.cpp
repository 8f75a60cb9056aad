// The review console's Markdown renderer. Raw HTML in the source is shown as
// text, so every tag of the result is one the renderer writes itself.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "review/markdown.h"
#include "fuzz_support.h"

using namespace tallowmere;

namespace {

bool is_rendered_tag(std::string_view html, size_t at) {
    static constexpr std::string_view TAGS[] = {
        "h1", "h2", "h3", "h4", "h5", "h6", "p", "ul", "ol", "li", "blockquote", "pre", "code",
        "table", "thead", "tbody", "tr", "th", "td", "strong", "em", "a", "a href=\"",
    };
    std::string_view rest = html.substr(at + 1);
    if (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
    for (std::string_view tag : TAGS) {
        if (rest.substr(0, tag.size()) != tag) continue;
        if (tag.back() == '"') return true;
        if (rest.size() > tag.size() && rest[tag.size()] == '>') return true;
    }
    return false;
}

void check_tags(std::string_view html) {
    for (size_t at = html.find('<'); at != std::string_view::npos; at = html.find('<', at + 1))
        FUZZ_CHECK(is_rendered_tag(html, at));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text = fuzz::as_text(data, size);
    // Its callers hand it decoded text only.
    if (!is_valid_utf8(text)) return 0;
    std::string html = markdown_to_html(text);
    FUZZ_CHECK(is_valid_utf8(html));
    check_tags(html);
    std::string inline_html = format_markdown_inline(text);
    FUZZ_CHECK(is_valid_utf8(inline_html));
    check_tags(inline_html);
    return 0;
}
