#pragma once
// The review console's small Markdown renderer, for the README and help
// documents: headings, paragraphs, flat lists, quotes, fenced code and pipe
// tables, with code spans, bold, italic and links inside. Raw HTML in the
// source is shown as text. Stateless: any number of threads may render.
#include <string>
#include <string_view>

namespace tallowmere {

// The HTML blocks of `markdown_text`, joined by one line feed, none after
// the last. An empty text gives an empty text.
std::string markdown_to_html(std::string_view markdown_text);

// The inline rules on one piece of text: escaping, then code spans, bold,
// italic and links, each over the result of the one before.
std::string format_markdown_inline(std::string_view text);

}  // namespace tallowmere
