/*
 * Builds the answers of the README and help routes. read_text loads a file beside the program,
 * read_readme_text and read_help_text turn a read failure into a message or into the built-in
 * help, and document_answer_json wraps the Markdown with its HTML rendering. A file that exists
 * but is not UTF-8 is not treated as unreadable: the Error escapes to the caller instead of taking
 * the fallback.
 */
#include "review/documents.h"

#include <optional>

#include "base/error.h"
#include "base/file_io.h"
#include "base/pytext.h"
#include "review/json_out.h"
#include "review/markdown.h"

namespace tallowmere {

namespace {

// The file's text as Python's text mode reads it: UTF-8, universal newlines.
// None when it cannot be read at all (missing, a directory, no permission),
// with the reason in `error`.
std::optional<std::string> read_text(const std::string& path, std::string& error) {
    std::string bytes;
    try {
        // Only failures of reading are caught here, so they become nullopt; the UTF-8 check below
        // throws past both callers' fallbacks.
        bytes = read_whole_file(path);
    } catch (const Error& e) {
        error = e.what();
        return std::nullopt;
    }
    // The check runs on the raw bytes, before line ends are converted.
    if (auto fault = utf8_decode_error(bytes)) throw Error(*fault);
    return universal_newlines(bytes);
}

}  // namespace

std::string readme_path(const std::string& app_dir) { return app_dir + "/README.md"; }

std::string help_path(const std::string& app_dir) { return app_dir + "/docs/REVIEW_APP_HELP.md"; }

std::string read_readme_text(const std::string& app_dir) {
    std::string error;
    // The read failure's reason goes into the returned text, so a missing README is shown as a
    // message rather than answered as an error.
    if (auto text = read_text(readme_path(app_dir), error)) return *text;
    return "Unable to load README.md: " + error;
}

std::string read_help_text(const std::string& app_dir) {
    std::string error;
    // Here the reason is dropped: any read failure, such as a missing docs folder, serves the
    // built-in help.
    if (auto text = read_text(help_path(app_dir), error)) return *text;
    return default_help_markdown();
}

std::string default_help_markdown() {
    std::string text =
        "# Tallowmere Help\n"
        "\n"
        "Welcome to the Tallowmere review console. This screen is designed to help you safely review parser output "
        "before export.\n"
        "\n"
        "## Quick Start\n"
        "\n"
        "1. Load files using **Choose Files**, **Choose Folder**, or drag-and-drop.\n"
        "2. Use the left drawer to switch between loaded files and inspect match status.\n"
        "3. Review rows in the main table. Focus on rows flagged for review.\n"
        "4. Edit **Category** and **Note** directly in the table as needed.\n"
        "5. Export when ready using the export controls.\n"
        "\n"
        "## What To Check Before Export\n"
        "\n"
        "- Confirm the selected parser for each file looks reasonable.\n"
        "- Review warning messages and threshold misses.\n"
        "- Spot-check dates, descriptions, and amounts.\n"
        "- Pay extra attention to rows with low confidence.\n"
        "\n"
        "## Useful Controls\n"
        "\n"
        "- **Filters**: Search text, date range, category, and review-only.\n"
        "- **Grouped by file**: Toggle grouped table view.\n"
        "- **Save as Rule**: Convert recurring description patterns into category rules.\n"
        "- **Move to Uncategorized**: Clear a category quickly.\n"
        "\n"
        "## Export Modes\n"
        "\n"
        "- **Full workbook**: Exports all current session rows.\n"
        "- **Visible table rows**: Exports only rows currently visible with your filters.\n"
        "\n"
        "## Need Help?\n"
        "\n"
        "- Use **README** for technical and project-level documentation.\n"
        "- Use **Feedback** to send comments: ";
    text += FEEDBACK_ADDRESS;
    text += "\n";
    return text;
}

std::string document_answer_json(const std::string& markdown) {
    JsonOut json;
    json.begin_object();
    json.key("content").string(markdown);
    // Both forms are sent, the Markdown as read and the HTML that markdown_to_html renders from
    // it.
    json.key("rendered_html").string(markdown_to_html(markdown));
    json.end_object();
    return json.take();
}

}  // namespace tallowmere
