// Hostile runs of the real binary: files and plug-ins that try to break a run,
// interrupts, full disks and outputs that would destroy an input. Each case
// holds the sound outcome: a clear refusal, or a finished run whose outputs
// are whole and valid; never a damaged earlier file or a leftover temporary.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/file_io.h"
#include "test_support.h"

namespace tallowmere {
namespace {

namespace fs = std::filesystem;
using testing::CommandResult;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// The manifest package() writes unless a case gives its own. padded_manifest pads from its exact
// length.
const char* const DEFAULT_MANIFEST = "parser_id: hostile\nversion: \"1\"\nconfidence_threshold: 0.5\n";

// A plug-in that always matches and returns what `parse_body` returns.
std::string plugin_returning(const std::string& parse_body) {
    // detect() returns 1.0, above the manifest's 0.5 threshold, so this plug-in is chosen for any
    // statement it can read. `parse_body` becomes the body of parse() and must be indented by four
    // spaces.
    return "def detect(full_text):\n    return 1.0\n\n\ndef parse(full_text, source_file):\n" + parse_body;
}

// A plug-in giving one valid transaction, for cases that only need a working parser.
const std::string ONE_ROW = plugin_returning(
    "    return {'transactions': [{'post_date': '2026-03-02', 'description': 'Coffee', 'amount': -4.5}]}\n");

// A working directory of its own for each run: a registry, statements and
// whatever the run writes.
class Sandbox {
public:
    const fs::path& path() const { return m_dir.path(); }
    // Names a file in the run's working directory, e.g. box / "out.csv".
    fs::path operator/(const std::string& name) const { return m_dir / name; }

    // Writes the plug-in under registry/<name>. Calling it again overwrites both files, so one
    // sandbox can hold successive plug-ins.
    void package(const std::string& source, const std::string& manifest = DEFAULT_MANIFEST,
                 const std::string& name = "hostile") const {
        write_file(m_dir / "registry" / name / "manifest.yaml", manifest);
        write_file(m_dir / "registry" / name / "parser.py", source);
    }

    // A copy of the one-page statement of the golden cases.
    fs::path statement(const std::string& name = "statement.pdf") const {
        // overwrite_existing lets a case copy the statement again or to a second name after setup
        // has moved the first copy.
        fs::path target = m_dir / name;
        fs::copy_file(testing::source_dir() / "tests/fixtures/statements/tiny_2026_03.pdf", target,
                      fs::copy_options::overwrite_existing);
        return target;
    }

    // Runs the binary in the sandbox through env, with HOME inside the sandbox, a fixed time zone
    // and locale. PYTHONDONTWRITEBYTECODE keeps Python from adding __pycache__ directories that
    // listing() would show.
    CommandResult run(const std::vector<std::string>& args) const {
        std::vector<std::string> argv = environment();
        argv.push_back(testing::tallowmere_binary());
        argv.insert(argv.end(), args.begin(), args.end());
        return testing::run_command(argv, "", path());
    }

    // The same with the file size limit at `limit` bytes and SIGXFSZ ignored,
    // as a full disk behaves: each write past the limit fails with EFBIG.
    CommandResult run_with_file_size_limit(const std::vector<std::string>& args, rlim_t limit) const {
        // Python sets both the soft and hard file size limits, so the binary cannot raise them,
        // and ignores SIGXFSZ. It then execs argv[2] onwards, which starts at /usr/bin/env. The
        // limit and the ignored signal carry over across exec.
        std::vector<std::string> argv = {"/usr/bin/python3", "-c",
                                         "import os, resource, signal, sys\n"
                                         "signal.signal(signal.SIGXFSZ, signal.SIG_IGN)\n"
                                         "limit = int(sys.argv[1])\n"
                                         "resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))\n"
                                         "os.execv(sys.argv[2], sys.argv[2:])\n",
                                         std::to_string(limit), "/usr/bin/env"};
        std::vector<std::string> env = environment();
        // environment()'s own /usr/bin/env is skipped because the wrapper already names it. The
        // result is python3 -c script limit /usr/bin/env HOME=... TZ=... binary args.
        argv.insert(argv.end(), env.begin() + 1, env.end());
        argv.push_back(testing::tallowmere_binary());
        argv.insert(argv.end(), args.begin(), args.end());
        return testing::run_command(argv, "", path());
    }

    std::vector<std::string> environment() const {
        // The first element is the env program's path. spawn() execs it directly, and
        // run_with_file_size_limit() skips it.
        return {"/usr/bin/env", "HOME=" + path().string(), "TZ=UTC", "LC_ALL=C.UTF-8", "PYTHONDONTWRITEBYTECODE=1"};
    }

    // Every path under the sandbox, relative to it, directories included.
    std::set<std::string> listing() const {
        std::set<std::string> names;
        // Recursive, so a file a run drops anywhere in the sandbox shows up, e.g. as
        // "reg/x/manifest.yaml".
        for (const auto& entry : fs::recursive_directory_iterator(path()))
            names.insert(fs::relative(entry.path(), path()).string());
        return names;
    }

    // Names in the sandbox's top directory that look like a writer's temporary file.
    std::vector<std::string> temporaries() const {
        std::vector<std::string> found;
        // Only the top directory is scanned, and any name containing ".tmp-" counts.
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
    // Each id is either a path of several parts, a lone "." or "..", or has a leading or trailing
    // slash; each is expected to be refused before anything is written.
    for (std::string id : {"../x", "../../y", "a/b", ".", "..", "/ABSOLUTE", "x/", "./x"}) {
        // A fresh sandbox for each id, so a stray write from one id cannot hide or fake the
        // outcome of the next.
        Sandbox box;
        fs::create_directories(box / "reg");
        // The absolute id is turned into a path inside the sandbox, so a run that wrongly accepted
        // it would write where listing() can see it.
        std::string escaped = id == "/ABSOLUTE" ? (box / "outside").string() : id;
        CommandResult run = box.run({"scaffold", escaped, "--institution", "A", "--account-type", "checking",
                                     "--registry", "reg", "--force"});
        // The refusal quotes the id exactly as it was given, which for the absolute case is the
        // rewritten path.
        EXPECT_EQ(run.exit_code, 2) << id;
        EXPECT_EQ(run.out, "") << id;
        EXPECT_EQ(run.err,
                  "Error: Parser id must name one directory inside the registry (no '/', not '.' or '..'): " +
                      escaped + "\n")
            << id;
        // Only the pre-made "reg" may exist: "../x" resolved against reg would land at the
        // sandbox's top, and listing() would show it.
        EXPECT_EQ(box.listing(), (std::set<std::string>{"reg"})) << id;
    }
}

TEST(HostileScaffold, PlainIdsStillWrite) {
    // Ids that only contain dots, start with a dot, or hold non-ASCII UTF-8 are still single
    // directory names, so they must not be caught by the path check.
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
    // In the symbolic link case the message names the link's target, statement.pdf, but in the
    // hard link case it names hard.csv as given. The report case shows the derived report name: -o
    // x.csv gives x_report.json, which is made to be the input.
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
             // Moves the copied statement to in/b.pdf and adds a second copy as in/a.pdf. The
             // input directory then holds two statements, and the output names one of them.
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
        // Setup runs before the snapshot, so `before` is taken from the file as the case left it.
        if (c.setup) c.setup(box);
        const std::string before = read_file(box / c.kept);
        std::vector<std::string> args = c.args;
        // The registry is given relative to the sandbox, which run() uses as the working
        // directory.
        args.insert(args.end(), {"--registry", "registry"});
        CommandResult run = box.run(args);
        EXPECT_EQ(run.exit_code, 2) << c.name << run.err;
        EXPECT_EQ(run.out, "") << c.name;
        // The exact text, with nothing on standard output, shows the refusal came before any
        // progress line. The named path is absolute even though a relative one was given.
        EXPECT_EQ(run.err, c.refused + " path is one of the input files: " + (box / c.shown).string() + "\n")
            << c.name;
        EXPECT_EQ(read_file(box / c.kept), before) << c.name;
        // With -o statement.pdf the report would be statement_report.json, after the output's
        // stem. Its absence shows no report was written either.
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
    // A plug-in prelude defining a number whose float() raises the exception it was built with.
    // __str__ gives a printable name, so only the conversion fails.
    const std::string bad_float =
        "class Amount:\n"
        "    def __init__(self, error):\n"
        "        self.error = error\n"
        "    def __float__(self):\n"
        "        raise self.error\n"
        "    def __str__(self):\n"
        "        return 'Amount'\n\n";
    // Builds a plug-in whose single transaction has `amount` as its amount expression, placed
    // after the Amount class.
    auto amount_of = [&](const std::string& amount) {
        return bad_float + plugin_returning("    return {'transactions': [{'amount': " + amount + "}]}\n");
    };
    // Errors in detect() and in converting an amount end the run with exit 1. Each message is
    // shown bare, and a message that is empty falls back to the exception type's name. The last
    // case differs: an error inside parse() is recorded, the run continues on the fallback and
    // exits 0.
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
        // The whole of standard error is compared, so the error text must come right after the
        // progress line's start with nothing else printed.
        EXPECT_EQ(run.err, "[1/1] Parsing statement.pdf..." + c.err) << c.name;
        if (c.exit_code == 0) {
            // Only the successful run writes a report. Its error_message must hold the type name,
            // because the exception itself carries no text.
            EXPECT_NE(read_file(box / "out_report.json").find("\"error_message\": \"ZeroDivisionError\""),
                      std::string::npos)
                << c.name;
        }
    }
}

// ---------------------------------------------------------------------------
// Manifests and answer sheets: files that would hang a read, never end it or
// grow without bound are refused with a message naming the file and the limit.

// A manifest of exactly `size` bytes: the sound one padded with a comment.
std::string padded_manifest(size_t size) {
    // The padding excludes the "#" and the final newline, so the result is exactly `size` bytes.
    // For example, 1048577 gives 1048577. `size` must be at least the manifest's length plus 2, or
    // the subtraction wraps around.
    const std::string manifest = DEFAULT_MANIFEST;
    return manifest + "#" + std::string(size - manifest.size() - 2, 'x') + "\n";
}

std::string alias_bomb() {
    // a0 holds 9 scalars, and each later anchor lists the one before it nine times. So a1 expands
    // to 81 scalars and a9 to 9^10 = 3486784401, from a text of ten short lines.
    std::string text = "a0: &a0 [lol, lol, lol, lol, lol, lol, lol, lol, lol]\n";
    for (int i = 1; i < 10; ++i) {
        const std::string n = std::to_string(i);
        text.append("a").append(n).append(": &a").append(n).append(" [");
        for (int k = 0; k < 9; ++k) {
            // A comma goes before every entry except the first. For i = 1 this gives "a1: &a1
            // [*a0, *a0, ..., *a0]".
            text += k ? ", *a" : "*a";
            text += std::to_string(i - 1);
        }
        text += "]\n";
    }
    // Using *a9 as parser_id makes loading the manifest expand the whole alias tree.
    return text + "parser_id: *a9\nversion: \"1\"\nconfidence_threshold: 0.5\n";
}

TEST(HostileRegistry, ManifestsThatCannotBeReadWholeAreRefused) {
    struct Case {
        std::string name;
        std::function<void(const fs::path& manifest)> make;
        std::string message;  // {M} stands for the manifest's path
    };
    const std::string not_regular = "Refusing to read {M}: not a regular file (only regular files of at most 1048576 "
                                    "bytes are read)";
    // Each case makes a manifest whose plain reading would blow up memory, never reach an end
    // (/dev/zero), block waiting for a writer (a FIFO opened for reading), or exceed the size
    // limit. A directory is left to the system's own error text.
    const std::vector<Case> cases = {
        {"an alias bomb used as parser_id", [](const fs::path& m) { write_file(m, alias_bomb()); },
         "Invalid YAML in {M} at line 7, column 40: aliases expand the document beyond the limit of 16777216 nodes "
         "and scalar bytes"},
        {"a link to /dev/zero", [](const fs::path& m) { fs::create_symlink("/dev/zero", m); }, not_regular},
        {"a FIFO", [](const fs::path& m) { ASSERT_EQ(mkfifo(m.c_str(), 0600), 0); }, not_regular},
        {"one byte over 1 MiB",
         [](const fs::path& m) { write_file(m, padded_manifest((1 << 20) + 1)); },
         "Refusing to read {M}: larger than the limit of 1048576 bytes"},
        {"a directory", [](const fs::path& m) { fs::create_directories(m); }, "[Errno 21] Is a directory: '{M}'"},
    };
    for (const Case& c : cases) {
        Sandbox box;
        box.package(ONE_ROW);
        box.statement();
        fs::path manifest = box / "registry/hostile/manifest.yaml";
        // The packaged manifest is removed first, because creating a link, FIFO or directory fails
        // when the path already exists.
        fs::remove(manifest);
        c.make(manifest);
        CommandResult run = box.run({"parse", "statement.pdf", "--registry", "registry"});
        std::string message = c.message;
        // Only the first "{M}" is replaced, and each message holds exactly one.
        message.replace(message.find("{M}"), 3, manifest.string());
        EXPECT_EQ(run.exit_code, 1) << c.name;
        EXPECT_EQ(run.err, message + "\n") << c.name;
    }
}

TEST(HostileRegistry, ManifestAtTheLimitStillLoads) {
    Sandbox box;
    // Paired with the one-byte-over case above: exactly 1048576 bytes must still load. The ASSERT
    // checks that padded_manifest reached that size.
    box.package(ONE_ROW, padded_manifest(1 << 20));
    box.statement();
    ASSERT_EQ(fs::file_size(box / "registry/hostile/manifest.yaml"), 1u << 20);
    CommandResult run = box.run({"parse", "statement.pdf", "--registry", "registry"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
}

TEST(HostileVerify, AnswerSheetThatIsNoRegularFileIsRefused) {
    // Both the CSV and the workbook name are made FIFOs, so the regular-file check is expected to
    // come before any format-specific reading. A read of a FIFO with no writer would block the
    // run.
    for (std::string name : {"answers.csv", "answers.xlsx"}) {
        Sandbox box;
        box.package(ONE_ROW);
        box.statement();
        ASSERT_EQ(mkfifo((box / name).c_str(), 0600), 0);
        CommandResult run = box.run({"verify-statement", "statement.pdf", name, "--registry", "registry"});
        EXPECT_EQ(run.exit_code, 2) << name;
        // This setup error is shown on standard output with exit 2, not on standard error.
        EXPECT_NE(run.out.find("Answer sheet is not a regular file: " + (box / name).string()), std::string::npos)
            << run.out;
    }
}

// ---------------------------------------------------------------------------
// parse: a ledger is always valid UTF-8. A file name's undecodable bytes and a
// plug-in's lone surrogates are written as U+FFFD, the run finishes, and the
// file's warnings say so.

// The ledger's source_file and description columns as Python reads them
// (UTF-8 strictly), as ASCII JSON: [[source_file, description, statement_start], ...].
std::string ledger_columns(const fs::path& ledger) {
    const std::string script =
        "import csv, json, sys\n"
        "path = sys.stdin.readline().rstrip('\\n')\n"
        "if path.endswith('.xlsx'):\n"
        "    import openpyxl\n"
        "    rows = [[c if c is not None else '' for c in r] for r in openpyxl.load_workbook(path).active.iter_rows(values_only=True)]\n"
        "else:\n"
        "    rows = list(csv.reader(open(path, encoding='utf-8', newline='')))\n"
        "head = rows[0]\n"
        "cols = [head.index(n) for n in ('source_file', 'description', 'statement_start')]\n"
        "print(json.dumps([[r[i] for i in cols] for r in rows[1:]]))\n";
    CommandResult result = testing::run_python(script, ledger.string() + "\n");
    // A failed script returns its error text instead of rows, so the comparison fails and shows
    // why.
    return result.exit_code == 0 ? result.out : "python failed: " + result.err;
}

// The first file's warnings in a report, as compact JSON (the report may
// hold surrogate escapes, as Python writes undecodable file names).
std::string report_warnings(const fs::path& report) {
    // Compact separators make the output match nlohmann's dump(), which has no spaces. An empty
    // list gives "[]" in both.
    const std::string script =
        "import json, sys\n"
        "report = json.load(open(sys.stdin.readline().rstrip('\\n'), encoding='utf-8'))\n"
        "print(json.dumps(report['file_diagnostics'][0]['warning_messages'], separators=(',', ':')))\n";
    CommandResult result = testing::run_python(script, report.string() + "\n");
    return result.exit_code == 0 ? result.out : "python failed: " + result.err;
}

TEST(HostileParse, LedgersAreAlwaysUtf8) {
    struct Case {
        std::string name;
        std::string file_name;
        std::string parse_body;
        std::string expected;                  // ledger_columns' answer
        std::vector<std::string> warnings;     // the file's warnings in the report
    };
    const std::string name_warning = "The file name holds bytes that are not UTF-8; the ledger shows each as U+FFFD.";
    const std::string text_warning =
        "Parser hostile gave text that is not UTF-8 (undecodable bytes or lone surrogates); the ledger shows each as "
        "U+FFFD.";
    // Case one: byte 0xe9 alone is not UTF-8 and becomes one U+FFFD. Case two: each lone surrogate
    // from the plug-in becomes one U+FFFD, and statement_start is repeated on every row. Case
    // three: two bad bytes give two U+FFFD in both columns, and both warnings appear. Case four:
    // valid text, including a literal U+FFFD and a character outside the BMP (escaped by
    // json.dumps as a surrogate pair), is kept unchanged with no warnings.
    const std::vector<Case> cases = {
        {"a file name that is not UTF-8", "caf\xe9.pdf",
         "    return {'transactions': [{'description': 'Coffee', 'amount': 1}]}\n",
         "[[\"caf\\ufffd.pdf\", \"Coffee\", \"\"]]\n", {name_warning}},
        {"escaped bytes and lone surrogates from the plug-in", "statement.pdf",
         "    return {'statement_start': '2026\\udc80', 'transactions': [\n"
         "        {'description': 'a\\udcffb\\ud800c\\udfff', 'amount': 1},\n"
         "        {'description': source_file[-4:] + '\\udce9', 'amount': 2}]}\n",
         "[[\"statement.pdf\", \"a\\ufffdb\\ufffdc\\ufffd\", \"2026\\ufffd\"], "
         "[\"statement.pdf\", \".pdf\\ufffd\", \"2026\\ufffd\"]]\n",
         {text_warning}},
        {"both, the name given back by the plug-in", "\xff\xfe.pdf",
         "    import os\n    return {'transactions': [{'description': os.path.basename(source_file), 'amount': 1}]}\n",
         "[[\"\\ufffd\\ufffd.pdf\", \"\\ufffd\\ufffd.pdf\", \"\"]]\n", {name_warning, text_warning}},
        {"valid text is left alone", "caf\xc3\xa9.pdf",
         "    return {'transactions': [{'description': '\\ufffd\\U0001F4B0 \\u00e9', 'amount': 1}]}\n",
         "[[\"caf\\u00e9.pdf\", \"\\ufffd\\ud83d\\udcb0 \\u00e9\", \"\"]]\n", {}},
    };
    for (const Case& c : cases) {
        // Each case runs once per ledger format, each in a fresh sandbox. The report name
        // out_report.json follows from the output's stem.
        for (std::string ledger : {"out.csv", "out.xlsx"}) {
            Sandbox box;
            box.package(plugin_returning(c.parse_body));
            box.statement(c.file_name);
            CommandResult run = box.run({"parse", c.file_name, "--registry", "registry", "-o", ledger});
            EXPECT_EQ(run.exit_code, 0) << c.name << " " << ledger << run.err;
            EXPECT_EQ(ledger_columns(box / ledger), c.expected) << c.name << " " << ledger;
            EXPECT_EQ(report_warnings(box / "out_report.json"), nlohmann::json(c.warnings).dump() + "\n")
                << c.name << " " << ledger;
        }
    }
}

// ---------------------------------------------------------------------------
// parse: a description holding characters that XML cannot hold still gives a
// workbook that readers open.

TEST(HostileParse, WorkbookWithCharactersXmlCannotHoldOpens) {
    Sandbox box;
    // U+FFFE, U+FFFF, NUL and 0x1f are characters XML 1.0 does not allow in text.
    box.package(plugin_returning(
        "    return {'transactions': [{'description': 'a\\ufffeb\\uffffc\\x00\\x1f', 'amount': 1}]}\n"));
    box.statement();
    CommandResult run = box.run({"parse", "statement.pdf", "--registry", "registry", "-o", "out.xlsx"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    CommandResult py = testing::run_python(
        "import sys, openpyxl\nprint(openpyxl.load_workbook(sys.stdin.readline().strip()).active.max_row)\n",
        (box / "out.xlsx").string() + "\n");
    // A max_row of 2 means the header plus the one transaction were written, and the workbook
    // opened.
    EXPECT_EQ(py.out, "2\n") << py.err;
}

// ---------------------------------------------------------------------------
// parse: standard output carries the summary alone, whatever a plug-in prints
// or does to its file descriptors; what it prints goes to standard error.

TEST(HostileParse, PluginsCannotTouchTheSummary) {
    Sandbox box;
    box.statement();
    const std::string rows = "    return {'transactions': [{'description': 'Coffee', 'amount': -4.5}]}\n";
    box.package(plugin_returning(rows));
    // A baseline from a plug-in that prints nothing. Its summary is the exact text every hostile
    // case must reproduce on standard output.
    CommandResult quiet = box.run({"parse", "statement.pdf", "--registry", "registry"});
    ASSERT_EQ(quiet.exit_code, 0) << quiet.err;
    ASSERT_NE(quiet.out.find("Output CSV: "), std::string::npos);

    struct Case {
        std::string name;
        std::string before_rows;  // plug-in code run in parse() before it returns
        std::string on_stderr;    // what must reach standard error
    };
    const std::vector<Case> cases = {
        {"print()", "    print('plug-in says hi')\n", "plug-in says hi\n"},
        {"sys.stdout.write", "    import sys\n    sys.stdout.write('to stdout')\n    sys.stdout.flush()\n", "to stdout"},
        {"writes to descriptor 1", "    import os\n    os.write(1, b'raw bytes')\n", "raw bytes"},
        {"closes descriptor 1", "    import os\n    os.close(1)\n", ""},
        {"points descriptor 1 at /dev/null", "    import os\n    fd = os.open('/dev/null', os.O_WRONLY)\n    os.dup2(fd, 1)\n",
         ""},
    };
    for (const Case& c : cases) {
        // Rewrites parser.py in the same sandbox, so the statement and registry carry over from
        // the baseline.
        box.package(plugin_returning(c.before_rows + rows));
        CommandResult run = box.run({"parse", "statement.pdf", "--registry", "registry"});
        EXPECT_EQ(run.exit_code, 0) << c.name << run.err;
        EXPECT_EQ(run.out, quiet.out) << c.name;
        // For the cases that close or redirect descriptor 1, on_stderr is empty and this check
        // always holds. Those cases rest on the summary comparison alone.
        EXPECT_NE(run.err.find(c.on_stderr), std::string::npos) << c.name << run.err;
        // The success mark shows the plug-in was still chosen and finished despite what it did to
        // its descriptors.
        EXPECT_NE(run.err.find("  \u2713 hostile\n"), std::string::npos) << c.name << run.err;
    }
}

// ---------------------------------------------------------------------------
// Interrupts: whatever ends a run, no temporary file stays and the previous
// ledger is as it was.

// Starts argv in `cwd` with its output thrown away; returns its process id.
pid_t spawn(const std::vector<std::string>& argv, const fs::path& cwd) {
    // The argument array is built before fork, so the child only has to redirect, change directory
    // and exec. execv takes no PATH search, so args[0] must be a full path, here /usr/bin/env from
    // environment().
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        // All three standard descriptors point at /dev/null, so the child's output neither mixes
        // with the test's output nor blocks on a full pipe.
        int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        // Exit code 127 marks a failed chdir or exec, which waitpid then reports as an ordinary
        // exit, not a signal.
        if (::chdir(cwd.c_str()) != 0) _exit(127);
        ::execv(args[0], args.data());
        _exit(127);
    }
    return pid;
}

TEST(HostileInterrupt, SignalDuringWorkbookWriteLeavesNoTemporaryFile) {
    // Each signal gets its own sandbox and run, and the run must end by that same signal.
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        Sandbox box;
        // Enough rows that writing the workbook takes a while.
        box.package(plugin_returning("    row = {'post_date': '2026-03-02', 'description': 'Coffee ' * 8, 'amount': -4.5}\n"
                                     "    return {'transactions': [row] * 150000}\n"));
        box.statement();
        write_file(box / "out.xlsx", "previous ledger");
        std::vector<std::string> argv = box.environment();
        argv.push_back(testing::tallowmere_binary());
        argv.insert(argv.end(), {"parse", "statement.pdf", "--registry", "registry", "-o", "out.xlsx"});
        pid_t pid = spawn(argv, box.path());
        // Waits for the workbook's temporary file, then interrupts the writer.
        bool seen = false;
        int status = 0;
        // Polls every millisecond, up to 60000 tries, for a ".tmp-" file to appear. If the process
        // exits first, the loop stops with seen false and the ASSERT below fails.
        for (int i = 0; i < 60000 && !seen; ++i) {
            seen = !box.temporaries().empty();
            if (!seen) {
                if (::waitpid(pid, &status, WNOHANG) == pid) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        ASSERT_TRUE(seen) << "no temporary workbook appeared for signal " << signal_number;
        ::kill(pid, signal_number);
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        // Death by the very signal, not an exit code, is expected: the cleanup must not turn the
        // signal into a normal exit.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number) << signal_number << " " << status;
        EXPECT_EQ(box.temporaries(), std::vector<std::string>{}) << signal_number;
        EXPECT_EQ(read_file(box / "out.xlsx"), "previous ledger") << signal_number;
    }
}

// The same for every writer of the program: a temporary file of an
// AtomicFile is gone when a signal ends the process, also one that was
// linked in from an unnamed file; an ignored signal stays ignored.
TEST(HostileInterrupt, SignalsRemoveEveryTemporaryFile) {
    // Runs AtomicFile inside the test process: each EXPECT_EXIT block runs in a child, so the
    // signal handling it installs never touches the test process.
    TempDir dir;
    const std::string target = (dir / "ledger.csv").string();
    write_file(target, "previous");
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        // The block leaves one temporary file with partial content and a second fed from an
        // unnamed file. If open_unnamed_file fails, the adopt step is skipped. _Exit(0) is reached
        // only if the signal did not kill the process.
        EXPECT_EXIT(
            {
                remove_temporary_files_on_signals();
                AtomicFile first(target);
                first.write("half a ledger");
                AtomicFile second((dir / "report.json").string());
                int unnamed = open_unnamed_file(dir.path().string());
                if (unnamed >= 0 && ::write(unnamed, "spool", 5) == 5) second.adopt(unnamed, 5);
                ::raise(signal_number);
                std::_Exit(0);
            },
            ::testing::KilledBySignal(signal_number), "");
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir.path())) names.push_back(entry.path().filename().string());
        // Only the earlier ledger may remain. Neither a temporary nor report.json may exist,
        // because the second file was never committed.
        EXPECT_EQ(names, std::vector<std::string>{"ledger.csv"}) << signal_number;
        EXPECT_EQ(read_file(target), "previous");
    }
    // With SIGHUP already ignored before the handlers are installed, raising it does nothing, and
    // the block reaches _Exit(3).
    EXPECT_EXIT(
        {
            ::signal(SIGHUP, SIG_IGN);
            remove_temporary_files_on_signals();
            AtomicFile file(target);
            ::raise(SIGHUP);
            std::_Exit(3);
        },
        ::testing::ExitedWithCode(3), "");
}

// ---------------------------------------------------------------------------
// A full disk (here a file size limit, which fails writes the same way): every
// output's write error fails the command with the system's reason, and the
// previous file stays as it was.

TEST(HostileFullDisk, EveryWriteErrorFailsTheCommand) {
    struct Case {
        std::string name;
        std::string parse_body;
        std::vector<std::string> args;
        rlim_t limit;
        std::string failed;    // the file named by the error, relative to the sandbox
        bool summary_printed;  // a report that fails is written after the summary
    };
    // Twenty thousand long rows make the workbook and CSV larger than the limits below. One row
    // fits under 600 bytes as a ledger, so in that case only the report fails.
    const std::string many_rows =
        "    row = {'post_date': '2026-03-02', 'description': 'Coffee ' * 30, 'amount': -4.5}\n"
        "    return {'transactions': [row] * 20000}\n";
    const std::string one_row = "    return {'transactions': [{'description': 'Coffee', 'amount': -4.5}]}\n";
    const std::vector<Case> cases = {
        {"workbook, 256 KiB", many_rows, {"parse", "statement.pdf", "-o", "out.xlsx"}, 256 << 10, "out.xlsx", false},
        {"workbook, 1 MiB", many_rows, {"parse", "statement.pdf", "-o", "out.xlsx"}, 1 << 20, "out.xlsx", false},
        {"CSV ledger, 256 KiB", many_rows, {"parse", "statement.pdf", "-o", "out.csv"}, 256 << 10, "out.csv", false},
        {"report", one_row, {"parse", "statement.pdf", "-o", "out.csv"}, 600, "out_report.json", true},
        {"scaffolded manifest", one_row,
         {"scaffold", "hostile", "--institution", "A", "--account-type", "checking", "--force"}, 100,
         "registry/hostile/manifest.yaml", false},
    };
    for (const Case& c : cases) {
        Sandbox box;
        box.package(plugin_returning(c.parse_body));
        box.statement();
        // All three outputs exist beforehand, so whichever file fails has a previous version to
        // compare against. For the scaffold case the previous file is the manifest written by
        // package().
        for (const char* name : {"out.xlsx", "out.csv", "out_report.json"}) write_file(box / name, "previous");
        const std::string previous = read_file(box / c.failed);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--registry", "registry"});
        CommandResult run = box.run_with_file_size_limit(args, c.limit);
        EXPECT_EQ(run.exit_code, 1) << c.name << run.err;
        // Errno 27 is EFBIG, the error a write past RLIMIT_FSIZE gets once SIGXFSZ is ignored.
        const std::string message = "[Errno 27] File too large: '" + (box / c.failed).string() + "'\n";
        EXPECT_TRUE(run.err.ends_with(message)) << c.name << ": " << run.err;
        // No "Output ..." line may appear, because no output is announced for a run that failed to
        // write it.
        EXPECT_EQ(run.out.find("Output "), std::string::npos) << c.name;
        // The summary appears only in the report case, since there the summary is printed before
        // the report write fails.
        EXPECT_EQ(run.out.find("Parse Quality Report") != std::string::npos, c.summary_printed) << c.name;
        EXPECT_EQ(read_file(box / c.failed), previous) << c.name;
        EXPECT_EQ(box.temporaries(), std::vector<std::string>{}) << c.name;
    }
}

// Under the same limit, a ledger that fits is written whole.
TEST(HostileFullDisk, WhatFitsIsWrittenWhole) {
    Sandbox box;
    box.package(ONE_ROW);
    box.statement();
    CommandResult run =
        box.run_with_file_size_limit({"parse", "statement.pdf", "--registry", "registry", "-o", "out.xlsx"}, 256 << 10);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    CommandResult py = testing::run_python(
        "import sys, openpyxl\nprint(openpyxl.load_workbook(sys.stdin.readline().strip()).active['F2'].value)\n",
        (box / "out.xlsx").string() + "\n");
    // F2 is the description of the one data row. Reading it back shows the workbook is complete
    // enough to open.
    EXPECT_EQ(py.out, "Coffee\n") << py.err;
}

// ---------------------------------------------------------------------------
// Hostile statements and answer sheets that the program already takes in its
// stride: kept so that it stays so. Fixtures are made here, small.

const char* const MAKE_HOSTILE_PDF =
    "import sys, zlib\n"
    "kind, path = sys.argv[1], sys.argv[2]\n"
    "if kind == 'encrypted':\n"
    "    from reportlab.pdfgen import canvas\n"
    "    from reportlab.lib import pdfencrypt\n"
    "    c = canvas.Canvas(path, encrypt=pdfencrypt.StandardEncryption('user', 'owner', strength=128))\n"
    "    c.drawString(60, 700, 'TINY BANK')\n"
    "    c.showPage()\n"
    "    c.save()\n"
    "    sys.exit()\n"
    "# A page whose content stream inflates from a few KB to 32 MB.\n"
    "content = zlib.compress(b'BT /F1 10 Tf 60 700 Td (TINY BANK) Tj ET\\n' + b' ' * (32 << 20), 9)\n"
    "objects = [b'<< /Type /Catalog /Pages 2 0 R >>', b'<< /Type /Pages /Kids [3 0 R] /Count 1 >>',\n"
    "           b'<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R'\n"
    "           b' /Resources << /Font << /F1 5 0 R >> >> >>',\n"
    "           b'<< /Length %d /Filter /FlateDecode >>\\nstream\\n' % len(content) + content + b'\\nendstream',\n"
    "           b'<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>']\n"
    "out, offsets = b'%PDF-1.4\\n', []\n"
    "for number, body in enumerate(objects, 1):\n"
    "    offsets.append(len(out))\n"
    "    out += b'%d 0 obj\\n' % number + body + b'\\nendobj\\n'\n"
    "xref = len(out)\n"
    "out += b'xref\\n0 %d\\n0000000000 65535 f \\n' % (len(objects) + 1)\n"
    "out += b''.join(b'%010d 00000 n \\n' % o for o in offsets)\n"
    "out += b'trailer\\n<< /Size %d /Root 1 0 R >>\\nstartxref\\n%d\\n%%%%EOF\\n' % (len(objects) + 1, xref)\n"
    "open(path, 'wb').write(out)\n";

// Any kind other than "encrypted" takes the script's bomb branch. A failed ASSERT here returns
// only from this helper, not from the calling test.
void make_hostile_pdf(const std::string& kind, const fs::path& path) {
    CommandResult made = testing::run_command({"/usr/bin/python3", "-c", MAKE_HOSTILE_PDF, kind, path.string()});
    ASSERT_EQ(made.exit_code, 0) << made.err;
}

TEST(HostileInputs, BrokenEncryptedAndBombPdfsFinishTheRun) {
    struct Case {
        std::string name;
        std::function<void(const Sandbox&, const fs::path&)> make;
        std::string ending;  // how the progress line ends
    };
    // The unreadable inputs end as unmatched, even though detect() returns 1.0 for any text. The
    // bomb, whose page still holds text, is matched by the hostile plug-in.
    const std::vector<Case> cases = {
        {"not a PDF at all", [](const Sandbox&, const fs::path& p) { write_file(p, std::string(4096, '\xff')); },
         "  \u2717 unmatched\n"},
        {"cut in half",
         [](const Sandbox& box, const fs::path& p) {
             // Copies the fixture under another name, then writes its first half as the input.
             std::string whole = read_file(box.statement("whole.pdf"));
             write_file(p, whole.substr(0, whole.size() / 2));
         },
         "  \u2717 unmatched\n"},
        {"encrypted with a user password", [](const Sandbox&, const fs::path& p) { make_hostile_pdf("encrypted", p); },
         "  \u2717 unmatched\n"},
        {"a content stream that inflates to 32 MB", [](const Sandbox&, const fs::path& p) { make_hostile_pdf("bomb", p); },
         "  \u2713 hostile\n"},
    };
    for (const Case& c : cases) {
        Sandbox box;
        box.package(ONE_ROW);
        c.make(box, box / "hostile.pdf");
        CommandResult run = box.run({"parse", "hostile.pdf", "--registry", "registry", "-o", "out.csv"});
        EXPECT_EQ(run.exit_code, 0) << c.name << run.err;
        EXPECT_EQ(run.err, "[1/1] Parsing hostile.pdf..." + c.ending) << c.name;
        EXPECT_NE(run.out.find("Output CSV: "), std::string::npos) << c.name;
        // Even with no match, the run writes a ledger with its header, which starts with
        // statement_start.
        EXPECT_TRUE(read_file(box / "out.csv").starts_with("statement_start,")) << c.name;
    }
}

TEST(HostileInputs, ZipBombAnswerSheetIsRefused) {
    Sandbox box;
    box.package(ONE_ROW);
    box.statement();
    // The sheet holds 600 MiB of spaces, 629145600 bytes, which is above the 536870912-byte limit.
    // Deflated at level 9, it stays small.
    CommandResult made = testing::run_python(
        "import sys, zipfile\n"
        "ns = 'http://schemas.openxmlformats.org/'\n"
        "rels = '<Relationships xmlns=\"' + ns + 'package/2006/relationships\"><Relationship Id=\"rId1\" Type=\"' + ns + "
        "'officeDocument/2006/relationships/%s\" Target=\"%s\"/></Relationships>'\n"
        "with zipfile.ZipFile(sys.stdin.readline().strip(), 'w', zipfile.ZIP_DEFLATED, compresslevel=9) as z:\n"
        "    z.writestr('_rels/.rels', rels % ('officeDocument', 'xl/workbook.xml'))\n"
        "    z.writestr('xl/workbook.xml', '<workbook xmlns=\"' + ns + 'spreadsheetml/2006/main\" xmlns:r=\"' + ns + "
        "'officeDocument/2006/relationships\"><sheets><sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>')\n"
        "    z.writestr('xl/_rels/workbook.xml.rels', rels % ('worksheet', 'worksheets/sheet1.xml'))\n"
        "    with z.open('xl/worksheets/sheet1.xml', 'w', force_zip64=True) as f:\n"
        "        f.write(b'<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>')\n"
        "        for _ in range(600):\n"
        "            f.write(b' ' * (1 << 20))\n"
        "        f.write(b'</sheetData></worksheet>')\n",
        (box / "answers.xlsx").string() + "\n");
    ASSERT_EQ(made.exit_code, 0) << made.err;
    // Keeps the fixture itself small, so the limit is hit only by inflating it.
    ASSERT_LT(fs::file_size(box / "answers.xlsx"), 4u << 20);
    CommandResult run = box.run({"verify-statement", "statement.pdf", "answers.xlsx", "--registry", "registry"});
    // A setup error, as for an answer sheet that is no regular file: shown
    // in the report's error form on standard output.
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_NE(run.out.find("inflates beyond the limit of 536870912 bytes"), std::string::npos) << run.out << run.err;
}

// Two runs writing the same ledger at once: each finishes, the ledger is one
// of theirs whole, and no temporary file stays.
TEST(HostileInputs, ConcurrentWritersLeaveOneWholeLedger) {
    // Three runs with the same arguments race on one ledger in each format. Each must exit 0.
    for (std::string ledger : {"out.csv", "out.xlsx"}) {
        Sandbox box;
        box.package(plugin_returning("    row = {'post_date': '2026-03-02', 'description': 'Coffee', 'amount': -4.5}\n"
                                     "    return {'transactions': [row] * 5000}\n"));
        box.statement();
        std::vector<std::string> argv = box.environment();
        argv.push_back(testing::tallowmere_binary());
        argv.insert(argv.end(), {"parse", "statement.pdf", "--registry", "registry", "-o", ledger});
        std::vector<pid_t> pids = {spawn(argv, box.path()), spawn(argv, box.path()), spawn(argv, box.path())};
        for (pid_t pid : pids) {
            int status = 0;
            ASSERT_EQ(::waitpid(pid, &status, 0), pid);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ledger << " " << status;
        }
        // No temporary from any of the three runs may remain in the sandbox's top directory.
        EXPECT_EQ(box.temporaries(), std::vector<std::string>{}) << ledger;
        CommandResult py = testing::run_python(
            "import csv, sys\n"
            "path = sys.stdin.readline().strip()\n"
            "if path.endswith('.xlsx'):\n"
            "    import openpyxl\n"
            "    print(openpyxl.load_workbook(path).active.max_row)\n"
            "else:\n"
            "    print(len(list(csv.reader(open(path, encoding='utf-8', newline='')))))\n",
            (box / ledger).string() + "\n");
        // 5000 rows plus the header: a mix or cut of the three writes would not read back as
        // exactly 5001 rows.
        EXPECT_EQ(py.out, "5001\n") << ledger << py.err;
    }
}

}  // namespace
}  // namespace tallowmere
