/*
 * Checks the Markdown renderer against tables of cases, each pairing input text with the exact
 * HTML expected. One parameterized suite covers blocks through markdown_to_html and one covers
 * inline formatting through format_markdown_inline. A last test renders the built-in help text and
 * checks its opening, its numbered list and its count of second-level headings.
 */
#include "review/markdown.h"

#include <gtest/gtest.h>

#include <string>

#include "review/documents.h"

namespace tallowmere {
namespace {

// Shared by both parameterized suites: the input Markdown and the exact HTML the renderer must
// return for it.
struct Case {
    // The generator lambda at the end of each instantiation uses this verbatim as the parameter
    // name, so it must be unique within its suite and hold only letters, digits and underscores.
    const char* name;
    std::string markdown;
    std::string html;
};

// The cases fix the block rules. A heading needs one to six signs at column zero, then white
// space, then text: seven signs, "#word", an indented sign and "##   " all stay paragraph text,
// and trailing signs are kept. Paragraph lines are trimmed and joined by one space. List items
// never nest, so "  - three" joins the same list. A switch between bullet and number markers, a
// blank line or a plain line ends the list.
class MarkdownBlocks : public ::testing::TestWithParam<Case> {};

// Whole strings are compared, so the separators are part of every expectation: one line feed
// between blocks and none after the last.
TEST_P(MarkdownBlocks, RendersAsExpected) { EXPECT_EQ(markdown_to_html(GetParam().markdown), GetParam().html); }

// Each quote line is its own blockquote, even an empty ">". A fence drops its language word,
// escapes its body and keeps the body's spaces; an unclosed fence runs to the end with its last
// line feed kept. A table needs a separator line right below the header, and only the line just
// above that separator becomes the header. "| |" and "|||" count as separators but "||" does not.
// CR LF and a lone CR both end a line. All five of < > & " ' are escaped, the apostrophe as
// &#x27;.
INSTANTIATE_TEST_SUITE_P(
    Renderer, MarkdownBlocks,
    ::testing::Values(
        Case{"empty", "", ""},
        Case{"only_blank_lines", "\n\n  \n", ""},
        Case{"heading_levels", "# One\n###### Six\n", "<h1>One</h1>\n<h6>Six</h6>"},
        Case{"seven_signs_are_text", "####### word", "<p>####### word</p>"},
        Case{"sign_directly_followed_by_text", "#word", "<p>#word</p>"},
        Case{"indented_sign_is_text", "  # not a heading", "<p># not a heading</p>"},
        Case{"trailing_signs_kept", "## Title ##", "<h2>Title ##</h2>"},
        Case{"heading_without_text_is_text", "##   ", "<p>##</p>"},
        Case{"paragraph_lines_joined", "first line  \n   second line\nthird", "<p>first line second line third</p>"},
        Case{"blank_line_splits_paragraphs", "a\n\nb", "<p>a</p>\n<p>b</p>"},
        Case{"bullets", "- one\n* two\n  - three", "<ul><li>one</li><li>two</li><li>three</li></ul>"},
        Case{"numbered", "1. one\n7. two", "<ol><li>one</li><li>two</li></ol>"},
        Case{"bullet_then_numbered_gives_two_lists", "- a\n1. b", "<ul><li>a</li></ul>\n<ol><li>b</li></ol>"},
        Case{"blank_line_ends_list", "- a\n\n- b", "<ul><li>a</li></ul>\n<ul><li>b</li></ul>"},
        Case{"plain_line_after_item", "- item\nplain", "<ul><li>item</li></ul>\n<p>plain</p>"},
        Case{"marker_needs_white_space", "-item\n*not*", "<p>-item <em>not</em></p>"},
        Case{"unicode_digits_number_an_item", "\xd9\xa3. three", "<ol><li>three</li></ol>"},
        Case{"three_quotes", "> a\n>b\n>", "<blockquote><p>a</p></blockquote>\n<blockquote><p>b</p></blockquote>\n"
                                                 "<blockquote><p></p></blockquote>"},
        Case{"fenced_code_escaped_and_untrimmed", "```python\n  x = 1 < 2  \n```",
             "<pre><code>  x = 1 &lt; 2  </code></pre>"},
        Case{"fence_opened_and_closed_emits_nothing", "```\n```\ntext", "<p>text</p>"},
        Case{"unclosed_fence_runs_to_end", "para\n```\ncode *x*\n", "<p>para</p>\n<pre><code>code *x*\n</code></pre>"},
        Case{"fence_closes_pending_paragraph", "text\n```\nx\n```", "<p>text</p>\n<pre><code>x</code></pre>"},
        Case{"table", "| A | B |\n|---|:-:|\n| 1 | **2** |\n| 3 |",
             "<table><thead><tr><th>A</th><th>B</th></tr></thead><tbody><tr><td>1</td><td><strong>2</strong></td>"
             "</tr><tr><td>3</td></tr></tbody></table>"},
        Case{"table_without_body", "| A |\n| --- |", "<table><thead><tr><th>A</th></tr></thead></table>"},
        Case{"table_without_separator_is_paragraph", "| a | b |\n| c | d |", "<p>| a | b | | c | d |</p>"},
        Case{"separator_first_is_paragraph", "|---|\n| a |", "<p>|---| | a |</p>"},
        Case{"only_second_line_above_separator_is_header", "| x |\n| y |\n| - |\n| z |",
             "<table><thead><tr><th>y</th></tr></thead><tbody><tr><td>z</td></tr></tbody></table>"},
        Case{"bar_space_bar_is_separator", "| h |\n| |", "<table><thead><tr><th>h</th></tr></thead></table>"},
        Case{"two_bars_are_no_separator", "| h |\n||", "<p>| h | ||</p>"},
        Case{"three_bars_are_separator", "| h |\n|||\n| b |",
             "<table><thead><tr><th>h</th></tr></thead><tbody><tr><td>b</td></tr></tbody></table>"},
        Case{"later_separator_lines_are_body_rows", "| h |\n|-|\n|-|",
             "<table><thead><tr><th>h</th></tr></thead><tbody><tr><td>-</td></tr></tbody></table>"},
        Case{"plain_line_after_table", "| h |\n|-|\nplain",
             "<table><thead><tr><th>h</th></tr></thead></table>\n<p>plain</p>"},
        Case{"crlf_and_cr", "# T\r\npara\rmore", "<h1>T</h1>\n<p>para more</p>"},
        Case{"byte_order_mark_before_heading", "\xef\xbb\xbf# Title", "<p>\xef\xbb\xbf# Title</p>"},
        Case{"raw_html_escaped", "<b>'x' & \"y\"</b>", "<p>&lt;b&gt;&#x27;x&#x27; &amp; &quot;y&quot;&lt;/b&gt;</p>"}),
    [](const ::testing::TestParamInfo<Case>& param_info) { return std::string(param_info.param.name); });

// Inline formatting only: no paragraph wrapper or block markup is added.
class MarkdownInline : public ::testing::TestWithParam<Case> {};

TEST_P(MarkdownInline, FormatsAsExpected) {
    EXPECT_EQ(format_markdown_inline(GetParam().markdown), GetParam().html);
}

// Asterisks inside a code span are still formatted, an empty code span stays literal, and
// underscores never mark emphasis. A link needs a target with no space. Its text is formatted and
// its target is escaped exactly once, so & becomes &amp; and a double quote becomes &quot;, and
// the href attribute ends only at the quote the renderer writes. Every link gets target _blank and
// rel noopener noreferrer.
INSTANTIATE_TEST_SUITE_P(
    Inline, MarkdownInline,
    ::testing::Values(
        Case{"code_span", "run `make test` now", "run <code>make test</code> now"},
        Case{"empty_code_span_is_text", "`` x", "`` x"},
        Case{"asterisks_inside_code_become_emphasis", "`**word**`", "<code><strong>word</strong></code>"},
        Case{"bold_then_italic", "**b** and *i*", "<strong>b</strong> and <em>i</em>"},
        Case{"lone_asterisk", "2 * 3", "2 * 3"},
        Case{"underscores_mark_nothing", "_a_ __b__", "_a_ __b__"},
        Case{"link", "[site](https://example.com/a)",
             "<a href=\"https://example.com/a\" target=\"_blank\" rel=\"noopener noreferrer\">site</a>"},
        Case{"link_target_ampersand_escaped_once", "[q](http://x/?a=1&b=2)",
             "<a href=\"http://x/?a=1&amp;b=2\" target=\"_blank\" rel=\"noopener noreferrer\">q</a>"},
        Case{"link_target_with_space_is_text", "[a](b c)", "[a](b c)"},
        Case{"link_text_with_bold", "[**x**](y)",
             "<a href=\"y\" target=\"_blank\" rel=\"noopener noreferrer\"><strong>x</strong></a>"},
        Case{"quote_in_target_stays_escaped", "[a](x\"onmouseover=y)",
             "<a href=\"x&quot;onmouseover=y\" target=\"_blank\" rel=\"noopener noreferrer\">a</a>"}),
    [](const ::testing::TestParamInfo<Case>& param_info) { return std::string(param_info.param.name); });

// Checks the built-in help text, first as raw Markdown and then as rendered HTML.
TEST(DefaultHelp, HasTheBuiltInBlocksAndEndsInOneLineFeed) {
    const std::string help = default_help_markdown();
    // 18 is the length of "# Tallowmere Help\n": 2 for "# ", 10 for the name, 1 for the space, 4
    // for "Help" and 1 for the line feed.
    EXPECT_EQ(help.substr(0, 18), "# Tallowmere Help\n");
    EXPECT_EQ(help.back(), '\n');
    // Together with the line above, this means the text ends in exactly one line feed.
    EXPECT_NE(help.substr(help.size() - 2), "\n\n");
    EXPECT_NE(help.find("- Use **Feedback** to send comments: " + std::string(FEEDBACK_ADDRESS) + "\n"),
              std::string::npos);
    const std::string html = markdown_to_html(help);
    // rfind with start position 0 can only match at offset 0, so comparing its result with 0
    // checks that the HTML starts with this text.
    EXPECT_EQ(html.rfind("<h1>Tallowmere Help</h1>\n<p>Welcome to the Tallowmere review console.", 0), 0u);
    EXPECT_NE(html.find("<ol><li>Load files using <strong>Choose Files</strong>, <strong>Choose Folder</strong>, or "
                        "drag-and-drop.</li>"),
              std::string::npos);
    // Counts each <li> between the first <ol> and the first </ol>; the ordered list must hold
    // exactly five steps.
    size_t ol = html.find("<ol>");
    size_t end = html.find("</ol>");
    int items = 0;
    for (size_t at = html.find("<li>", ol); at < end; at = html.find("<li>", at + 1)) ++items;
    EXPECT_EQ(items, 5);
    // No second ordered list may follow, so the five steps stay in one list.
    EXPECT_EQ(html.find("<ol>", ol + 1), std::string::npos);
    int h2 = 0;
    // Every match moves the search one character on, so each <h2> is counted once.
    for (size_t at = html.find("<h2>"); at != std::string::npos; at = html.find("<h2>", at + 1)) ++h2;
    EXPECT_EQ(h2, 5);
}

}  // namespace
}  // namespace tallowmere
