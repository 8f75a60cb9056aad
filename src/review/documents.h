#pragma once
// The README and help documents of the review console: read from beside the
// program on every request, the help falling back to a text built in.
#include <string>
#include <string_view>

namespace tallowmere {

// Where the built-in help sends comments.
inline constexpr std::string_view FEEDBACK_ADDRESS = "feedback@tallowmere.app";

// README.md and docs/REVIEW_APP_HELP.md in `app_dir`.
std::string readme_path(const std::string& app_dir);
std::string help_path(const std::string& app_dir);

// The README's text (line ends made LF, a byte-order mark kept), or "Unable
// to load README.md: {error}" when it cannot be read. Throws Error when the
// file is not UTF-8.
std::string read_readme_text(const std::string& app_dir);

// The help file's text, or the built-in help when it cannot be read. Throws
// Error when the file is not UTF-8.
std::string read_help_text(const std::string& app_dir);

// The built-in help, Markdown ending in one line feed.
std::string default_help_markdown();

// The answer of the README and help routes: {"content", "rendered_html"}.
std::string document_answer_json(const std::string& markdown);

}  // namespace tallowmere
