// The command line, through the real binary and through read_command_line.
// End-to-end runs of `parse` are golden cases under tests/cases/.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>

#include "cli/cli.h"
#include "base/error.h"
#include "base/paths.h"
#include "test_support.h"

namespace tallowmere {
namespace {

using testing::CommandResult;
using testing::run_command;
using testing::TempDir;
using testing::write_file;
namespace fs = std::filesystem;

struct Environment {
    std::string home;
    std::string columns;
};

CommandResult run_with(const Environment& env, const std::vector<std::string>& program,
                       const std::vector<std::string>& args, const fs::path& cwd = {}) {
    // Runs the command through /usr/bin/env, which overrides only HOME and COLUMNS and keeps the
    // rest of the test's environment. COLUMNS sets the width that help text wraps to, and HOME is
    // the directory that ~ and the default directories resolve under.
    std::vector<std::string> argv = {"/usr/bin/env", "HOME=" + env.home, "COLUMNS=" + env.columns};
    argv.insert(argv.end(), program.begin(), program.end());
    argv.insert(argv.end(), args.begin(), args.end());
    return run_command(argv, "", cwd);
}

// The binary is the whole program part of run_with. The cwd argument is passed through unchanged,
// so the default empty path leaves the choice of working directory to run_command.
CommandResult run_tallowmere(const Environment& env, const std::vector<std::string>& args, const fs::path& cwd = {}) {
    return run_with(env, {testing::tallowmere_binary()}, args, cwd);
}

// The argparse model's answers to many command lines in one Python run.
std::vector<CommandResult> run_argparse(const Environment& env, const std::vector<std::vector<std::string>>& cases) {
    // The model reads one command line per input line, with arguments separated by tabs. For
    // example, {"parse", "x", "--help"} becomes "parse\tx\t--help\n", and the empty case {}
    // becomes a bare "\n". The cases therefore depend on no argument containing a tab or a
    // newline.
    std::string input;
    for (const auto& args : cases) {
        for (size_t i = 0; i < args.size(); ++i) input += (i ? "\t" : "") + args[i];
        input += "\n";
    }
    std::vector<std::string> argv = {"/usr/bin/env", "HOME=" + env.home, "COLUMNS=" + env.columns, "/usr/bin/python3",
                                     (testing::source_dir() / "tests/cli/argparse_model.py").string()};
    CommandResult py = run_command(argv, input);
    // A failure of the model as a whole throws, so the test never compares against a partial or
    // empty list of answers.
    if (py.exit_code != 0) throw std::runtime_error("argparse model failed: " + py.err);
    std::vector<CommandResult> results;
    std::istringstream lines(py.out);
    // Each output line is a JSON array [exit code, stdout, stderr], written in input order. The
    // returned vector therefore lines up index by index with the cases.
    for (std::string line; std::getline(lines, line);) {
        auto answer = nlohmann::json::parse(line);
        results.push_back({answer[0].get<int>(), answer[1].get<std::string>(), answer[2].get<std::string>()});
    }
    return results;
}

// Brackets around each argument make empty words and embedded spaces visible in failure messages.
// For example, {"parse", ""} prints as "[parse] [] ".
std::string describe(const std::vector<std::string>& args) {
    std::string out;
    for (const auto& a : args) out += "[" + a + "] ";
    return out;
}

// Help texts and usage errors read exactly as the same command line written
// with Python's argparse prints them, at two widths and with a home
// directory long enough to wrap.
TEST(Cli, HelpAndUsageErrorsMatchArgparse) {
    // The second environment narrows the width to 52 and uses a long home path. Any help text that
    // includes the home directory then has to wrap at different points than at width 80.
    const std::vector<Environment> environments = {
        {"/home/user", "80"},
        {"/home/a-rather-long-user-name/with-hyphenated-directories/that-wrap", "52"},
    };
    // The cases cover help requests and usage errors, including option-like words given where a
    // value is expected and flags given an "=value".
    const std::vector<std::vector<std::string>> cases = {
        // help of the program and of each command
        {"--help"},
        {"-h"},
        {"-?"},
        {"-?", "parse"},
        {"-h", "review"},
        {"parse", "-h"},
        {"parse", "x", "--help"},
        {"scaffold", "-h"},
        {"review", "--help"},
        {"verify-statement", "-h"},
        // usage errors
        {},
        {"foo"},
        {"foo", "--help"},
        {"--bogus"},
        {"parse"},
        {"parse", "-?"},
        {"parse", "x", "-o"},
        {"parse", "x", "--glob"},
        {"parse", "x", "--format", "pdf"},
        {"parse", "--format", "PDF", "x"},
        {"parse", "--format"},
        {"parse", "x", "--format=xlsx", "--format", "txt"},
        {"scaffold", "acme"},
        {"scaffold", "acme", "--institution", "A"},
        {"scaffold", "--account-type", "c", "--institution"},
        {"review", "--port", "abc"},
        {"review", "--port", "1.5"},
        {"verify-statement"},
        {"verify-statement", "a.pdf"},
        {"--bogus", "parse", "x"},
        {"parse", "x", "--", "-y"},
        // an option-like word where a value should stand; a flag given a value
        {"parse", "x", "--registry", "--glob"},
        {"parse", "x", "--glob", "-y", "--registry", "r"},
        {"parse", "-o", "--format", "csv", "x"},
        {"parse", "x", "-o", "--"},
        {"parse", "x", "--registry", "-h"},
        {"parse", "x", "--glob", "-?"},
        {"-h", "parse", "--registry", "--glob"},
        {"scaffold", "a", "--force=1", "--institution", "b", "--account-type", "c"},
        {"scaffold", "a", "--institution", "b", "--account-type", "c", "--force=0"},
        {"review", "--no-open=false"},
        {"verify-statement", "a", "b", "--parser", "--registry", "r"},
    };
    // Every case runs in an empty temporary directory, so a case the program wrongly accepts
    // cannot write output into the source tree.
    TempDir cwd;  // a command line wrongly accepted must not write into the tree
    for (const auto& env : environments) {
        // The Python model starts once per environment and answers every case for that width and
        // home in a single run.
        std::vector<CommandResult> answers = run_argparse(env, cases);
        // If the count differed, index i would no longer pair a case with its own answer, so the
        // test stops here.
        ASSERT_EQ(answers.size(), cases.size());
        for (size_t i = 0; i < cases.size(); ++i) {
            const auto& args = cases[i];
            const CommandResult& expected = answers[i];
            // argparse exits 0 after help and 2 on usage errors, so a 1 means the model itself
            // failed on this case. In that case the test stops before comparing the program with
            // the model.
            ASSERT_NE(expected.exit_code, 1) << expected.err;
            CommandResult got = run_tallowmere(env, args, cwd.path());
            // Every mismatch message carries the arguments and the width, so a failure can be told
            // apart across the two environments.
            EXPECT_EQ(got.exit_code, expected.exit_code) << describe(args) << env.columns;
            EXPECT_EQ(got.out, expected.out) << describe(args) << env.columns;
            EXPECT_EQ(got.err, expected.err) << describe(args) << env.columns;
        }
    }
}

// Leftover words after a command's arguments are reported with that
// command's usage (argparse would show the program's).
TEST(Cli, UnrecognizedArgumentsNameTheCommand) {
    const Environment env{"/home/user", "80"};
    struct Case {
        std::vector<std::string> args;
        std::string command;
        std::string leftovers;
    };
    // leftovers holds the unrecognized words joined by single spaces, in the order they were
    // given. For example, "--force -q" is left over after "parse x".
    const std::vector<Case> cases = {
        {{"parse", "x", "--bogus"}, "parse", "--bogus"},
        {{"parse", "a", "b"}, "parse", "b"},
        {{"parse", "x", "--force", "-q"}, "parse", "--force -q"},
        {{"review", "a", "b"}, "review", "b"},
        {{"verify-statement", "a", "b", "c"}, "verify-statement", "c"},
    };
    for (const auto& c : cases) {
        // The command's usage synopsis, as argparse prints it above an error.
        CommandResult oracle = run_argparse(env, {{c.command, "-h"}}).at(0);
        ASSERT_EQ(oracle.exit_code, 0);
        // The usage is the text up to the first blank line, and the +1 keeps its trailing newline.
        // If there were no blank line, npos + 1 wraps to 0 and the usage would come out empty.
        std::string usage = oracle.out.substr(0, oracle.out.find("\n\n") + 1);
        CommandResult got = run_tallowmere(env, c.args);
        EXPECT_EQ(got.exit_code, 2) << describe(c.args);
        EXPECT_EQ(got.out, "");
        // The error line names the program and the command, followed by the leftovers. It sits
        // directly under the command's usage.
        EXPECT_EQ(got.err, usage + "tallowmere " + c.command + ": error: unrecognized arguments: " + c.leftovers + "\n")
            << describe(c.args);
    }
}

// A -h anywhere in a command's arguments asks for its help, even after a
// value that would be refused (argparse would refuse it first).
TEST(Cli, HelpWinsOverRefusedValues) {
    const Environment env{"/home/user", "80"};
    // The plain "parse --help" output is the reference that every later case must reproduce
    // exactly.
    CommandResult help = run_tallowmere(env, {"parse", "--help"});
    ASSERT_EQ(help.exit_code, 0);
    // The cases put an invalid --format value both before and after -h, and put a glob value
    // before -h. Each must still print the help, with exit 0 and nothing on stderr.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"parse", "--format", "pdf", "-h"}, {"parse", "-h", "--format", "pdf"}, {"parse", "x", "--glob", "/", "-h"}}) {
        CommandResult got = run_tallowmere(env, args);
        EXPECT_EQ(got.exit_code, 0) << describe(args);
        EXPECT_EQ(got.out, help.out) << describe(args);
        EXPECT_EQ(got.err, "") << describe(args);
    }
}

TEST(Cli, QuestionMarkIsHiddenHelp) {
    const Environment env{"/home/user", "80"};
    CommandResult help = run_tallowmere(env, {"--help"});
    // -? must behave exactly like --help, yet the help text itself must never mention -?, either
    // for the program or for any command.
    CommandResult question = run_tallowmere(env, {"-?"});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_EQ(question.exit_code, 0);
    EXPECT_EQ(question.out, help.out);
    EXPECT_EQ(help.out.find("-?"), std::string::npos);
    EXPECT_NE(help.out.find("Parse statement PDFs into ledger exports."), std::string::npos);
    for (const char* command : {"parse", "scaffold", "review", "verify-statement"}) {
        CommandResult sub = run_tallowmere(env, {command, "--help"});
        EXPECT_EQ(sub.exit_code, 0) << command;
        EXPECT_EQ(sub.out.find("-?"), std::string::npos) << command;
        // A command's help has no description: the usage, then the arguments.
        EXPECT_NE(sub.out.find("\n\npositional arguments:\n"), std::string::npos) << command;
    }
}

// The review help names the default user rule directory under the home
// directory the program was started with.
TEST(Cli, UserRegistryHelpNamesHomeDirectory) {
    TempDir home;
    const std::string h = home.path().string();
    // The HOME shapes cover a trailing slash, a doubled slash with "." parts, the root directory
    // and an empty value. For each one, Python's Path.home() defines the exact text expected in
    // the help.
    for (const std::string& env_home : {h, h + "/", h + "//./sub/.", std::string("/"), std::string()}) {
        CommandResult oracle = run_command(
            {"/usr/bin/env", "HOME=" + env_home, "/usr/bin/python3", "-c",
             "from pathlib import Path\nprint(Path.home() / '.config' / 'tallowmere' / 'categories', end='')"});
        ASSERT_EQ(oracle.exit_code, 0) << oracle.err;
        // A width of 200 keeps the whole sentence on one line, so the find can match it without
        // wrap breaks inside it.
        CommandResult got = run_tallowmere({env_home, "200"}, {"review", "-h"});
        ASSERT_EQ(got.exit_code, 0);
        EXPECT_NE(got.out.find("User category registry directory for saving custom rules (default: " + oracle.out +
                               ")."),
                  std::string::npos)
            << env_home << "\n" << got.out;
    }
}

// Options before, between and after positionals; the last of a repeated
// value option; ~ expanded before the handler sees a path.
TEST(Cli, ValuesReachTheParseHandler) {
    TempDir home;
    // A file that starts with a PDF header lets the input pass the existence check. The following
    // errors therefore come from the registry lookup.
    write_file(home / "in.pdf", "%PDF-1.4\n");
    const Environment env{home.path().string(), "80"};
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const std::string h = home.path().string();
    // The cases check four things. ~ is expanded in positionals and in both the "--registry x" and
    // "--registry=x" forms. A repeated --registry keeps its last value. Options can come before,
    // between and after the input. A word after "--" is still expanded as a path.
    const std::vector<Case> cases = {
        {{"parse", "~/missing.pdf"}, "Input path not found: " + h + "/missing.pdf\n"},
        {{"parse", "--registry", "~/regs", "~/in.pdf"}, "No parsers found in registry: " + h + "/regs\n"},
        {{"parse", "~/in.pdf", "--registry", "~/a", "--registry=~/regs"},
         "No parsers found in registry: " + h + "/regs\n"},
        {{"parse", "-o", "x.csv", "~/in.pdf", "--glob", "*", "--registry", "~/regs", "--format", "csv"},
         "No parsers found in registry: " + h + "/regs\n"},
        {{"parse", "--", "~/in.pdf"}, "No parsers found in registry: " + h + "/parser_registry\n"},
    };
    for (const auto& c : cases) {
        // Running from the home directory makes the relative default registry "parser_registry"
        // resolve to h + "/parser_registry" in the last case.
        CommandResult got = run_tallowmere(env, c.args, home.path());
        EXPECT_EQ(got.exit_code, 2) << describe(c.args);
        EXPECT_EQ(got.out, "") << describe(c.args);
        EXPECT_EQ(got.err, c.err) << describe(c.args);
    }
}

// Each command's values arrive under their destinations; only given values
// are present (the handlers keep the defaults).
TEST(Cli, ValuesByDestination) {
    using Values = std::map<std::string, std::string>;
    struct Case {
        std::vector<std::string> args;
        std::string command;
        Values values;
    };
    // The expectations show several rules. Repeated -o keeps the last value. "-ox.csv" attaches
    // the value to the short option. A flag appears as "true". "review" alone yields an empty map,
    // because unset options are left out rather than filled with defaults.
    const std::vector<Case> cases = {
        {{"parse", "in.pdf"}, "parse", {{"input", "in.pdf"}}},
        {{"parse", "-o", "a", "in", "-o", "b", "--format", "xlsx", "--glob", "**/*.pdf", "--registry", "r"},
         "parse",
         {{"input", "in"}, {"output", "b"}, {"format", "xlsx"}, {"glob", "**/*.pdf"}, {"registry", "r"}}},
        {{"parse", "--output=x.csv", "in"}, "parse", {{"input", "in"}, {"output", "x.csv"}}},
        {{"parse", "-ox.csv", "in"}, "parse", {{"input", "in"}, {"output", "x.csv"}}},
        {{"parse", "--", "-x.pdf"}, "parse", {{"input", "-x.pdf"}}},
        {{"scaffold", "--force", "acme", "--institution", "ACME Bank", "--account-type", "checking"},
         "scaffold",
         {{"parser_id", "acme"}, {"institution_name", "ACME Bank"}, {"account_type", "checking"}, {"force", "true"}}},
        {{"review"}, "review", {}},
        {{"review", "--port", " 1_0 ", "--no-open", "dir", "--categories", "c", "--user-registry", "u", "--glob", "*"},
         "review",
         {{"port", "10"}, {"no_open", "true"}, {"input", "dir"}, {"categories", "c"}, {"user_registry", "u"},
          {"glob", "*"}}},
        {{"review", "--port", "-1"}, "review", {{"port", "-1"}}},
        {{"review", "--port", "00000000000080"}, "review", {{"port", "80"}}},
        // Words that begin with '-' but read as values.
        {{"parse", "x", "-o", "-", "--glob", "-5", "--registry", "-my regs"},
         "parse",
         {{"input", "x"}, {"output", "-"}, {"glob", "-5"}, {"registry", "-my regs"}}},
        {{"parse", "x", "--registry=-o", "--glob", "-.5"}, "parse", {{"input", "x"}, {"registry", "-o"}, {"glob", "-.5"}}},
        {{"verify-statement", "a.pdf", "--parser", "p", "b.csv", "--registry", "r"},
         "verify-statement",
         {{"pdf", "a.pdf"}, {"answer", "b.csv"}, {"parser_id", "p"}, {"registry", "r"}}},
    };
    for (const auto& c : cases) {
        // The command line is read in-process, without starting the binary. The reader's err text
        // is appended to a failed command comparison to explain the mismatch.
        CommandLine line = read_command_line(c.args);
        EXPECT_EQ(line.command, c.command) << describe(c.args) << line.err;
        EXPECT_EQ(line.values, c.values) << describe(c.args);
        EXPECT_EQ(line.exit_status, 0);
    }
}

TEST(Cli, WholeNumbersOnlyForPort) {
    // The rejected forms are an exponent, a decimal point, an empty string, a hex prefix, a
    // doubled underscore, a leading underscore and an eleven-digit number. Each one must fail with
    // exit status 2.
    for (const char* port : {"1e3", "1.0", "", "0x10", "1__0", "_1", "99999999999"}) {
        CommandLine line = read_command_line({"review", "--port", port});
        // On a usage error, the command is left empty, so no handler would be chosen.
        EXPECT_EQ(line.command, "") << port;
        EXPECT_EQ(line.exit_status, 2) << port;
        const std::string tail = "tallowmere review: error: argument --port: invalid int value: '" + std::string(port) +
                                 "'\n";
        // Only the final error line is compared, because the usage printed above it is covered
        // elsewhere. The strict size check requires that something precedes that line.
        EXPECT_TRUE(line.err.size() > tail.size() && line.err.substr(line.err.size() - tail.size()) == tail)
            << line.err;
    }
}

// When the program is built as a front door (tallowmere) and the full
// program beside it (tallowmere-run), the front door answers help without
// loading Python, poppler or ICU, and hands commands over.
TEST(Cli, FrontDoorLoadsNoLargeLibrary) {
    const fs::path binary = testing::tallowmere_binary();
    // Without tallowmere-run beside it, the binary is a single program, and none of the split
    // checks apply.
    if (!fs::exists(binary.parent_path() / "tallowmere-run")) GTEST_SKIP() << "built as one program";
    // LD_TRACE_LOADED_OBJECTS=1 makes the glibc dynamic loader list the shared libraries the
    // program would load and exit without running it. The output is then searched for each large
    // library by name.
    CommandResult libs = run_command({"/usr/bin/env", "LD_TRACE_LOADED_OBJECTS=1", binary.string()});
    ASSERT_EQ(libs.exit_code, 0) << libs.err;
    for (const char* library : {"libpython", "libpoppler", "libicu", "libxlsxwriter", "libyaml"})
        EXPECT_EQ(libs.out.find(library), std::string::npos) << library << " in\n" << libs.out;
    TempDir home;
    // A parse error with the same message and exit code the full program gives shows that the
    // front door handed the command over, with ~ expanded under the given HOME.
    CommandResult handed_over = run_tallowmere({home.path().string(), "80"}, {"parse", "~/missing.pdf"});
    EXPECT_EQ(handed_over.exit_code, 2);
    EXPECT_EQ(handed_over.err, "Input path not found: " + home.path().string() + "/missing.pdf\n");
}

// The review console runs in a program of its own (tallowmere-review): the
// other commands' program does not load the HTTP server's libraries, and a
// review command reaches its handler through either door.
TEST(Cli, ReviewRunsInItsOwnProgram) {
    const fs::path binary = testing::tallowmere_binary();
    const fs::path run = binary.parent_path() / "tallowmere-run";
    if (!fs::exists(run)) GTEST_SKIP() << "built as one program";
    // This time the listing is for tallowmere-run, which must not pull in the HTTP server or TLS
    // libraries.
    CommandResult libs = run_command({"/usr/bin/env", "LD_TRACE_LOADED_OBJECTS=1", run.string()});
    ASSERT_EQ(libs.exit_code, 0) << libs.err;
    // (libcrypto comes with libzip, which the workbook reader links.)
    for (const char* library : {"libcpp-httplib", "libssl"})
        EXPECT_EQ(libs.out.find(library), std::string::npos) << library << " in\n" << libs.out;
    TempDir home;
    // Both the front door and tallowmere-run must route review to the same handler. A missing
    // registry makes that handler fail with exit 2 and its own message, with --no-open given.
    for (const fs::path& door : {binary, run}) {
        CommandResult review = run_command({door.string(), "review", "--no-open", "--registry", (home / "none").string()});
        EXPECT_EQ(review.exit_code, 2) << door;
        EXPECT_EQ(review.err, "No parsers found in registry: " + (home / "none").string() + "\n") << door;
        EXPECT_EQ(review.out, "") << door;
    }
}

// A parse run writes nothing into the registry, read-only or not (root may
// write into a read-only one): no __pycache__, no cache files. Compiled
// plug-ins go to the user's cache directory instead, and a second run reads
// them from there.
TEST(Cli, ParseWritesNothingIntoTheRegistry) {
    for (bool read_only : {true, false}) {
        SCOPED_TRACE(read_only ? "read-only registry" : "writable registry");
        TempDir dir;
        const fs::path registry = dir / "registry";
        // Two parsers are written. acme detects text by a regular expression and returns one
        // transaction. fallback is marked as the fallback with a zero confidence threshold.
        write_file(registry / "acme" / "manifest.yaml", "parser_id: acme\nversion: '1'\nconfidence_threshold: 0.9\n");
        write_file(registry / "acme" / "parser.py",
                   "import re\nWORD = re.compile(r'(?P<w>Alderbrook)\\s+\\w+', re.I)\n"
                   "def detect(full_text):\n    return 1.0 if WORD.search(full_text) else 0.0\n"
                   "def parse(full_text, source_file):\n"
                   "    return {'transactions': [{'post_date': '2026-01-02', 'description': 'x', 'amount': 1}]}\n");
        write_file(registry / "fallback" / "manifest.yaml",
                   "parser_id: fallback\nversion: '1'\nconfidence_threshold: 0\nis_fallback: true\n");
        write_file(registry / "fallback" / "parser.py",
                   "def detect(full_text):\n    return 0\ndef parse(full_text, source_file):\n    return {}\n");
        // Each snapshot entry holds a relative path, plus size and modification time for regular
        // files. Sorting removes the unspecified order of directory iteration, so two snapshots
        // compare equal only if no file was added, removed, resized or rewritten.
        auto snapshot = [&] {
            std::vector<std::string> entries;
            for (const auto& entry : fs::recursive_directory_iterator(registry)) {
                std::string line = fs::relative(entry.path(), registry).string();
                if (entry.is_regular_file()) {
                    line += ' ';
                    line += std::to_string(entry.file_size());
                    line += ' ';
                    line += std::to_string(entry.last_write_time().time_since_epoch().count());
                }
                entries.push_back(line);
            }
            std::sort(entries.begin(), entries.end());
            return entries;
        };
        // Write bits are changed on every entry below the registry and then on the registry root
        // for its owner. Removing them from the root blocks creating new entries such as
        // __pycache__.
        auto set_writable = [&](bool writable) {
            for (const auto& entry : fs::recursive_directory_iterator(registry))
                fs::permissions(entry.path(), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                                writable ? fs::perm_options::add : fs::perm_options::remove);
            fs::permissions(registry, fs::perms::owner_write, writable ? fs::perm_options::add : fs::perm_options::remove);
        };
        // The snapshot is taken after permissions change, so a permission change alone never
        // counts as a difference later.
        if (read_only) set_writable(false);
        const std::vector<std::string> before = snapshot();
        const fs::path cache = dir / "cache";
        // The first run compiles the plug-ins into the cache and the second reads them from there.
        // The registry must match the snapshot after each run.
        for (int run = 0; run < 2; ++run) {
            // HOME points at a directory that is never created, and XDG_CACHE_HOME names the
            // cache. The cache location therefore has to come from XDG_CACHE_HOME.
            CommandResult result = run_command(
                {"/usr/bin/env", "HOME=" + (dir / "home").string(), "XDG_CACHE_HOME=" + cache.string(),
                 testing::tallowmere_binary(), "parse",
                 (testing::source_dir() / "examples" / "statements" / "checking_2026_01.pdf").string(), "-o",
                 (dir / "out" / "ledger.csv").string(), "--registry", registry.string()});
            EXPECT_EQ(result.exit_code, 0) << result.err;
            // "✓ acme" on stderr shows that the acme parser, not the fallback, was picked for the
            // example statement.
            EXPECT_NE(result.err.find("✓ acme"), std::string::npos) << result.err;
            EXPECT_EQ(snapshot(), before);
        }
        // The compiled file's path repeats the registry's absolute path without its root. For
        // example, /tmp/d/registry leads to
        // cache/tallowmere/compiled/tmp/d/registry/acme/parser.cpython-311.pyc.
        EXPECT_TRUE(fs::exists(cache / "tallowmere" / "compiled" / fs::path(registry).relative_path() / "acme" /
                               "parser.cpython-311.pyc"));
        // Nothing may appear under HOME/.cache, since XDG_CACHE_HOME takes its place.
        EXPECT_FALSE(fs::exists(dir / "home" / ".cache"));
        // Write bits are restored so the temporary tree's entries can be removed when the
        // directory goes out of scope.
        if (read_only) set_writable(true);
    }
}

}  // namespace
}  // namespace tallowmere
