/*
 * Tests the parser scaffold generator from end to end. It covers the generated files and the
 * printed listing, refusing or force-rewriting an existing package, and errors raised after the
 * existence check. It also covers path normalisation in the command handler, YAML quoting of
 * manifest values and the generated Python. The scaffold helper wraps scaffold_parser with string
 * streams so tests compare status, stdout and stderr exactly, and expected_listing rebuilds the
 * full success output. Several tests run python3 on generated files: yaml.safe_load reads
 * manifests back, and pytest runs the generated tests against the plug-in loaded under its
 * registry module name.
 */
#include "authoring/scaffold.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "cli/commands.h"
#include "core/engine.h"
#include "base/error.h"
#include "base/json_writer.h"
#include "core/registry.h"
#include "test_support.h"

namespace tallowmere {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::run_command;
using testing::TempDir;
using testing::write_file;

// Holds what one scaffold_parser call returned and printed, so assertions can check all three
// parts.
struct ScaffoldRun {
    int status = -1;
    std::string out;
    std::string err;
};

// With force false, an existing package directory is refused; force true rewrites the generated
// files.
ScaffoldRun scaffold(const fs::path& registry, const std::string& id, const std::string& institution,
             const std::string& account_type, bool force = false) {
    std::ostringstream out, err;
    int status = scaffold_parser(registry.string(), id, institution, account_type, force, out, err);
    return {status, out.str(), err.str()};
}

// The expected success output: four "Created" lines in write order, a blank line, then the next
// steps. The registry appears only in the final command, while the package path appears in every
// file line.
std::string expected_listing(const std::string& registry, const std::string& package) {
    return "Created: " + package + "/manifest.yaml\n" +
           "Created: " + package + "/parser.py\n" +
           "Created: " + package + "/tests/test_parser.py\n" +
           "Created: " + package + "/tests/__init__.py\n" +
           "\n" +
           "Parser scaffold created at: " + package + "\n" +
           "Next steps:\n" +
           "  1. Edit " + package + "/parser.py to implement detect() and parse()\n" +
           "  2. Update " + package + "/manifest.yaml with correct confidence_threshold\n" +
           "  3. Add tests in " + package + "/tests\n" +
           "  4. Test with: tallowmere parse <pdf> --registry " + registry + "\n";
}

TEST(ScaffoldTest, WritesPackageIntoMissingRegistry) {
    TempDir tmp;
    // Neither level of this path exists yet, so a passing run shows the generator creating missing
    // parent directories.
    fs::path registry = tmp / "deep" / "registry";
    ScaffoldRun run = scaffold(registry, "acme_bank_checking", "ACME Bank", "checking");

    std::string package = (registry / "acme_bank_checking").string();
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, expected_listing(registry.string(), package));
    // Version and description are double-quoted while plain values such as "ACME Bank" go in bare;
    // the quoting test below checks that rule.
    EXPECT_EQ(read_file(package + "/manifest.yaml"),
              "parser_id: acme_bank_checking\n"
              "institution_name: ACME Bank\n"
              "account_type: checking\n"
              "version: \"0.1.0\"\n"
              "confidence_threshold: 0.85\n"
              "description: \"Parser for ACME Bank checking statements\"\n");
    EXPECT_TRUE(fs::is_regular_file(package + "/tests/__init__.py"));
    // __init__.py must exist and be empty, so tests/ is an importable package with no content of
    // its own.
    EXPECT_EQ(fs::file_size(package + "/tests/__init__.py"), 0u);
    std::string module = read_file(package + "/parser.py");
    EXPECT_NE(module.find("# TODO: add detection heuristics specific to ACME Bank.\n"), std::string::npos);
    EXPECT_NE(module.find("def detect(full_text: str) -> float:"), std::string::npos);
    EXPECT_NE(module.find("def parse(full_text: str, source_file: str) -> dict[str, Any]:"), std::string::npos);
    EXPECT_NE(read_file(package + "/tests/test_parser.py")
                  .find("importlib.import_module(\"tallowmere_parser_acme_bank_checking\")"),
              std::string::npos);
}

// The new package loads in the registry and is never chosen until its author
// changes detect().
TEST(ScaffoldTest, RegistryLoadsTheNewPackage) {
    struct Case {
        std::string id;
        std::string institution;
        std::string account_type;
        std::string loaded_account_type;
    };
    // The second case uses a numeric id, a colon followed by a space, and "yes"; YAML would read
    // these back as a number, a mapping or a boolean if written bare, so getting the same strings
    // back shows they were quoted.
    const Case cases[] = {
        {"acme_bank_checking", "ACME Bank", "checking", "checking"},
        {"123", "Bank: West", "yes", "yes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        TempDir tmp;
        ASSERT_EQ(scaffold(tmp / "reg", c.id, c.institution, c.account_type).status, 0);
        std::vector<LoadedParser> parsers = load_parsers((tmp / "reg").string());
        ASSERT_EQ(parsers.size(), 1u);
        EXPECT_EQ(parsers[0].manifest, (ParserManifest{c.id, "0.1.0", 0.85, (tmp / "reg" / c.id).string(),
                                                       c.loaded_account_type, false}));
        // The stub detect returns 0.0 for any text, even text naming the bank.
        EXPECT_EQ(parsers[0].module->detect("ACME Bank statement"), Value(0.0));
        // The stub parse returns empty strings and an empty transactions list, whatever the input.
        EXPECT_EQ(parsers[0].module->parse("", "test.pdf"),
                  Value(Value::Map{{"statement_start", ""},
                                   {"statement_end", ""},
                                   {"account_number", ""},
                                   {"transactions", Value::list()}}));
        // A score of 0.0 is below the 0.85 threshold, so nothing is chosen, but the package is
        // still listed as the only candidate with its score and threshold.
        ParserSelection selection = select_parser("ACME Bank statement", parsers);
        EXPECT_FALSE(selection.chosen.has_value());
        ASSERT_EQ(selection.candidates.size(), 1u);
        EXPECT_EQ(selection.candidates[0], (ParserCandidateScore{c.id, 0.0, 0.85, false}));
    }
}

TEST(ScaffoldTest, ExistingPackageIsRefusedWithoutForce) {
    TempDir tmp;
    ASSERT_EQ(scaffold(tmp.path(), "acme", "ACME Bank", "checking").status, 0);
    // The manifest is marked with known text so the test can show the refused run left it
    // untouched.
    write_file(tmp / "acme" / "manifest.yaml", "edited by the author\n");

    ScaffoldRun run = scaffold(tmp.path(), "acme", "Other Bank", "savings");
    // A refusal returns status 2, prints nothing on stdout and writes the hint to stderr, with no
    // exception.
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "Error: Parser directory already exists: " + (tmp / "acme").string() +
                           "\nUse --force to overwrite.\n");
    EXPECT_EQ(read_file(tmp / "acme" / "manifest.yaml"), "edited by the author\n");
}

TEST(ScaffoldTest, ForceRewritesTheFourFilesAndKeepsTheAuthorsOthers) {
    TempDir tmp;
    ASSERT_EQ(scaffold(tmp.path(), "acme", "ACME Bank", "checking").status, 0);
    // Two generated files are edited and two extra files are added, to tell what force rewrites
    // from what it leaves alone.
    write_file(tmp / "acme" / "parser.py", "# the author's work\n");
    write_file(tmp / "acme" / "notes.txt", "keep me\n");
    write_file(tmp / "acme" / "tests" / "test_more.py", "def test_x():\n    pass\n");
    write_file(tmp / "acme" / "tests" / "__init__.py", "# not empty\n");

    ScaffoldRun run = scaffold(tmp.path(), "acme", "ACME Bank", "checking", true);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, expected_listing(tmp.path().string(), (tmp / "acme").string()));
    // parser.py is back to the template and __init__.py is empty again, while notes.txt and
    // test_more.py keep their content, so force rewrites only the four generated files.
    EXPECT_NE(read_file(tmp / "acme" / "parser.py").find("def detect("), std::string::npos);
    EXPECT_EQ(fs::file_size(tmp / "acme" / "tests" / "__init__.py"), 0u);
    EXPECT_EQ(read_file(tmp / "acme" / "notes.txt"), "keep me\n");
    EXPECT_EQ(read_file(tmp / "acme" / "tests" / "test_more.py"), "def test_x():\n    pass\n");
}

TEST(ScaffoldTest, FailuresAfterTheCheckPropagateWithPythonsDescription) {
    struct Case {
        std::string name;
        std::string blocker;  // a plain file put here first
        std::string failing_path;
        size_t created_lines;
    };
    // A plain file sits where a directory must be created. At the package path, nothing is created
    // yet; at acme/tests, manifest.yaml and parser.py are already written, which gives the two
    // printed lines.
    const Case cases[] = {
        {"file where the package should be", "acme", "acme", 0},
        {"file where tests/ should be", "acme/tests", "acme/tests", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        write_file(tmp / c.blocker, "x");
        std::ostringstream out, err;
        try {
            // Force true passes the existence check, so the failure comes from creating the
            // directory and reaches the caller as a thrown Error, not as a status.
            scaffold_parser(tmp.path().string(), "acme", "ACME", "checking", true, out, err);
            ADD_FAILURE() << "expected an error";
        } catch (const Error& e) {
            // The message has the form of Python's OSError text, with the blocked path in single
            // quotes.
            EXPECT_EQ(std::string(e.what()), "[Errno 17] File exists: '" + (tmp / c.failing_path).string() + "'");
        }
        std::string printed = out.str();
        // Counts the newlines printed before the throw: 0 when the package directory itself is
        // blocked, 2 when tests/ is blocked.
        EXPECT_EQ(static_cast<size_t>(std::count(printed.begin(), printed.end(), '\n')), c.created_lines);
        EXPECT_EQ(err.str(), "");
    }
}

TEST(ScaffoldTest, CommandHandlerNormalisesTheRegistryPath) {
    TempDir tmp;
    ScaffoldArgs args;
    args.parser_id = "acme";
    args.institution_name = "ACME Bank";
    args.account_type = "checking";
    // "x" never exists; both the printed listing and the created package show tmp/reg with "x/.."
    // gone.
    args.registry = (tmp / "x" / ".." / "reg").string();
    std::ostringstream out, err;
    EXPECT_EQ(cmd_scaffold(args, out, err), 0);
    EXPECT_EQ(out.str(), expected_listing((tmp / "reg").string(), (tmp / "reg" / "acme").string()));
    EXPECT_TRUE(fs::is_regular_file(tmp / "reg" / "acme" / "manifest.yaml"));
}

// Values go in bare when YAML reads them back unchanged, else double-quoted.
TEST(ScaffoldTest, ManifestValuesReadBackAsTheSameTexts) {
    struct Case {
        std::string value;
        std::string written;  // how the institution_name line shows it
    };
    // Values stay bare unless YAML would read them differently. Cases that need quotes include a
    // leading indicator character, ": " or " #", booleans, numbers, null, dates, the merge key,
    // edge spaces, control characters and the empty string. "Bank#1" stays bare because '#' is not
    // preceded by a space.
    const Case cases[] = {
        {"ACME Bank", "ACME Bank"},
        {"C&A Bank, N.A. [US]", "C&A Bank, N.A. [US]"},
        {"O'Hara Bank", "O'Hara Bank"},
        {"Joe \"The\" Bank", "Joe \"The\" Bank"},
        {"Bank#1", "Bank#1"},
        {"Bank: West", "\"Bank: West\""},
        {"Bank #1", "\"Bank #1\""},
        {"Bank:", "\"Bank:\""},
        {"-dash", "\"-dash\""},
        {"&anchor", "\"&anchor\""},
        {"*alias", "\"*alias\""},
        {"!tag", "\"!tag\""},
        {"|pipe", "\"|pipe\""},
        {">fold", "\">fold\""},
        {"'single", "\"'single\""},
        {"\"double\" quoted", "\"\\\"double\\\" quoted\""},
        {"%percent", "\"%percent\""},
        {"@at", "\"@at\""},
        {"`tick", "\"`tick\""},
        {"#hash", "\"#hash\""},
        {"{brace}", "\"{brace}\""},
        {"[bracket]", "\"[bracket]\""},
        {"yes", "\"yes\""},
        {"Off", "\"Off\""},
        {"123", "\"123\""},
        {"1_000", "\"1_000\""},
        {"12.5", "\"12.5\""},
        {".inf", "\".inf\""},
        {"null", "\"null\""},
        {"~", "\"~\""},
        {"2024-01-05", "\"2024-01-05\""},
        {"<<", "\"<<\""},
        {" leading", "\" leading\""},
        {"trailing ", "\"trailing \""},
        {"back\\slash", "back\\slash"},
        {"two\nlines", "\"two\\nlines\""},
        {"tab\there", "\"tab\\there\""},
        {"bell\x07", "\"bell\\x07\""},
        {"", "\"\""},
        {"Café Zürich", "Café Zürich"},
    };
    TempDir tmp;
    // The script prints each file as one line of JSON with sorted keys, in argument order, so
    // output line i belongs to case i.
    std::string script = "import json, yaml, sys\nfor path in sys.argv[1:]:\n"
                         "    print(json.dumps(yaml.safe_load(open(path, encoding='utf-8')), sort_keys=True))\n";
    write_file(tmp / "check.py", script);
    std::vector<std::string> argv = {"/usr/bin/python3", (tmp / "check.py").string()};
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        // Institution and account type both get the value, so it appears three times in the
        // manifest and twice in the description. Each id is unique per case so each manifest is
        // distinct.
        std::string manifest = render_manifest({"id_" + std::to_string(i), c.value, c.value});
        std::string line = "institution_name: " + c.written + "\n";
        // Checks the written form first; the Python round trip below then checks that YAML reads
        // it back unchanged.
        EXPECT_NE(manifest.find(line), std::string::npos) << "value " << c.value << "\n" << manifest;
        fs::path file = tmp / ("m" + std::to_string(i) + ".yaml");
        write_file(file, manifest);
        argv.push_back(file.string());
    }
    // A single python3 run reads every manifest. A non-zero exit, for example a YAML parse error,
    // fails the test with stderr shown.
    auto result = run_command(argv);
    ASSERT_EQ(result.exit_code, 0) << result.err;
    std::istringstream lines(result.out);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const std::string& v = cases[i].value;
        std::string got;
        std::getline(lines, got);
        // Keys are listed in sorted order to match sort_keys. 0.85 must come back as a float and
        // "0.1.0" as a string.
        Value expected = Value::Map{{"account_type", v},
                                    {"confidence_threshold", 0.85},
                                    {"description", "Parser for " + v + " " + v + " statements"},
                                    {"institution_name", v},
                                    {"parser_id", "id_" + std::to_string(i)},
                                    {"version", "0.1.0"}};
        // The comparison is on text, so to_json of this map must match json.dumps output byte for
        // byte, separators included.
        EXPECT_EQ(got, to_json(expected)) << "value " << v;
    }
}

// The generated test module passes under pytest against the generated plug-in
// loaded under its registry module name, and fails once the plug-in breaks its
// contract.
TEST(ScaffoldTest, GeneratedTestsPassUnderPytest) {
    // The runner loads parser.py under the name tallowmere_parser_<id> and registers it in
    // sys.modules before executing it, so the generated test's importlib.import_module finds it.
    // The no:cacheprovider option stops pytest writing a cache into the package.
    const std::string runner =
        "import importlib.util, sys\n"
        "import pytest\n"
        "package, parser_id = sys.argv[1], sys.argv[2]\n"
        "name = 'tallowmere_parser_' + parser_id\n"
        "spec = importlib.util.spec_from_file_location(name, package + '/parser.py')\n"
        "module = importlib.util.module_from_spec(spec)\n"
        "sys.modules[name] = module\n"
        "spec.loader.exec_module(module)\n"
        "sys.exit(pytest.main(['-q', '-p', 'no:cacheprovider', package + '/tests/test_parser.py']))\n";
    struct Case {
        std::string id;
        std::string institution;
    };
    // The ids contain a hyphen, a dot, a quote and a backslash, and the institutions contain a
    // newline, double quotes and an ampersand, to test escaping in the generated Python.
    const Case cases[] = {
        {"acme_bank_checking", "ACME Bank"},
        {"acme-bank.v2", "ACME\nBank \"Two\""},
        {"o'brien\\x", "O'Brien & Sons"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        TempDir tmp;
        write_file(tmp / "runner.py", runner);
        ASSERT_EQ(scaffold(tmp / "reg", c.id, c.institution, "checking").status, 0);
        std::string package = (tmp / "reg" / c.id).string();
        auto passing = run_command({"/usr/bin/python3", (tmp / "runner.py").string(), package, c.id});
        EXPECT_EQ(passing.exit_code, 0) << passing.out << passing.err;
        // The generated test module holds two tests, and both must pass against the untouched
        // stub.
        EXPECT_NE(passing.out.find("2 passed"), std::string::npos) << passing.out;

        std::string module = read_file(package + "/parser.py");
        // The first "    return 0.0\n" in the module (15 characters) is replaced so the plug-in
        // returns 1 instead.
        size_t at = module.find("    return 0.0\n");
        ASSERT_NE(at, std::string::npos);
        module.replace(at, 15, "    return 1\n");
        write_file(package + "/parser.py", module);
        auto failing = run_command({"/usr/bin/python3", (tmp / "runner.py").string(), package, c.id});
        // After the change, exactly one generated test catches it while the other still passes,
        // and pytest exits with 1 for test failures.
        EXPECT_EQ(failing.exit_code, 1) << failing.out << failing.err;
        EXPECT_NE(failing.out.find("1 failed, 1 passed"), std::string::npos) << failing.out;
    }
}

}  // namespace
}  // namespace tallowmere
