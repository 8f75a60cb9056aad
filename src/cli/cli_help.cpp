/*
 * Lays out usage synopses and help pages the way Python's argparse HelpFormatter does, wrapping
 * text as textwrap does. format_help first builds the synopsis with usage_text, then the
 * description wrapped by wrap_text, then the positional and option sections, where each entry's
 * header comes from invocation and its help is wrapped into a shared column. All widths are
 * counted in code points of the surrogate-escape decoding, so bytes that are not UTF-8 survive the
 * round trip. When the one-line synopsis is too wide, usage_text cuts the optional and positional
 * synopses into parts with usage_parts and rebreaks them with usage_lines. help_width supplies the
 * width these functions take.
 */
#include "cli/cli_help.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "base/utf8.h"

namespace tallowmere {

namespace {

// Only the six ASCII blanks count, so a non-ASCII space is a word character for is_word and never
// separates chunks.
bool is_ascii_space(char32_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Help texts as Python holds them: file names and arguments that are not
// UTF-8 keep their bytes as surrogate escapes, and get them back on output.
std::u32string decode(const std::string& text) { return decode_surrogateescape(text); }
std::string encode(const std::u32string& text) { return encode_surrogateescape(text); }

// Lengths are counted in code points, as Python's len() counts them.
int length(const std::string& text) { return static_cast<int>(decode(text).size()); }

// Clamped at zero so callers may pass a difference that has gone negative.
std::string spaces(int n) { return std::string(static_cast<size_t>(std::max(n, 0)), ' '); }

// \w of Python's re, approximated: ASCII letters, digits and underscore, and
// every non-ASCII character that is not white space.
bool is_word(char32_t c) {
    if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    return !is_ascii_space(c);
}
// Digits are words but not letters, so the hyphen rule in split_chunks needs letters around the
// hyphen: "x2-3y" is not split there.
bool is_letter(char32_t c) { return is_word(c) && !(c >= '0' && c <= '9'); }  // [^\d\W]
bool is_word_punct(char32_t c) {                                                // [\w!"'&.,?]
    return is_word(c) || c == '!' || c == '"' || c == '\'' || c == '&' || c == '.' || c == ',' || c == '?';
}

// textwrap's chunks (its wordsep_re with break_on_hyphens): runs of white
// space, em-dashes, and words split after hyphens between letters.
std::vector<std::u32string> split_chunks(const std::u32string& s) {
    std::vector<std::u32string> chunks;
    const size_t n = s.size();
    // Past the end this yields 0, which no predicate accepts, so lookahead beyond the string
    // simply fails.
    auto at = [&](size_t i) -> char32_t { return i < n ? s[i] : 0; };
    auto em_dash_at = [&](size_t i) {  // -{2,}(?=\w)
        size_t j = i;
        while (j < n && s[j] == '-') ++j;
        // Returns the index after the dash run, or 0 for no match; 0 is never a real result
        // because callers pass an index of at least 1 and a match ends at least two past it.
        return j - i >= 2 && j < n && is_word(s[j]) ? j : size_t(0);
    };
    size_t p = 0;
    while (p < n) {
        // A whole run of white space becomes one chunk, which wrap_text may later drop at a line
        // start or end.
        if (is_ascii_space(s[p])) {
            size_t q = p;
            while (q < n && is_ascii_space(s[q])) ++q;
            chunks.push_back(s.substr(p, q - p));
            p = q;
            continue;
        }
        // A run of dashes only stands alone after a word or punctuation character; at the text's
        // start it stays part of a word chunk.
        if (p > 0 && is_word_punct(s[p - 1])) {
            if (size_t end = em_dash_at(p)) {
                chunks.push_back(s.substr(p, end - p));
                p = end;
                continue;
            }
        }
        // A word chunk ends at the first of: a breakable hyphen (kept in the chunk), white space
        // or the end, or the start of an em-dash.
        size_t end = n;
        for (size_t q = p + 1; q <= n; ++q) {
            if (q < n && s[q] == '-') {
                // Two letters must precede the hyphen (or letter, hyphen, letter) and two must
                // follow: "well-known" yields "well-" and "known", while "a-b" stays whole because
                // only one letter precedes.
                bool behind = (q >= 2 && is_letter(s[q - 2]) && is_letter(s[q - 1])) ||
                              (q >= 3 && is_letter(s[q - 3]) && s[q - 2] == '-' && is_letter(s[q - 1]));
                bool ahead = is_letter(at(q + 1)) &&
                             (is_letter(at(q + 2)) || (at(q + 2) == '-' && is_letter(at(q + 3))));
                if (behind && ahead) {
                    end = q + 1;
                    break;
                }
            }
            if (q == n || is_ascii_space(s[q])) {
                end = q;
                break;
            }
            // "foo--bar" ends its first chunk before the dashes, giving "foo", then "--" through
            // the em-dash branch above, then "bar".
            if (is_word_punct(s[q - 1]) && em_dash_at(q)) {
                end = q;
                break;
            }
        }
        chunks.push_back(s.substr(p, end - p));
        p = end;
    }
    return chunks;
}

bool is_blank(const std::u32string& chunk) {
    return std::all_of(chunk.begin(), chunk.end(), [](char32_t c) { return is_ascii_space(c); });
}

// The parts of a usage text as argparse's part_regexp finds them: a
// bracketed group up to its closing bracket before white space, else a run of
// non-blanks.
std::vector<std::string> usage_parts(const std::string& text) {
    // "[-h] [--format FORMAT] input" gives three parts; the blank inside the bracket does not
    // split it.
    std::vector<std::string> parts;
    size_t p = 0;
    const size_t n = text.size();
    while (p < n) {
        if (text[p] == ' ') {
            ++p;
            continue;
        }
        size_t end = std::string::npos;
        if (text[p] == '[' || text[p] == '(') {
            char close = text[p] == '[' ? ']' : ')';
            // A closer not followed by a blank or the end, as in "[x]y", keeps the search going;
            // if none qualifies, the part falls back to the run of non-blanks.
            for (size_t q = p + 1; q < n && end == std::string::npos; ++q) {
                if (text[q] != close) continue;
                size_t r = q;
                while (r < n && text[r] == close) ++r;
                if (r == n || text[r] == ' ') end = r;
            }
        }
        if (end == std::string::npos) {
            end = p;
            while (end < n && text[end] != ' ') ++end;
        }
        parts.push_back(text.substr(p, end - p));
        p = end;
    }
    return parts;
}

std::string join_parts(const std::vector<std::string>& parts) { return join_words(parts, " "); }

// Lists the command names in order, e.g. "{parse,scaffold,verify-statement}".
std::string choice_metavar(const HelpAction& action) {
    std::vector<std::string> names;
    for (const auto& [name, help] : action.subactions) names.push_back(name);
    std::string metavar = "{";
    metavar += join_words(names, ",");
    metavar += "}";
    return metavar;
}

// Only an option's first string appears in the synopsis, bracketed unless required.
std::string usage_part(const HelpAction& action) {
    if (action.option_strings.empty()) {
        if (action.command_choice) return choice_metavar(action) + " ...";
        return action.optional_positional ? "[" + action.metavar + "]" : action.metavar;
    }
    std::string part = action.option_strings.front();
    if (!action.metavar.empty()) part += " " + action.metavar;
    return action.required ? part : "[" + part + "]";
}

// Every option string is shown, each with the metavar: "-o OUT, --output OUT".
std::string invocation(const HelpAction& action) {
    if (action.option_strings.empty()) return action.command_choice ? choice_metavar(action) : action.metavar;
    std::vector<std::string> forms;
    for (const auto& option : action.option_strings)
        forms.push_back(action.metavar.empty() ? option : option + " " + action.metavar);
    return join_words(forms, ", ");
}

// argparse's get_lines: parts joined by blanks, broken before the text width.
std::vector<std::string> usage_lines(const std::vector<std::string>& parts, const std::string& indent,
                                     int text_width, const std::string* prefix) {
    std::vector<std::string> lines;
    std::vector<std::string> line;
    const int indent_length = length(indent);
    // Each part adds its length plus one blank, so the count starts one below the first column;
    // with a prefix the first line starts after it, e.g. "usage: " gives 6, and adding a
    // 10-character prog gives 17 = 7 + 10.
    int line_length = prefix ? length(*prefix) - 1 : indent_length - 1;
    for (const auto& part : parts) {
        // A part wider than the width still goes onto an empty line rather than being dropped or
        // split.
        if (line_length + 1 + length(part) > text_width && !line.empty()) {
            lines.push_back(indent + join_parts(line));
            line.clear();
            line_length = indent_length - 1;
        }
        line.push_back(part);
        line_length += length(part) + 1;
    }
    if (!line.empty()) lines.push_back(indent + join_parts(line));
    // The caller puts the prefix before the first line, so its indent is removed; indent is all
    // spaces, so its byte size equals its length.
    if (prefix && !lines.empty()) lines[0] = lines[0].substr(indent.size());
    return lines;
}

std::string usage_text(const HelpPage& page, int width) {
    const std::string prefix = "usage: ";
    std::vector<std::string> optionals, positionals;
    for (const auto& action : page.actions)
        (action.option_strings.empty() ? positionals : optionals).push_back(usage_part(action));
    const std::string opt_usage = join_parts(optionals);
    const std::string pos_usage = join_parts(positionals);
    std::vector<std::string> all = {page.prog};
    if (!opt_usage.empty()) all.push_back(opt_usage);
    if (!pos_usage.empty()) all.push_back(pos_usage);
    std::string usage = join_parts(all);

    const int text_width = width;
    if (length(prefix) + length(usage) > text_width) {
        std::vector<std::string> opt_parts = usage_parts(opt_usage);
        std::vector<std::string> pos_parts = usage_parts(pos_usage);
        std::vector<std::string> lines;
        // With a short prog, continuation lines align just after it; otherwise the prog stands
        // alone on the first line and the parts follow indented by the prefix length. At width 78
        // the limit is 58.5 columns.
        if (length(prefix) + length(page.prog) <= 0.75 * text_width) {
            std::string indent = spaces(length(prefix) + length(page.prog) + 1);
            if (!opt_parts.empty()) {
                std::vector<std::string> first = {page.prog};
                first.insert(first.end(), opt_parts.begin(), opt_parts.end());
                lines = usage_lines(first, indent, text_width, &prefix);
                auto rest = usage_lines(pos_parts, indent, text_width, nullptr);
                lines.insert(lines.end(), rest.begin(), rest.end());
            } else if (!pos_parts.empty()) {
                std::vector<std::string> first = {page.prog};
                first.insert(first.end(), pos_parts.begin(), pos_parts.end());
                lines = usage_lines(first, indent, text_width, &prefix);
            } else {
                lines = {page.prog};
            }
        } else {
            std::string indent = spaces(length(prefix));
            std::vector<std::string> parts = opt_parts;
            parts.insert(parts.end(), pos_parts.begin(), pos_parts.end());
            lines = usage_lines(parts, indent, text_width, nullptr);
            // When optionals and positionals do not fit on one line together, each group starts on
            // a fresh line.
            if (lines.size() > 1) {
                lines = usage_lines(opt_parts, indent, text_width, nullptr);
                auto rest = usage_lines(pos_parts, indent, text_width, nullptr);
                lines.insert(lines.end(), rest.begin(), rest.end());
            }
            // The prog line carries no indent because the prefix is prepended below.
            lines.insert(lines.begin(), page.prog);
        }
        usage = join_words(lines, "\n");
    }
    return prefix + usage;
}

}  // namespace

std::string join_words(const std::vector<std::string>& words, const std::string& separator) {
    std::string out;
    for (size_t i = 0; i < words.size(); ++i) out += (i ? separator : "") + words[i];
    return out;
}

std::string ascii_upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

std::string ascii_strip(const std::string& text) {
    size_t begin = 0, end = text.size();
    while (begin < end && is_ascii_space(static_cast<unsigned char>(text[begin]))) ++begin;
    while (end > begin && is_ascii_space(static_cast<unsigned char>(text[end - 1]))) --end;
    return text.substr(begin, end - begin);
}

std::string quote_text(const std::string& text) {
    const bool has_single = text.find('\'') != std::string::npos;
    const bool has_double = text.find('"') != std::string::npos;
    // Single quotes are preferred; double quotes are used only when the text has a single quote
    // and no double, so "it's" is shown as "it's" in double quotes.
    const char quote = has_single && !has_double ? '"' : '\'';
    std::string out(1, quote);
    for (char c : text) {
        auto b = static_cast<unsigned char>(c);
        if (c == quote || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (b < 0x20 || b == 0x7F) {
            const char* hex = "0123456789abcdef";
            out += "\\x";
            out += hex[b >> 4];
            out += hex[b & 0xF];
        } else {
            out += c;
        }
    }
    return out + quote;
}

int help_width() {
    int columns = 0;
    if (const char* env = std::getenv("COLUMNS"); env && *env) {
        char* end = nullptr;
        long value = std::strtol(env, &end, 10);
        // The whole value must be digits and lie in 1..99999; anything else falls through to the
        // terminal query.
        if (end && *end == '\0' && value > 0 && value < 100000) columns = static_cast<int>(value);
    }
    if (columns == 0) {
        winsize ws{};
        if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) columns = ws.ws_col;
    }
    if (columns == 0) columns = 80;
    // COLUMNS=80 gives 78; a tiny value such as 1 gives -1, which wrap_text treats as a break
    // width of one character.
    return columns - 2;
}

std::vector<std::string> wrap_text(const std::string& text, int width) {
    // argparse collapses ASCII white space and strips before wrapping.
    std::u32string collapsed;
    for (char32_t c : decode(text)) {
        if (is_ascii_space(c)) {
            if (collapsed.empty() || collapsed.back() != ' ') collapsed.push_back(' ');
        } else {
            collapsed.push_back(c);
        }
    }
    std::u32string stripped = decode(ascii_strip(encode(collapsed)));

    std::vector<std::u32string> chunks = split_chunks(stripped);
    // Reversed so the next chunk is at the back and can be popped cheaply.
    std::reverse(chunks.begin(), chunks.end());
    std::vector<std::string> lines;
    const size_t line_width = static_cast<size_t>(std::max(width, 0));
    while (!chunks.empty()) {
        std::vector<std::u32string> line;
        size_t line_length = 0;
        // A blank chunk is dropped at the start of every line but the first; after stripping, the
        // first line never starts with one anyway.
        if (is_blank(chunks.back()) && !lines.empty()) chunks.pop_back();
        while (!chunks.empty() && line_length + chunks.back().size() <= line_width) {
            line_length += chunks.back().size();
            line.push_back(std::move(chunks.back()));
            chunks.pop_back();
        }
        if (!chunks.empty() && chunks.back().size() > line_width) {
            // A word longer than the width is broken, after a hyphen if one fits.
            size_t space_left = width < 1 ? 1 : line_width - line_length;
            std::u32string& chunk = chunks.back();
            size_t end = space_left;
            if (chunk.size() > space_left) {
                // Breaks after the last hyphen that still fits, provided a non-hyphen precedes it:
                // with five columns free, "abc-defgh" gives "abc-".
                size_t hyphen = space_left == 0 ? std::u32string::npos : chunk.rfind(U'-', space_left - 1);
                if (hyphen != std::u32string::npos && hyphen > 0 &&
                    std::any_of(chunk.begin(), chunk.begin() + static_cast<long>(hyphen),
                                [](char32_t c) { return c != U'-'; }))
                    end = hyphen + 1;
            }
            line.push_back(chunk.substr(0, end));
            chunk.erase(0, end);
        }
        // A trailing blank chunk is removed so no line ends in a space.
        if (!line.empty() && is_blank(line.back())) line.pop_back();
        if (!line.empty()) {
            std::u32string joined;
            for (const auto& piece : line) joined += piece;
            lines.push_back(encode(joined));
        }
    }
    return lines;
}

std::string format_usage(const HelpPage& page, int width) { return usage_text(page, width) + "\n"; }

std::string format_help(const HelpPage& page, int width) {
    // The help column is at most 24 and shrinks for narrow widths: width 30 gives 10, and it never
    // goes below 4.
    const int max_help_position = std::min(24, std::max(width - 20, 4));
    int action_max_length = 0;
    for (const auto& action : page.actions) {
        int longest = length(invocation(action));
        for (const auto& [name, help] : action.subactions) longest = std::max(longest, length(name));
        // Command names under the command positional count too, plus two for the entry indent.
        action_max_length = std::max(action_max_length, longest + 2);
    }
    const int help_position = std::min(action_max_length + 2, max_help_position);
    // The help text keeps at least 11 columns even when the width is smaller.
    const int help_text_width = std::max(width - help_position, 11);

    auto format_action = [&](const std::string& header, const std::string& help, int indent) {
        const int action_width = help_position - indent - 2;
        std::string out;
        int first_indent = 0;
        if (help.empty()) {
            out = spaces(indent) + header + "\n";
        } else if (length(header) <= action_width) {
            out = spaces(indent) + header + spaces(action_width - length(header)) + "  ";
        } else {
            out = spaces(indent) + header + "\n";
            first_indent = help_position;
        }
        std::vector<std::string> lines = help.empty() ? std::vector<std::string>{} : wrap_text(help, help_text_width);
        for (size_t i = 0; i < lines.size(); ++i)
            out += spaces(i == 0 ? first_indent : help_position) + lines[i] + "\n";
        // Help made only of white space wraps to nothing, so a line feed still ends the header
        // line.
        if (!help.empty() && lines.empty()) out += "\n";
        return out;
    };
    auto section = [&](const std::string& heading, bool positional) {
        std::string items;
        for (const auto& action : page.actions) {
            if (action.option_strings.empty() != positional) continue;
            items += format_action(invocation(action), action.help, 2);
            // Commands are listed under the command positional, two columns deeper.
            for (const auto& [name, help] : action.subactions) items += format_action(name, help, 4);
        }
        // A section with no entries is left out entirely, heading included.
        return items.empty() ? std::string() : heading + ":\n" + items + "\n";
    };

    std::string text = usage_text(page, width) + "\n\n";
    if (!page.description.empty()) text += join_words(wrap_text(page.description, width), "\n") + "\n\n";
    text += section("positional arguments", true);
    text += section("options", false);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text + "\n";
}

}  // namespace tallowmere
