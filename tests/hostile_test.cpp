// Hostile runs of the real binary: files and plug-ins that try to break a run,
// interrupts, full disks and outputs that would destroy an input. Each case
// holds the sound outcome: a clear refusal, or a finished run whose outputs
// are whole and valid; never a damaged earlier file or a leftover temporary.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "test_support.h"

namespace tallowmere {
namespace {

namespace fs = std::filesystem;
using testing::CommandResult;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

const char* const DEFAULT_MANIFEST = "parser_id: hostile\nversion: \"1\"\nconfidence_threshold: 0.5\n";

// A plug-in that always matches and returns what `parse_body` returns.
std::string plugin_returning(const std::string& parse_body) {
    return "def detect(full_text):\n    return 1.0\n\n\ndef parse(full_text, source_file):\n" + parse_body;
}

const std::string ONE_ROW = plugin_returning(
    "    return {'transactions': [{'post_date': '2026-03-02', 'description': 'Coffee', 'amount': -4.5}]}\n");

// A working directory of its own for each run: a registry, statements and
// whatever the run writes.
class Sandbox {
public:
    const fs::path& path() const { return m_dir.path(); }
    fs::path operator/(const std::string& name) const { return m_dir / name; }

    void package(const std::string& source, const std::string& manifest = DEFAULT_MANIFEST,
                 const std::string& name = "hostile") const {
        write_file(m_dir / "registry" / name / "manifest.yaml", manifest);
        write_file(m_dir / "registry" / name / "parser.py", source);
    }

    // A copy of the one-page statement of the golden cases.
    fs::path statement(const std::string& name = "statement.pdf") const {
        fs::path target = m_dir / name;
        fs::copy_file(testing::source_dir() / "tests/fixtures/statements/tiny_2026_03.pdf", target,
                      fs::copy_options::overwrite_existing);
        return target;
    }

    CommandResult run(const std::vector<std::string>& args) const {
        std::vector<std::string> argv = environment();
        argv.push_back(testing::tallowmere_binary());
        argv.insert(argv.end(), args.begin(), args.end());
        return testing::run_command(argv, "", path());
    }

    // The same with the file size limit at `limit` bytes and SIGXFSZ ignored,
    // as a full disk behaves: each write past the limit fails with EFBIG.
    CommandResult run_with_file_size_limit(const std::vector<std::string>& args, rlim_t limit) const {
        std::vector<std::string> argv = {"/usr/bin/python3", "-c",
                                         "import os, resource, signal, sys\n"
                                         "signal.signal(signal.SIGXFSZ, signal.SIG_IGN)\n"
                                         "limit = int(sys.argv[1])\n"
                                         "resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))\n"
                                         "os.execv(sys.argv[2], sys.argv[2:])\n",
                                         std::to_string(limit), "/usr/bin/env"};
        std::vector<std::string> env = environment();
        argv.insert(argv.end(), env.begin() + 1, env.end());
        argv.push_back(testing::tallowmere_binary());
        argv.insert(argv.end(), args.begin(), args.end());
        return testing::run_command(argv, "", path());
    }

    std::vector<std::string> environment() const {
        return {"/usr/bin/env", "HOME=" + path().string(), "TZ=UTC", "LC_ALL=C.UTF-8", "PYTHONDONTWRITEBYTECODE=1"};
    }

    // Every path under the sandbox, relative to it, directories included.
    std::set<std::string> listing() const {
        std::set<std::string> names;
        for (const auto& entry : fs::recursive_directory_iterator(path()))
            names.insert(fs::relative(entry.path(), path()).string());
        return names;
    }

    // Names in the sandbox's top directory that look like a writer's temporary file.
    std::vector<std::string> temporaries() const {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(path())) {
            std::string name = entry.path().filename().string();
            if (name.find(".tmp-") != std::string::npos) found.push_back(name);
        }
        return found;
    }

private:
    TempDir m_dir;
};

// ---------------------------------------------------------------------------
// scaffold: a parser id that is a path writes nothing anywhere.

TEST(HostileScaffold, ParserIdThatIsAPathIsRefused) {
    for (std::string id : {"../x", "../../y", "a/b", ".", "..", "/ABSOLUTE", "x/", "./x"}) {
        Sandbox box;
        fs::create_directories(box / "reg");
        std::string escaped = id == "/ABSOLUTE" ? (box / "outside").string() : id;
        CommandResult run = box.run({"scaffold", escaped, "--institution", "A", "--account-type", "checking",
                                     "--registry", "reg", "--force"});
        EXPECT_EQ(run.exit_code, 2) << id;
        EXPECT_EQ(run.out, "") << id;
        EXPECT_EQ(run.err,
                  "Error: Parser id must name one directory inside the registry (no '/', not '.' or '..'): " +
                      escaped + "\n")
            << id;
        EXPECT_EQ(box.listing(), (std::set<std::string>{"reg"})) << id;
    }
}

TEST(HostileScaffold, PlainIdsStillWrite) {
    for (std::string id : {"acme", "...", ".acme", "a..b", "caf\xc3\xa9"}) {
        Sandbox box;
        CommandResult run =
            box.run({"scaffold", id, "--institution", "A", "--account-type", "checking", "--registry", "reg"});
        EXPECT_EQ(run.exit_code, 0) << id << run.err;
        EXPECT_TRUE(fs::exists(box / "reg" / id / "manifest.yaml")) << id;
    }
}

// ---------------------------------------------------------------------------
// parse: an output or report path that is one of the input files is refused
// before anything is parsed, and the statement stays as it was.

TEST(HostileParse, OutputThatIsAnInputIsRefused) {
    struct Case {
        std::string name;
        std::function<void(const Sandbox&)> setup;
        std::vector<std::string> args;
        std::string refused;  // "Output" or "Report"
        std::string shown;    // the path named, relative to the sandbox
        std::string kept;     // the input that must stay unchanged
    };
    const std::vector<Case> cases = {
        {"the statement itself", {}, {"parse", "statement.pdf", "-o", "statement.pdf"}, "Output", "statement.pdf",
         "statement.pdf"},
        {"with --format", {}, {"parse", "statement.pdf", "-o", "statement.pdf", "--format", "xlsx"}, "Output",
         "statement.pdf", "statement.pdf"},
        {"through a symbolic link",
         [](const Sandbox& box) { fs::create_symlink(box / "statement.pdf", box / "link.csv"); },
         {"parse", "statement.pdf", "-o", "link.csv"}, "Output", "statement.pdf", "statement.pdf"},
        {"through a hard link", [](const Sandbox& box) { fs::create_hard_link(box / "statement.pdf", box / "hard.csv"); },
         {"parse", "statement.pdf", "-o", "hard.csv"}, "Output", "hard.csv", "statement.pdf"},
        {"a statement of the input directory",
         [](const Sandbox& box) {
             fs::create_directories(box / "in");
             fs::rename(box / "statement.pdf", box / "in/b.pdf");
             box.statement("in/a.pdf");
         },
         {"parse", "in", "-o", "in/b.pdf"}, "Output", "in/b.pdf", "in/b.pdf"},
        {"the report path",
         [](const Sandbox& box) { fs::rename(box / "statement.pdf", box / "x_report.json"); },
         {"parse", "x_report.json", "-o", "x.csv"}, "Report", "x_report.json", "x_report.json"},
    };
    for (const Case& c : cases) {
        Sandbox box;
        box.package(ONE_ROW);
        box.statement();
        if (c.setup) c.setup(box);
        const std::string before = read_file(box / c.kept);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--registry", "registry"});
        CommandResult run = box.run(args);
        EXPECT_EQ(run.exit_code, 2) << c.name << run.err;
        EXPECT_EQ(run.out, "") << c.name;
        EXPECT_EQ(run.err, c.refused + " path is one of the input files: " + (box / c.shown).string() + "\n")
            << c.name;
        EXPECT_EQ(read_file(box / c.kept), before) << c.name;
        EXPECT_FALSE(fs::exists(box / "statement_report.json")) << c.name;
    }
}

// ---------------------------------------------------------------------------
// parse: what a plug-in raises is never shown as an empty message, and a
// number whose __float__ fails shows that failure.

TEST(HostileParse, PluginErrorsAreNeverWordless) {
    struct Case {
        std::string name;
        std::string source;
        int exit_code;
        std::string err;  // standard error after the progress line's start
    };
    const std::string bad_float =
        "class Amount:\n"
        "    def __init__(self, error):\n"
        "        self.error = error\n"
        "    def __float__(self):\n"
        "        raise self.error\n"
        "    def __str__(self):\n"
        "        return 'Amount'\n\n";
    auto amount_of = [&](const std::string& amount) {
        return bad_float + plugin_returning("    return {'transactions': [{'amount': " + amount + "}]}\n");
    };
    const std::vector<Case> cases = {
        {"detect raises MemoryError", "def detect(t):\n    raise MemoryError\n\ndef parse(t, s):\n    return {}\n", 1,
         "MemoryError\n"},
        {"detect raises KeyboardInterrupt", "def detect(t):\n    raise KeyboardInterrupt()\n\ndef parse(t, s):\n    pass\n",
         1, "KeyboardInterrupt\n"},
        {"detect raises an empty message", "def detect(t):\n    raise ValueError('')\n\ndef parse(t, s):\n    pass\n", 1,
         "ValueError\n"},
        {"__float__ raises", amount_of("Amount(ValueError('no amount here'))"), 1, "no amount here\n"},
        {"__float__ raises MemoryError", amount_of("Amount(MemoryError())"), 1, "MemoryError\n"},
        {"__float__ returns no float", "class A:\n    def __float__(self):\n        return 'x'\n\n" +
             plugin_returning("    return {'transactions': [{'amount': A()}]}\n"),
         1, "A.__float__ returned non-float (type str)\n"},
        {"no __float__ at all", plugin_returning("    return {'transactions': [{'amount': {1, 2}}]}\n"), 1,
         "float() argument must be a string or a real number, not 'set'\n"},
        {"a messageless error in parse() is recorded by its type",
         plugin_returning("    raise ZeroDivisionError\n"), 0, "  ~ fallback (hostile)\n"},
    };
    for (const Case& c : cases) {
        Sandbox box;
        box.package(c.source);
        box.statement();
        CommandResult run = box.run({"parse", "statement.pdf", "--registry", "registry", "-o", "out.csv"});
        EXPECT_EQ(run.exit_code, c.exit_code) << c.name;
        EXPECT_EQ(run.err, "[1/1] Parsing statement.pdf..." + c.err) << c.name;
        if (c.exit_code == 0) {
            EXPECT_NE(read_file(box / "out_report.json").find("\"error_message\": \"ZeroDivisionError\""),
                      std::string::npos)
                << c.name;
        }
    }
}

}  // namespace
}  // namespace tallowmere
