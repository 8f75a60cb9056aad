/*
 * Turns Markdown into HTML in two layers. Renderer splits the text into lines and sorts each one
 * into a kind of block: fenced code, heading, pipe table, list item, quote, blank or paragraph
 * text. It buffers consecutive lines of a paragraph, list, table or code block until a different
 * kind of line closes them. format_inline then rewrites the text of a block: HTML escaping first,
 * then code spans, bold, italic and links, each pass a leftmost, non-overlapping scan over the
 * output of the one before. All work is on UTF-32 code points, converted from UTF-8 on entry and
 * back on exit, with a fresh Renderer for each call.
 */
#include "review/markdown.h"

#include <optional>
#include <vector>

#include "base/pytext.h"

namespace tallowmere {

namespace {

// Work on code points: white space and digits are Unicode's (Python's \s,
// \d and str.strip()), and a document is small.
using U32 = std::u32string;
using U32View = std::u32string_view;

bool is_space(char32_t c) { return is_python_space(c); }

U32View rstrip(U32View s) {
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

U32View strip(U32View s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    return rstrip(s);
}

// substr clamps at the end, so a view shorter than the prefix simply compares unequal.
bool starts_with(U32View s, U32View prefix) { return s.substr(0, prefix.size()) == prefix; }

// Python's html.escape(text, quote=True).
void append_escaped(U32& out, U32View text) {
    for (char32_t c : text) {
        switch (c) {
        case U'&': out += U"&amp;"; break;
        case U'<': out += U"&lt;"; break;
        case U'>': out += U"&gt;"; break;
        case U'"': out += U"&quot;"; break;
        case U'\'': out += U"&#x27;"; break;
        default: out += c;
        }
    }
}

// One substitution pass: at each position, `match` says how long a match
// starting there is (0: none) and appends its replacement; text between
// matches is copied. Leftmost matches, no overlaps, as re.sub.
template <typename Match>
U32 substitute(U32View text, Match match) {
    U32 out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        // match appends to out only when it returns a length. On 0 it must leave out untouched,
        // because the character is then copied as it is.
        size_t length = match(text, i, out);
        if (length > 0) {
            i += length;
        } else {
            out += text[i];
            ++i;
        }
    }
    return out;
}

// `open` + one or more characters that are not `close_char` + `close`, where
// `close` begins with `close_char`: the length of the match at i, or 0.
// Only the first `close_char` after the opening can end the inner run, so no
// backtracking is needed.
size_t delimited(U32View text, size_t i, U32View open, U32View close, size_t& inner_begin, size_t& inner_end) {
    // With "**ab**", begin is 2, the first '*' after it is at 4 and "**" starts there, so the
    // length is 6. With "**a*b**", the '*' at 3 is not followed by '*', so there is no match at 0:
    // the scan never looks further along.
    if (!starts_with(text.substr(i), open)) return 0;
    size_t begin = i + open.size();
    size_t end = text.find(close.front(), begin);
    // An empty inner run is refused, so "``" or "**" alone stay as text.
    if (end == U32View::npos || end == begin) return 0;
    if (!starts_with(text.substr(end), close)) return 0;
    inner_begin = begin;
    inner_end = end;
    return end + close.size() - i;
}

template <typename Wrap>
U32 replace_delimited(U32View text, U32View open, U32View close, Wrap wrap) {
    return substitute(text, [&](U32View t, size_t i, U32& out) -> size_t {
        size_t b = 0, e = 0;
        size_t length = delimited(t, i, open, close, b, e);
        if (length > 0) wrap(out, t.substr(b, e - b));
        return length;
    });
}

// [text](target): the text holds no ']', the target neither ')' nor white space.
size_t link_at(U32View t, size_t i, U32& out) {
    // For "[doc](x.md) ok" at i 0: text_end is 4, target_begin is 6, k stops at the ')' at 10, the
    // anchor is appended and 11 is returned.
    if (t[i] != U'[') return 0;
    size_t text_end = t.find(U']', i + 1);
    if (text_end == U32View::npos || text_end == i + 1) return 0;
    if (text_end + 1 >= t.size() || t[text_end + 1] != U'(') return 0;
    size_t target_begin = text_end + 2;
    size_t k = target_begin;
    while (k < t.size() && t[k] != U')' && !is_space(t[k])) ++k;
    if (k == target_begin || k >= t.size() || t[k] != U')') return 0;
    // This runs after escaping, so a quote in the target is already &quot; and cannot end the href
    // attribute.
    out += U"<a href=\"";
    out += t.substr(target_begin, k - target_begin);
    out += U"\" target=\"_blank\" rel=\"noopener noreferrer\">";
    out += t.substr(i + 1, text_end - i - 1);
    out += U"</a>";
    return k + 1 - i;
}

U32 format_inline(U32View text) {
    // Escaping first shows raw HTML as text. Because ` * [ ] ( ) are not escaped, the later passes
    // still find their markers.
    U32 escaped;
    append_escaped(escaped, text);
    U32 code = replace_delimited(escaped, U"`", U"`", [](U32& out, U32View inner) {
        out += U"<code>";
        out += inner;
        out += U"</code>";
    });
    // Bold must come before italic. On "**b**" the italic pass alone finds nothing at 0 (empty
    // run) and then matches "*b*" from 1, giving "*<em>b</em>*".
    U32 bold = replace_delimited(code, U"**", U"**", [](U32& out, U32View inner) {
        out += U"<strong>";
        out += inner;
        out += U"</strong>";
    });
    U32 italic = replace_delimited(bold, U"*", U"*", [](U32& out, U32View inner) {
        out += U"<em>";
        out += inner;
        out += U"</em>";
    });
    return substitute(italic, link_at);
}

enum class ListKind { None, Bulleted, Numbered };

struct ListItem {
    ListKind kind;
    U32View text;
};

// "- text" or "* text" (bulleted), "12. text" (numbered), after optional
// white space; the marker must be followed by white space.
std::optional<ListItem> list_item(U32View line) {
    // "  12. x" skips two spaces, reads the digits 12 and the dot, finds a space after it and
    // yields the text " x", which is stripped later.
    size_t i = 0;
    while (i < line.size() && is_space(line[i])) ++i;
    ListKind kind = ListKind::None;
    if (i < line.size() && (line[i] == U'-' || line[i] == U'*')) {
        kind = ListKind::Bulleted;
        ++i;
    } else {
        size_t digits = i;
        while (i < line.size() && decimal_value(line[i]) >= 0) ++i;
        if (i == digits || i >= line.size() || line[i] != U'.') return std::nullopt;
        kind = ListKind::Numbered;
        ++i;
    }
    // "-x", "12.x" and a bare "-" are not items. Lines arrive right-stripped, so "- " is not an
    // item either.
    if (i >= line.size() || !is_space(line[i])) return std::nullopt;
    return ListItem{kind, line.substr(i)};
}

// 1 to 6 number signs at the very start, then white space: the level.
int heading_level(U32View line, U32View& rest) {
    size_t n = 0;
    while (n < line.size() && line[n] == U'#') ++n;
    // "####### x", "#x" and "#" give 0. With right-stripped lines, "# " is not a heading either.
    if (n < 1 || n > 6 || n >= line.size() || !is_space(line[n])) return 0;
    rest = line.substr(n);
    return static_cast<int>(n);
}

// Optional white space, a bar, one or more of white space, '-', ':' or '|',
// a bar, optional white space.
bool is_separator_row(U32View line) {
    U32View s = strip(line);
    // The shortest accepted row is three code points, such as "|-|"; "| |" passes as well.
    if (s.size() < 3 || s.front() != U'|' || s.back() != U'|') return false;
    for (char32_t c : s.substr(1, s.size() - 2)) {
        if (!is_space(c) && c != U'-' && c != U':' && c != U'|') return false;
    }
    return true;
}

std::vector<U32> table_cells(U32View line) {
    U32View s = strip(line);
    while (!s.empty() && s.front() == U'|') s.remove_prefix(1);
    while (!s.empty() && s.back() == U'|') s.remove_suffix(1);
    std::vector<U32> cells;
    size_t start = 0;
    while (true) {
        size_t bar = s.find(U'|', start);
        U32View cell = s.substr(start, bar == U32View::npos ? U32View::npos : bar - start);
        // "| a | *b* |" gives the cells "a" and "<em>b</em>". Rows are written with as many cells
        // as they have, not matched to the header.
        cells.push_back(format_inline(strip(cell)));
        if (bar == U32View::npos) break;
        start = bar + 1;
    }
    return cells;
}

class Renderer {
public:
    U32 render(U32View text) {
        // Whatever is still buffered is emitted at the end, including the lines of a code fence
        // that was never closed.
        for (U32View raw : split_lines(text)) take_line(raw);
        flush_paragraph();
        flush_list();
        flush_table();
        if (m_in_code) flush_code();
        U32 out;
        for (size_t i = 0; i < m_blocks.size(); ++i) {
            if (i > 0) out += U'\n';
            out += m_blocks[i];
        }
        return out;
    }

private:
    // CR LF and lone CR become LF; a final LF leaves an empty last line.
    std::vector<U32View> split_lines(U32View text) {
        // m_normalized owns the code points that the returned views point into, so it must not
        // change while lines are taken. The buffers below store copies of those lines.
        m_normalized.clear();
        m_normalized.reserve(text.size());
        for (size_t i = 0; i < text.size(); ++i) {
            if (text[i] == U'\r') {
                m_normalized += U'\n';
                // "a\r\nb\rc" becomes "a\nb\nc", so both line-ending forms give the same lines.
                if (i + 1 < text.size() && text[i + 1] == U'\n') ++i;
            } else {
                m_normalized += text[i];
            }
        }
        std::vector<U32View> lines;
        U32View all(m_normalized);
        size_t start = 0;
        while (true) {
            size_t lf = all.find(U'\n', start);
            if (lf == U32View::npos) {
                lines.push_back(all.substr(start));
                break;
            }
            lines.push_back(all.substr(start, lf - start));
            start = lf + 1;
        }
        return lines;
    }

    void take_line(U32View raw) {
        U32View line = rstrip(raw);
        U32View trimmed = strip(raw);
        // Any text after the marker on a fence line, such as a language name, is dropped. A fence
        // first closes any open paragraph, list or table.
        if (starts_with(trimmed, U"```")) {
            flush_paragraph();
            flush_list();
            flush_table();
            if (m_in_code) {
                flush_code();
                m_in_code = false;
            } else {
                m_in_code = true;
            }
            return;
        }
        if (m_in_code) {
            // Inside a fence, lines are kept raw, leading spaces included, and no other rule
            // applies until the next fence line.
            m_code.emplace_back(raw);
            return;
        }
        U32View rest;
        // The heading test uses the line with only its end stripped, so "  # x" is not a heading.
        // Because it comes first, "# x" never becomes paragraph text.
        if (int level = heading_level(line, rest)) {
            flush_paragraph();
            flush_list();
            flush_table();
            U32 tag = U32(U"h") + static_cast<char32_t>(U'0' + level);
            m_blocks.push_back(U"<" + tag + U">" + format_inline(strip(rest)) + U"</" + tag + U">");
            return;
        }
        // A table row may be indented, since the test uses the fully stripped line; the row is
        // stored right-stripped.
        if (!trimmed.empty() && trimmed.front() == U'|') {
            flush_paragraph();
            flush_list();
            m_table.emplace_back(line);
            return;
        }
        // Tested before quotes and paragraphs, so "* x" is a bulleted item rather than italic
        // text.
        if (auto item = list_item(line)) {
            flush_paragraph();
            flush_table();
            // Changing between bulleted and numbered items closes the current list and opens a new
            // one. "-" and "*" items count as the same kind.
            if (m_list_kind != ListKind::None && m_list_kind != item->kind) flush_list();
            m_list_kind = item->kind;
            m_items.push_back(format_inline(strip(item->text)));
            return;
        }
        // Each quote line becomes its own blockquote. A '>' after leading white space does not
        // start a quote; such a line is paragraph text.
        if (!line.empty() && line.front() == U'>') {
            flush_paragraph();
            flush_list();
            flush_table();
            m_blocks.push_back(U"<blockquote><p>" + format_inline(strip(line.substr(1))) + U"</p></blockquote>");
            return;
        }
        if (trimmed.empty()) {
            flush_paragraph();
            flush_list();
            flush_table();
            return;
        }
        // Any plain text line closes an open list or table, so list items have no continuation
        // lines.
        flush_list();
        flush_table();
        m_paragraph.emplace_back(line);
    }

    void flush_paragraph() {
        if (m_paragraph.empty()) return;
        emit_paragraph(m_paragraph);
        m_paragraph.clear();
    }

    void emit_paragraph(const std::vector<U32>& lines) {
        U32 joined;
        for (const U32& line : lines) {
            U32View t = strip(line);
            // Lines are stripped, blank ones are skipped, and the rest are joined by one space: "a
            // " and " b" give "<p>a b</p>".
            if (t.empty()) continue;
            if (!joined.empty()) joined += U' ';
            joined += t;
        }
        if (!joined.empty()) m_blocks.push_back(U"<p>" + format_inline(joined) + U"</p>");
    }

    void flush_list() {
        if (m_list_kind != ListKind::None && !m_items.empty()) {
            const U32 tag = m_list_kind == ListKind::Bulleted ? U"ul" : U"ol";
            U32 html = U"<" + tag + U">";
            for (const U32& item : m_items) html += U"<li>" + item + U"</li>";
            html += U"</" + tag + U">";
            m_blocks.push_back(std::move(html));
        }
        // Cleared even when nothing was emitted, so the kind and the items always reset together.
        m_items.clear();
        m_list_kind = ListKind::None;
    }

    void flush_code() {
        if (m_code.empty()) return;
        U32 html = U"<pre><code>";
        for (size_t i = 0; i < m_code.size(); ++i) {
            if (i > 0) html += U'\n';
            // Code lines are escaped but get no inline formatting.
            append_escaped(html, m_code[i]);
        }
        html += U"</code></pre>";
        m_blocks.push_back(std::move(html));
        m_code.clear();
    }

    void flush_table() {
        if (m_table.empty()) return;
        size_t separator = 0;
        while (separator < m_table.size() && !is_separator_row(m_table[separator])) ++separator;
        // Bar lines with no separator row, or with the separator as the first row, are shown as
        // one paragraph of those lines.
        if (separator == m_table.size() || separator == 0) {
            emit_paragraph(m_table);
            m_table.clear();
            return;
        }
        U32 html = U"<table><thead><tr>";
        // The header is the row directly above the separator.
        for (const U32& cell : table_cells(m_table[separator - 1])) html += U"<th>" + cell + U"</th>";
        html += U"</tr></thead>";
        // A tbody is written only when rows follow the separator.
        if (separator + 1 < m_table.size()) {
            html += U"<tbody>";
            for (size_t r = separator + 1; r < m_table.size(); ++r) {
                html += U"<tr>";
                for (const U32& cell : table_cells(m_table[r])) html += U"<td>" + cell + U"</td>";
                html += U"</tr>";
            }
            html += U"</tbody>";
        }
        html += U"</table>";
        m_blocks.push_back(std::move(html));
        m_table.clear();
    }

    U32 m_normalized;
    std::vector<U32> m_blocks;
    std::vector<U32> m_paragraph;
    ListKind m_list_kind = ListKind::None;
    std::vector<U32> m_items;
    std::vector<U32> m_table;
    std::vector<U32> m_code;
    bool m_in_code = false;
};

}  // namespace

std::string markdown_to_html(std::string_view markdown_text) {
    Renderer renderer;
    return u32_to_utf8(renderer.render(utf8_to_u32(markdown_text)));
}

std::string format_markdown_inline(std::string_view text) { return u32_to_utf8(format_inline(utf8_to_u32(text))); }

}  // namespace tallowmere
