/*
 * Exercises load_parsers on registries built in a TempDir, where each subdirectory is a package
 * holding manifest.yaml and parser.py. Some tests check the returned LoadedParser list: its order,
 * each manifest's fields and path, and what a module's detect returns. Others check the Error a
 * load throws. load_error and load_error_kind turn a throwing load into its message or into its
 * kind and context, so failures compare exact text, with {manifest} and {module} placeholders
 * swapped for real paths first.
 */
#include "core/registry.h"

#include <gtest/gtest.h>

#include <optional>

#include "base/error.h"
#include "base/pytext.h"
#include "test_support.h"

namespace tallowmere {
namespace {

using testing::TempDir;
using testing::write_file;

// Defines both functions a package must export; detect's fixed 0.5 lets a test see that the module
// really ran.
const char* SOUND_MODULE = R"(
def detect(full_text):
    return 0.5
def parse(full_text, source_file):
    return {}
)";

// Holds the three fields whose absence the missing-field errors report, so a package using it
// loads.
std::string manifest_for(const std::string& parser_id) {
    return "parser_id: " + parser_id + "\nversion: 1.0.0\nconfidence_threshold: 0.6\n";
}

void write_package(const std::filesystem::path& dir, const std::string& manifest,
                   const std::string& module = SOUND_MODULE) {
    write_file(dir / "manifest.yaml", manifest);
    write_file(dir / "parser.py", module);
}

std::vector<std::string> ids_of(const std::vector<LoadedParser>& parsers) {
    std::vector<std::string> ids;
    for (const LoadedParser& p : parsers) ids.push_back(p.manifest.parser_id);
    return ids;
}

// Turns a thrown Error into its message and a normal return into "(no error)", so error tests
// compare strings instead of failing on an uncaught exception.
std::string load_error(const std::string& registry) {
    try {
        load_parsers(registry);
    } catch (const Error& e) {
        return e.what();
    }
    return "(no error)";
}

// The error's kind and context.
std::pair<ErrorKind, std::string> load_error_kind(const std::string& registry) {
    try {
        load_parsers(registry);
    } catch (const Error& e) {
        return {e.kind(), e.context()};
    }
    return {ErrorKind::Internal, "(no error)"};
}

TEST(Registry, OrderIsByDirectoryNameAndIncompletePackagesAreSkipped) {
    TempDir dir;
    TempDir elsewhere;
    auto reg = dir / "registry";
    write_package(reg / "b_bank", manifest_for("bee"));
    write_package(reg / "a_bank", manifest_for("ay"));
    write_package(reg / "alpha", manifest_for("alpha"));
    write_package(reg / "Zed", manifest_for("zed"));
    write_package(elsewhere / "linked", manifest_for("linked"));
    std::filesystem::create_directory_symlink(elsewhere / "linked", reg / "m_link");
    std::filesystem::create_directory_symlink(elsewhere / "gone", reg / "n_dangling_link");
    write_file(reg / "no_module" / "manifest.yaml", manifest_for("no_module"));
    write_file(reg / "no_manifest" / "parser.py", SOUND_MODULE);
    std::filesystem::create_directories(reg / "empty");
    write_file(reg / "notes.txt", "a plain file is ignored");
    // This file raises if imported, so a successful load shows that files under a package's
    // subdirectories are not run.
    write_file(reg / "a_bank" / "tests" / "test_parser.py", "raise SystemExit('never run')\n");

    // Order follows directory names by byte value, not parser ids: Zed precedes lowercase names,
    // and a_bank precedes alpha because '_' sorts below 'l'. The link to a package loads; the
    // dangling link, the packages missing a file, the empty directory and the plain file are
    // skipped.
    auto parsers = load_parsers(reg.string());
    EXPECT_EQ(ids_of(parsers), (std::vector<std::string>{"zed", "ay", "alpha", "bee", "linked"}));
    ASSERT_EQ(parsers.size(), 5u);
    EXPECT_EQ(parsers[1].manifest.path, (reg / "a_bank").string());
    // A linked package keeps the link's path inside the registry, not the target's.
    EXPECT_EQ(parsers[4].manifest.path, (reg / "m_link").string());
    EXPECT_EQ(to_number(parsers[0].module->detect("")), 0.5);
}

TEST(Registry, MissingRegistryGivesNoParsers) {
    TempDir dir;
    // A missing registry gives an empty list, while a registry that is a file throws (see
    // RegistryThatIsAFile).
    EXPECT_TRUE(load_parsers((dir / "nowhere").string()).empty());
}

TEST(Registry, PathIsSpelledWithoutDotsOrTrailingSlash) {
    TempDir dir;
    write_package(dir / "reg" / "p", manifest_for("p"));
    // A ./ segment, a doubled slash and a trailing slash must all vanish from the stored package
    // path.
    auto parsers = load_parsers(dir.path().string() + "/./reg//");
    ASSERT_EQ(parsers.size(), 1u);
    EXPECT_EQ(parsers[0].manifest.path, (dir / "reg" / "p").string());
}

TEST(Registry, DuplicateIdsBothLoadAsSeparateModules) {
    TempDir dir;
    // Each call appends to CALLS and returns its length, so detect counts the calls made on that
    // module object; the load accepts parse bound to None.
    const char* counting = "CALLS = []\ndef detect(t):\n    CALLS.append(t)\n    return len(CALLS)\nparse = None\n";
    write_package(dir / "reg" / "one", manifest_for("same"), counting);
    write_package(dir / "reg" / "two", manifest_for("same"), counting);
    auto parsers = load_parsers((dir / "reg").string());
    ASSERT_EQ(ids_of(parsers), (std::vector<std::string>{"same", "same"}));
    // 1 then 2 on the first package and 1 on the second show that two packages sharing an id get
    // separate module state.
    EXPECT_EQ(to_number(parsers[0].module->detect("x")), 1.0);
    EXPECT_EQ(to_number(parsers[0].module->detect("x")), 2.0);
    EXPECT_EQ(to_number(parsers[1].module->detect("x")), 1.0);
    // A second load runs the modules anew.
    auto again = load_parsers((dir / "reg").string());
    EXPECT_EQ(to_number(again[0].module->detect("x")), 1.0);
}

// One manifest per row, read with the sound module: either the manifest's
// fields or the load's exact error ({manifest} stands for the file's path).
struct ManifestCase {
    const char* name;
    std::string manifest;
    ParserManifest expected;  // path is filled in by the test
    std::string error;        // empty when the load succeeds
};

// Builds an expected manifest with every field but path, which ManifestRules fills from the
// package directory.
ParserManifest fields(const char* parser_id, const char* version, double threshold, const char* account_type,
                      bool is_fallback) {
    ParserManifest m;
    m.parser_id = parser_id;
    m.version = version;
    m.confidence_threshold = threshold;
    m.account_type = account_type;
    m.is_fallback = is_fallback;
    return m;
}

// Id and threshold only, so each case adds version and the field under test.
const std::string BASE = "parser_id: demo\nconfidence_threshold: 0.7\n";

// Documents that are empty, false or 0 are reported as missing all three fields, while a list or a
// bare string is not a map; error texts are compared word for word.
std::vector<ManifestCase> manifest_cases() {
    // YAML types values first: 1.10 is a float and gives "1.1", while a quoted "0.1.0" stays as
    // written. account_type, stripped, wins over account_types; when it is null, the first list
    // entry is used, and with no usable value the result is "unknown". is_fallback follows the
    // truthiness of the parsed value: yes is true and off is false, but the quoted 'false' and the
    // word sure are true.
    return {
        {"version_float", BASE + "version: 1.10\n", fields("demo", "1.1", 0.7, "unknown", false), ""},
        {"version_quoted", BASE + "version: \"0.1.0\"\n", fields("demo", "0.1.0", 0.7, "unknown", false), ""},
        {"version_int", BASE + "version: 2\n", fields("demo", "2", 0.7, "unknown", false), ""},
        {"version_empty", BASE + "version:\n", fields("demo", "", 0.7, "unknown", false), ""},
        {"id_number", "parser_id: 12\nversion: v\nconfidence_threshold: 1\n", fields("12", "v", 1.0, "unknown", false),
         ""},
        {"account_types_first", BASE + "version: v\naccount_types: [savings, checking]\n",
         fields("demo", "v", 0.7, "savings", false), ""},
        {"account_type_blank", BASE + "version: v\naccount_type: '   '\n", fields("demo", "v", 0.7, "unknown", false),
         ""},
        {"account_type_wins", BASE + "version: v\naccount_type: ' credit card '\naccount_types: [savings]\n",
         fields("demo", "v", 0.7, "credit card", false), ""},
        {"account_type_null_falls_back", BASE + "version: v\naccount_type:\naccount_types: [' loan ']\n",
         fields("demo", "v", 0.7, "loan", false), ""},
        {"account_types_text_ignored", BASE + "version: v\naccount_types: savings\n",
         fields("demo", "v", 0.7, "unknown", false), ""},
        {"account_types_empty", BASE + "version: v\naccount_types: []\n", fields("demo", "v", 0.7, "unknown", false),
         ""},
        {"fallback_yes", BASE + "version: v\nis_fallback: yes\n", fields("demo", "v", 0.7, "unknown", true), ""},
        {"fallback_off", BASE + "version: v\nis_fallback: off\n", fields("demo", "v", 0.7, "unknown", false), ""},
        {"fallback_quoted_false", BASE + "version: v\nis_fallback: 'false'\n", fields("demo", "v", 0.7, "unknown", true),
         ""},
        {"fallback_zero", BASE + "version: v\nis_fallback: 0\n", fields("demo", "v", 0.7, "unknown", false), ""},
        {"fallback_empty_list", BASE + "version: v\nis_fallback: []\n", fields("demo", "v", 0.7, "unknown", false), ""},
        {"fallback_null", BASE + "version: v\nis_fallback:\n", fields("demo", "v", 0.7, "unknown", false), ""},
        {"fallback_text", BASE + "version: v\nis_fallback: sure\n", fields("demo", "v", 0.7, "unknown", true), ""},
        {"threshold_quoted", "parser_id: demo\nversion: v\nconfidence_threshold: \" 0.8 \"\n",
         fields("demo", "v", 0.8, "unknown", false), ""},
        {"extra_keys_ignored", BASE + "version: v\ninstitution_name: Bank\ndescription: [a, b]\n",
         fields("demo", "v", 0.7, "unknown", false), ""},
        {"threshold_word", "parser_id: demo\nversion: v\nconfidence_threshold: high\n", {},
         "could not convert string to float: 'high'"},
        {"threshold_null", "parser_id: demo\nversion: v\nconfidence_threshold:\n", {},
         "float() argument must be a string or a real number, not 'NoneType'"},
        {"missing_threshold", "parser_id: demo\nversion: v\n", {},
         "Parser manifest missing fields {'confidence_threshold'}: {manifest}"},
        {"missing_two", "confidence_threshold: 0.5\n", {},
         "Parser manifest missing fields {'version', 'parser_id'}: {manifest}"},
        {"empty_document", "", {},
         "Parser manifest missing fields {'version', 'parser_id', 'confidence_threshold'}: {manifest}"},
        {"false_document", "false\n", {},
         "Parser manifest missing fields {'version', 'parser_id', 'confidence_threshold'}: {manifest}"},
        {"zero_document", "0\n", {},
         "Parser manifest missing fields {'version', 'parser_id', 'confidence_threshold'}: {manifest}"},
        {"list_document", "- parser_id\n- version\n", {}, "Parser manifest is not a map: {manifest}"},
        {"text_document", "just words\n", {}, "Parser manifest is not a map: {manifest}"},
        {"invalid_yaml", "parser_id: [demo\n", {},
         "Invalid YAML in {manifest} at line 2, column 1: end of sequence flow not found"},
        {"not_utf8", "parser_id: d\xe9mo\n", {}, "Parser manifest is not valid UTF-8 text: {manifest}"},
    };
}

// Replaces every occurrence; the search resumes past the inserted text, so a replacement that
// contains from is not rescanned.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

TEST(Registry, ManifestRules) {
    for (const ManifestCase& c : manifest_cases()) {
        // A fresh TempDir per case keeps one case's package out of the next registry.
        TempDir dir;
        auto package = dir / "reg" / "pkg";
        write_package(package, c.manifest);
        std::string manifest_path = (package / "manifest.yaml").string();
        if (c.error.empty()) {
            // A throw where a load should succeed is recorded with its message, and the loop moves
            // on to the next case.
            try {
                auto parsers = load_parsers((dir / "reg").string());
                ASSERT_EQ(parsers.size(), 1u) << c.name;
                ParserManifest expected = c.expected;
                expected.path = package.string();
                EXPECT_EQ(parsers[0].manifest, expected)
                    << c.name << ": got " << to_text(to_map(parsers[0].manifest));
            } catch (const Error& e) {
                ADD_FAILURE() << c.name << ": " << e.what();
            }
        } else {
            EXPECT_EQ(load_error((dir / "reg").string()), replace_all(c.error, "{manifest}", manifest_path)) << c.name;
        }
    }
}

// Failures of a package's module, each stopping the whole load.
TEST(Registry, ModuleFailures) {
    struct Case {
        const char* name;
        std::string module;  // empty: parser.py is a directory
        std::string error;
        ErrorKind kind;
    };
    // A missing function names the manifest's parser_id in the message; Python's syntax and import
    // error texts pass through with kind Plugin; a parser.py that cannot be read is kind IO.
    const Case cases[] = {
        {"detect_only", "def detect(t):\n    return 1\n", "Parser demo must export detect() and parse() functions",
         ErrorKind::Plugin},
        {"parse_only", "def parse(t, s):\n    return {}\n", "Parser demo must export detect() and parse() functions",
         ErrorKind::Plugin},
        {"syntax_error", "def detect(t):\n    return 1\nx = = 1\n", "invalid syntax (parser.py, line 3)",
         ErrorKind::Plugin},
        {"failed_import", "import nope\n", "No module named 'nope'", ErrorKind::Plugin},
        {"unreadable", "", "Could not load module at {module}", ErrorKind::IO},
    };
    for (const Case& c : cases) {
        TempDir dir;
        auto reg = dir / "reg";
        // A sound package first: a later bad one still stops the load.
        write_package(reg / "a_sound", manifest_for("sound"));
        auto package = reg / "b_bad";
        write_file(package / "manifest.yaml", manifest_for("demo"));
        // Making parser.py a directory gives a package whose module file exists but cannot be
        // read.
        if (c.module.empty())
            std::filesystem::create_directories(package / "parser.py");
        else
            write_file(package / "parser.py", c.module);
        EXPECT_EQ(load_error(reg.string()), replace_all(c.error, "{module}", (package / "parser.py").string()))
            << c.name;
        // The registry is loaded a second time to check the kind; it must fail the same way.
        EXPECT_EQ(load_error_kind(reg.string()).first, c.kind) << c.name;
    }
}

TEST(Registry, ModuleNameCarriesTheParserId) {
    TempDir dir;
    write_package(dir / "reg" / "pkg", manifest_for("first_bank"),
                  "def detect(t):\n    return __name__\ndef parse(t, s):\n    return {}\n");
    auto parsers = load_parsers((dir / "reg").string());
    ASSERT_EQ(parsers.size(), 1u);
    // detect returns __name__, which must be the fixed prefix joined to the manifest's parser_id,
    // not the directory name pkg.
    EXPECT_EQ(to_text(parsers[0].module->detect("")), "tallowmere_parser_first_bank");
}

TEST(Registry, MissingVersionStopsASoundRegistry) {
    TempDir dir;
    auto reg = dir / "reg";
    write_package(reg / "a", manifest_for("a"));
    write_package(reg / "b", "parser_id: b\nconfidence_threshold: 0.5\n");
    write_package(reg / "c", manifest_for("c"));
    // Packages a and c are sound, yet b's missing version makes the whole load throw, with kind
    // BadInput and the manifest's path as context.
    EXPECT_EQ(load_error(reg.string()),
              "Parser manifest missing fields {'version'}: " + (reg / "b" / "manifest.yaml").string());
    EXPECT_EQ(load_error_kind(reg.string()),
              std::make_pair(ErrorKind::BadInput, (reg / "b" / "manifest.yaml").string()));
}

TEST(Registry, RegistryThatIsAFile) {
    TempDir dir;
    write_file(dir / "registry", "not a directory");
    // The message is Python's errno text for the file, with its path shown through repr_string,
    // and the context is that path.
    EXPECT_EQ(load_error((dir / "registry").string()),
              "[Errno 20] Not a directory: " + repr_string((dir / "registry").string()));
    EXPECT_EQ(load_error_kind((dir / "registry").string()),
              std::make_pair(ErrorKind::IO, (dir / "registry").string()));
}

TEST(Registry, ManifestThatIsADirectory) {
    TempDir dir;
    auto package = dir / "reg" / "pkg";
    std::filesystem::create_directories(package / "manifest.yaml");
    write_file(package / "parser.py", SOUND_MODULE);
    // A manifest.yaml that is a directory makes the load throw, whereas a package with no manifest
    // is only skipped.
    EXPECT_EQ(load_error((dir / "reg").string()),
              "[Errno 21] Is a directory: " + repr_string((package / "manifest.yaml").string()));
}

}  // namespace
}  // namespace tallowmere
