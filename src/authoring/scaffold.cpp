#include "authoring/scaffold.h"

#include <cstdio>
#include <functional>

#include "base/error.h"
#include "base/file_io.h"
#include "base/fs.h"
#include "base/paths.h"
#include "base/pyregex.h"
#include "base/pytext.h"

namespace tallowmere {

const std::string_view MANIFEST_SCAFFOLD_TEMPLATE = R"(parser_id: {parser_id}
institution_name: {institution_name}
account_type: {account_type}
version: "0.1.0"
confidence_threshold: 0.85
description: "Parser for {institution_name} {account_type} statements"
)";

const std::string_view PARSER_SCAFFOLD_TEMPLATE = R"("""Statement parser plug-in.

The registry hosts this module and calls detect() to score a statement's text
and, when this parser is chosen, parse() to read its transactions.
"""

from __future__ import annotations

from typing import Any


def detect(full_text: str) -> float:
    """Score how likely it is that full_text is a statement of this layout.

    full_text is the full text extracted from the statement PDF, all pages.
    Returns a confidence between 0.0 and 1.0; a score at or above the
    manifest's confidence_threshold selects this parser.
    """
    # TODO: add detection heuristics specific to {institution_name}.
    # Look for the institution's name, hints of the account type and
    # formatting patterns that only its statements show.
    # Return 0.0 when the layout is not recognised.
    return 0.0


def parse(full_text: str, source_file: str) -> dict[str, Any]:
    """Read the statement's details and transactions from full_text.

    source_file is the statement's path. A finished parser returns a dict with:

    - statement_start: first day of the statement period, "YYYY-MM-DD"
    - statement_end: last day of the statement period, "YYYY-MM-DD"
    - account_number: the account number, as text
    - transactions: a list of dicts, one per transaction, in statement order:
        - post_date: "YYYY-MM-DD"
        - description: text
        - amount: positive for a credit, negative for a debit
        - balance: the balance after the transaction as a number, or None
          when the statement shows no balance
        - row_confidence: 0.0 to 1.0
        - review_reason: optional, why a person should check the row
    """
    # TODO: extract the statement period, the account number and the rows.
    return {
        "statement_start": "",
        "statement_end": "",
        "account_number": "",
        "transactions": [],
    }
)";

const std::string_view TEST_SCAFFOLD_TEMPLATE = R"("""Tests for this package's parser plug-in.

The registry hosts parser.py under the module name imported below; run these
tests where parser.py is importable under that name (for example from a
conftest.py that loads it with importlib and enters it in sys.modules).
"""

import importlib

parser = importlib.import_module("tallowmere_parser_{parser_id}")


def test_detect_returns_float() -> None:
    score = parser.detect("")
    assert isinstance(score, float)
    assert 0.0 <= score <= 1.0


def test_parse_returns_dict_with_required_fields() -> None:
    result = parser.parse("", "test.pdf")
    assert isinstance(result, dict)
    for key in ("statement_start", "statement_end", "account_number", "transactions"):
        assert key in result
    assert isinstance(result["transactions"], list)
)";

namespace {

// Renders one value for its place in a template: `line_before` is the text of
// the template's line up to the placeholder.
using Escaper = std::function<std::string(std::string_view value, std::string_view line_before)>;

// One pass over the template, so a value that itself looks like a placeholder
// stays as it is.
std::string fill_template(std::string_view tmpl, const ScaffoldValues& values, const Escaper& escape) {
    const std::pair<std::string_view, const std::string*> placeholders[] = {
        {"{parser_id}", &values.parser_id},
        {"{institution_name}", &values.institution_name},
        {"{account_type}", &values.account_type},
    };
    std::string out;
    size_t line_start = 0;
    size_t i = 0;
    while (i < tmpl.size()) {
        if (tmpl[i] == '{') {
            bool replaced = false;
            for (const auto& [name, value] : placeholders) {
                if (tmpl.substr(i, name.size()) != name) continue;
                std::string_view line_before(out.data() + line_start, out.size() - line_start);
                out += escape(*value, line_before);
                i += name.size();
                replaced = true;
                break;
            }
            if (replaced) continue;
        }
        out += tmpl[i];
        if (tmpl[i] == '\n') line_start = out.size();
        ++i;
    }
    return out;
}

bool inside_double_quotes(std::string_view line_before) {
    size_t quotes = 0;
    for (size_t i = 0; i < line_before.size(); ++i)
        if (line_before[i] == '"' && (i == 0 || line_before[i - 1] != '\\')) ++quotes;
    return quotes % 2 == 1;
}

std::string hex_escape(char32_t cp) {
    char buf[16];
    if (cp <= 0xFF) {
        std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(cp));
    } else if (cp <= 0xFFFF) {
        std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(cp));
    } else {
        std::snprintf(buf, sizeof buf, "\\U%08x", static_cast<unsigned>(cp));
    }
    return buf;
}

// Characters a YAML stream may not hold raw (PyYAML's printable set), plus the
// ones YAML 1.1 reads as line breaks or a byte-order mark.
bool yaml_needs_escape(char32_t cp) {
    if (cp == '\t') return true;
    if (cp < 0x20 || cp == 0x7F) return true;
    if (cp >= 0x80 && cp <= 0x9F) return true;
    if (cp == 0x2028 || cp == 0x2029 || cp == 0xFEFF) return true;
    if (cp >= 0xD800 && cp <= 0xDFFF) return true;
    return cp == 0xFFFE || cp == 0xFFFF;
}

// The inside of a double-quoted literal: backslash, quote and the common
// line-break and tab escapes, and a hex escape for what `needs_escape` names.
// YAML and Python share this form; they differ only in what must be escaped.
std::string escape_inner(std::string_view text, bool (*needs_escape)(char32_t)) {
    std::string out;
    for (char32_t cp : utf8_to_u32(text)) {
        switch (cp) {
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (needs_escape(cp)) {
                out += hex_escape(cp);
            } else {
                append_utf8(out, cp);
            }
        }
    }
    return out;
}

bool python_needs_escape(char32_t cp) { return cp < 0x20 || cp == 0x7F; }

// The inside of a YAML double-quoted scalar.
std::string yaml_escape_inner(std::string_view text) { return escape_inner(text, yaml_needs_escape); }

// The inside of a Python double-quoted string literal.
std::string python_escape_inner(std::string_view text) { return escape_inner(text, python_needs_escape); }

// A comment line ends at a line break; keep the value on its line.
std::string single_line(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' || text[i] == '\n') {
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            out += ' ';
        } else {
            out += text[i];
        }
    }
    return out;
}

// Plain scalars that resolve to something other than text, in YAML 1.1 (as
// PyYAML reads it) or YAML 1.2's core schema. Deliberately broad: a quoted
// value reads back the same, a bare one that resolves does not.
bool yaml_resolves_to_non_text(const std::string& text) {
    static const PyRegex NON_TEXT = PyRegex::compile(
        "\\A(?:"
        // booleans (1.1 and 1.2)
        "y|Y|yes|Yes|YES|n|N|no|No|NO|true|True|TRUE|false|False|FALSE|on|On|ON|off|Off|OFF"
        // null
        "|~|null|Null|NULL"
        // integers: binary, octal (1.1 and 1.2), decimal, hexadecimal, sexagesimal
        "|[-+]?0b[0-1_]+|[-+]?0[0-7_]+|[-+]?0o[0-7]+|[-+]?(0|[1-9][0-9_]*)|[-+]?0x[0-9a-fA-F_]+"
        "|[-+]?[1-9][0-9_]*(:[0-5]?[0-9])+"
        // floats: 1.1 with a dot, 1.2 with an optional exponent sign, sexagesimal, specials
        "|[-+]?([0-9][0-9_]*)?\\.[0-9_]*([eE][-+]?[0-9]+)?|[-+]?[0-9][0-9_]*[eE][-+]?[0-9]+"
        "|[-+]?[0-9][0-9_]*(:[0-5]?[0-9])+\\.[0-9_]*"
        "|[-+]?\\.(inf|Inf|INF)|\\.(nan|NaN|NAN)"
        // timestamps
        "|[0-9][0-9][0-9][0-9]-[0-9][0-9]?-[0-9][0-9]?"
        "([Tt]|[ \\t]+)?([0-9][0-9]?:[0-9][0-9]:[0-9][0-9](\\.[0-9]*)?([ \\t]*(Z|[-+][0-9][0-9]?(:[0-9][0-9])?))?)?"
        // merge and value keys
        "|<<|=)\\Z",
        false);
    return NON_TEXT.search(text);
}

// Path.write_text, through a temporary file beside it: a write that fails
// (a full disk) leaves the file that was there as it was.
void write_text_file(const std::string& path, const std::string& content) {
    AtomicFile file(path);
    file.write(content);
    file.commit();
}

// Joins as Python's pathlib does: an absolute name replaces the base, and
// empty and "." components and trailing slashes vanish.
std::string join_path(const std::string& base, const std::string& name) {
    std::string combined = !name.empty() && name[0] == '/' ? name : base + "/" + name;
    std::vector<std::string> parts;
    size_t i = 0;
    while (i <= combined.size()) {
        size_t slash = combined.find('/', i);
        if (slash == std::string::npos) slash = combined.size();
        std::string part = combined.substr(i, slash - i);
        if (!part.empty() && part != ".") parts.push_back(part);
        i = slash + 1;
    }
    bool absolute = !combined.empty() && combined[0] == '/';
    std::string out = join(parts, "/");
    if (absolute) return "/" + out;
    return out.empty() ? "." : out;
}

void check_utf8(const ScaffoldValues& values) {
    for (const std::string* value : {&values.parser_id, &values.institution_name, &values.account_type})
        if (!is_valid_utf8(*value))
            throw Error::bad_input("The parser id, institution name and account type must be valid UTF-8 text.");
}

}  // namespace

bool yaml_plain_safe(std::string_view text) {
    if (text.empty() || !is_valid_utf8(text)) return false;
    std::u32string u = utf8_to_u32(text);
    if (is_python_space(u.front()) || is_python_space(u.back())) return false;
    static const std::u32string INDICATORS = U"-?:,[]{}#&*!|>'\"%@`";
    if (INDICATORS.find(u.front()) != std::u32string::npos) return false;
    for (size_t i = 0; i < u.size(); ++i) {
        if (yaml_needs_escape(u[i])) return false;
        bool last = i + 1 == u.size();
        if (u[i] == ':' && (last || u[i + 1] == ' ')) return false;
        if (u[i] == '#' && i > 0 && u[i - 1] == ' ') return false;
    }
    return !yaml_resolves_to_non_text(std::string(text));
}

std::string yaml_double_quoted(std::string_view text) {
    std::string out = "\"";
    out += yaml_escape_inner(text);
    out += '"';
    return out;
}

std::string render_manifest(const ScaffoldValues& values) {
    return fill_template(MANIFEST_SCAFFOLD_TEMPLATE, values, [](std::string_view value, std::string_view line_before) {
        if (inside_double_quotes(line_before)) return yaml_escape_inner(value);
        return yaml_plain_safe(value) ? std::string(value) : yaml_double_quoted(value);
    });
}

std::string render_parser_module(const ScaffoldValues& values) {
    // The institution's name stands in a comment only.
    return fill_template(PARSER_SCAFFOLD_TEMPLATE, values,
                         [](std::string_view value, std::string_view) { return single_line(value); });
}

std::string render_test_module(const ScaffoldValues& values) {
    // The parser id stands inside a string literal only.
    return fill_template(TEST_SCAFFOLD_TEMPLATE, values,
                         [](std::string_view value, std::string_view) { return python_escape_inner(value); });
}

int scaffold_parser(const std::string& registry_dir, const std::string& parser_id, const std::string& institution_name,
                    const std::string& account_type, bool force, std::ostream& out, std::ostream& err) {
    // The id names the package's directory: one that is a path would put the
    // package, or overwrite files, outside the registry.
    if (parser_id.find('/') != std::string::npos || parser_id == "." || parser_id == "..") {
        err << "Error: Parser id must name one directory inside the registry (no '/', not '.' or '..'): "
            << parser_id << "\n";
        return 2;
    }
    ScaffoldValues values{parser_id, institution_name, account_type};
    std::string parser_dir = join_path(registry_dir, parser_id);
    if (path_exists(parser_dir) && !force) {
        err << "Error: Parser directory already exists: " << parser_dir << "\n"
            << "Use --force to overwrite.\n";
        return 2;
    }
    check_utf8(values);

    make_directories_pathlib(parser_dir);
    std::string manifest_path = join_path(parser_dir, "manifest.yaml");
    std::string parser_path = join_path(parser_dir, "parser.py");
    std::string tests_dir = join_path(parser_dir, "tests");
    std::string test_path = join_path(tests_dir, "test_parser.py");
    std::string init_path = join_path(tests_dir, "__init__.py");

    write_text_file(manifest_path, render_manifest(values));
    out << "Created: " << manifest_path << "\n";
    write_text_file(parser_path, render_parser_module(values));
    out << "Created: " << parser_path << "\n";
    make_directory(tests_dir);
    write_text_file(test_path, render_test_module(values));
    out << "Created: " << test_path << "\n";
    write_text_file(init_path, "");
    out << "Created: " << init_path << "\n";

    out << "\n"
        << "Parser scaffold created at: " << parser_dir << "\n"
        << "Next steps:\n"
        << "  1. Edit " << parser_path << " to implement detect() and parse()\n"
        << "  2. Update " << manifest_path << " with correct confidence_threshold\n"
        << "  3. Add tests in " << tests_dir << "\n"
        << "  4. Test with: tallowmere parse <pdf> --registry " << registry_dir << "\n";
    return 0;
}

}  // namespace tallowmere
