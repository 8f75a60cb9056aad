/*
 * Tests collect_pdf_files, which takes a directory or a file plus a glob pattern and returns full
 * paths. The results are compared as paths relative to the TempDir through relative_to. One test
 * runs python3's pathlib glob over a tree full of edge cases and requires the same matches in the
 * same sorted order for each pattern. Further tests check that an unreadable directory adds
 * nothing, running as an unprivileged child when the tests run as root, and that malformed
 * patterns are refused with BadInput errors.
 */
#include "base/glob.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "base/error.h"
#include "test_support.h"

namespace tallowmere {
namespace {

using testing::CommandResult;
using testing::TempDir;
using testing::write_file;
namespace fs = std::filesystem;

// Each path is expected to start with base plus one separator, and that prefix is cut off. The
// base itself becomes ".".
std::vector<std::string> relative_to(const fs::path& base, const std::vector<std::string>& paths) {
    std::vector<std::string> out;
    for (const auto& p : paths) {
        std::string b = base.string();
        out.push_back(p == b ? "." : p.substr(b.size() + 1));
    }
    return out;
}

TEST(CollectPdfFiles, DefaultPatternAndRecursivePattern) {
    TempDir dir;
    for (const char* name : {"a.pdf", "B.pdf", "c.PDF", "sub/d.pdf"}) write_file(dir / name, "x");
    struct Case {
        std::string pattern;
        std::vector<std::string> expected;
    };
    // "B.pdf" sorts before "a.pdf", so the order is by bytes. "*.pdf" skips "c.PDF", so matching
    // is case-sensitive. "*" also returns the directory "sub". "**" returns only the base and its
    // subdirectories, with no files.
    const std::vector<Case> cases = {
        {"*.pdf", {"B.pdf", "a.pdf"}},
        {"**/*.pdf", {"B.pdf", "a.pdf", "sub/d.pdf"}},
        {"*", {"B.pdf", "a.pdf", "c.PDF", "sub"}},
        {"*.[Pp][Dd][Ff]", {"B.pdf", "a.pdf", "c.PDF"}},
        {"sub/*.pdf", {"sub/d.pdf"}},
        {"**", {".", "sub"}},
        {"nothing*", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(relative_to(dir.path(), collect_pdf_files(dir.path().string(), c.pattern)), c.expected)
            << c.pattern;
}

TEST(CollectPdfFiles, FileInputIsItselfWhateverItsName) {
    TempDir dir;
    write_file(dir / "notes.txt", "x");
    fs::create_symlink(dir / "notes.txt", dir / "link.md");
    // A file input comes back as itself whatever the pattern, including a symbolic link whose name
    // does not match.
    EXPECT_EQ(collect_pdf_files((dir / "notes.txt").string(), "*.pdf"),
              std::vector<std::string>{(dir / "notes.txt").string()});
    EXPECT_EQ(collect_pdf_files((dir / "link.md").string(), "*.pdf"),
              std::vector<std::string>{(dir / "link.md").string()});
}

// Matching and order agree with Python's pathlib.Path.glob and sorted() on
// a tree with hidden files, bracketed names, symbolic links and nesting.
TEST(CollectPdfFiles, MatchesPathlibGlob) {
    TempDir dir;
    const std::vector<std::string> files = {
        "a.pdf", "B.pdf", "c.PDF", ".hidden.pdf", "x-y.pdf", "]", "[", "!", "-", "a]b", "\xc3\xa9t\xc3\xa9.pdf",
        "Z.pdf", "_u.pdf", "ab", "a-c", "^x", "back\\slash", "sp ace.pdf", "b.pdf.bak", "sub/d.pdf",
        "sub/deep/e.pdf", "sub/deep/.f.pdf", "Sub2/g.pdf", ".git/h.pdf", "sub/deep/deeper/i.pdf",
    };
    for (const auto& f : files) write_file(dir / f, "x");
    fs::create_directory(dir / "empty");
    fs::create_directory_symlink(dir / "sub", dir / "linked");
    fs::create_symlink(dir / "a.pdf", dir / "alias.pdf");
    fs::create_symlink(dir / "missing", dir / "broken.pdf");

    // These cover bracket edge cases, "**" forms, "..", doubled and trailing slashes, hidden files
    // and the linked directory.
    const std::vector<std::string> patterns = {
        "*.pdf", "*", "?.pdf", "??", "[a-c]*", "[!a-c]*", "[]]", "[!]]*", "[", "[!]", "[z-a]", "[!z-a]", "[a-]*",
        "[-a]*", "[a-c-e]*", "*[", "[^x]*", "[\\]*", "[[]", "[a-b-c]", "[]-a]*", "[!-]", "**", "**/*.pdf",
        "**/", "*/", "*/*.pdf", "sub/*", "sub/**", "sub/**/*.pdf", "**/deep/*", "..", "sub/..", "sub/../a.pdf",
        "a.pdf", "missing.pdf", "broken.pdf", "./*.pdf", "sub//d.pdf", "**/**/*.pdf", "linked/*", "*/d.pdf",
        "\xc3\xa9*", "*[!.]pdf", ".*", "[.]*", "*.pdf/", "sub/", "**/.*",
    };
    // The first stdin line is the base and each later line is one pattern. The script drops the
    // empty element after the final newline and prints "--" after each pattern's matches.
    std::string input = dir.path().string() + "\n";
    for (const auto& p : patterns) input += p + "\n";
    CommandResult py = testing::run_command(
        {"/usr/bin/python3", "-c",
         "import sys\n"
         "from pathlib import Path\n"
         "lines = sys.stdin.read().split('\\n')[:-1]\n"
         "base = Path(lines[0])\n"
         "for pat in lines[1:]:\n"
         "    for p in sorted(base.glob(pat)):\n"
         "        print('.' if p == base else str(p)[len(str(base)) + 1:])\n"
         "    print('--')\n"},
        input);
    ASSERT_EQ(py.exit_code, 0) << py.err;
    std::istringstream lines(py.out);
    for (const auto& pattern : patterns) {
        std::vector<std::string> expected;
        // The lines up to each "--" make up the expected list for that pattern, in the same order
        // as the patterns were sent.
        for (std::string line; std::getline(lines, line) && line != "--";) expected.push_back(line);
        EXPECT_EQ(relative_to(dir.path(), collect_pdf_files(dir.path().string(), pattern)), expected) << pattern;
    }
}

// Runs the check as an unprivileged user when the tests run as root, whom
// permissions do not stop.
TEST(CollectPdfFiles, UnreadableDirectoryContributesNothing) {
    TempDir dir;
    write_file(dir / "a.pdf", "x");
    write_file(dir / "locked/b.pdf", "x");
    write_file(dir / "open/c.pdf", "x");
    // With no permissions, the directory cannot be listed by anyone except root.
    fs::permissions(dir / "locked", fs::perms::none);
    auto check = [&] {
        return relative_to(dir.path(), collect_pdf_files(dir.path().string(), "**/*.pdf")) ==
                   std::vector<std::string>{"a.pdf", "open/c.pdf"} &&
               collect_pdf_files((dir / "locked").string(), "*.pdf").empty();
    };
    if (geteuid() != 0) {
        EXPECT_TRUE(check());
        return;
    }
    // Opening up the TempDir itself lets the unprivileged child reach it, while "locked" stays
    // closed.
    fs::permissions(dir.path(), fs::perms::all, fs::perm_options::add);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The group is set before the user, since after setuid the child could no longer change
        // its group. _exit skips the test framework's exit handlers in the forked child.
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
        _exit(check() ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A signal or a crash fails here. Otherwise the exit status tells which part failed.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: wrong files, 3: could not drop privileges";
}

TEST(CollectPdfFiles, RefusedPatterns) {
    TempDir dir;
    struct Case {
        std::string pattern;
        std::string message;
    };
    // An empty pattern, "." or a pattern made only of dots and slashes is refused with the pattern
    // quoted. An absolute pattern and "**" mixed into a component are refused with fixed messages.
    const std::vector<Case> cases = {
        {"", "Unacceptable pattern: ''"},
        {".", "Unacceptable pattern: '.'"},
        {".//./", "Unacceptable pattern: './/./'"},
        {"/tmp/*.pdf", "Non-relative patterns are unsupported"},
        {"a**", "Invalid pattern: '**' can only be an entire path component"},
        {"sub/**x/*.pdf", "Invalid pattern: '**' can only be an entire path component"},
    };
    for (const auto& c : cases) {
        try {
            collect_pdf_files(dir.path().string(), c.pattern);
            // ADD_FAILURE lets the loop go on to the remaining patterns.
            ADD_FAILURE() << "no error for " << c.pattern;
        } catch (const Error& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
            EXPECT_EQ(e.kind(), ErrorKind::BadInput);
        }
    }
}

}  // namespace
}  // namespace tallowmere
