#pragma once
// Writes the skeleton of a new parser package (manifest, plug-in module, a test
// module for the author) into a parser registry directory.
#include <ostream>
#include <string>
#include <string_view>

namespace tallowmere {

// The three templates. Placeholders are {parser_id}, {institution_name} and
// {account_type}; fill_scaffold_template puts the values in.
extern const std::string_view MANIFEST_SCAFFOLD_TEMPLATE;
extern const std::string_view PARSER_SCAFFOLD_TEMPLATE;
extern const std::string_view TEST_SCAFFOLD_TEMPLATE;

// The values one scaffold run puts into the templates.
struct ScaffoldValues {
    std::string parser_id;
    std::string institution_name;
    std::string account_type;
};

// The three file texts for these values. Plain values go in unchanged; a value
// that would not read back as the same text (YAML in the manifest, a string
// literal or a comment line in the Python modules) is quoted or escaped there.
std::string render_manifest(const ScaffoldValues& values);
std::string render_parser_module(const ScaffoldValues& values);
std::string render_test_module(const ScaffoldValues& values);

// Whether YAML reads the text back unchanged when written as a bare scalar
// after "key: ", and the YAML double-quoted form that always does.
bool yaml_plain_safe(std::string_view text);
std::string yaml_double_quoted(std::string_view text);

// Writes the package under registry_dir/parser_id and prints what it wrote on
// `out`. Returns 0, or 2 (nothing written) when the parser id is not one
// directory name (it holds '/' or is "." or ".."; one line on `err`) or the
// package directory exists and `force` is false (two lines on `err`). Other
// failures throw Error with
// Python's OSError description; files written before stay.
int scaffold_parser(const std::string& registry_dir, const std::string& parser_id, const std::string& institution_name,
                    const std::string& account_type, bool force, std::ostream& out, std::ostream& err);

}  // namespace tallowmere
