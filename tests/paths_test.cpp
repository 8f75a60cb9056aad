/*
 * Tests user_cache_directory for combinations of XDG_CACHE_HOME and HOME. It also tests
 * normalize_path against what the system Python 3 computes for the same inputs, plus the case of a
 * symbolic link loop. ScopedEnv sets or removes a variable for one scope and puts the earlier
 * state back when destroyed, so each table row starts from its own values. The normalize test
 * moves the working directory into a temporary tree for its own calls, moves it back, and then
 * runs Python with that tree as its working directory. That way both sides resolve relative inputs
 * from the same place.
 */
#include "base/paths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"

namespace tallowmere {
namespace {

using testing::CommandResult;
using testing::run_command;
using testing::TempDir;
using testing::write_file;
namespace fs = std::filesystem;

// Sets (or, with nullopt, unsets) an environment variable for one scope.
class ScopedEnv {
public:
    // Saves the earlier value before changing anything. If there was none, m_old stays empty and
    // the destructor removes the variable instead of setting it to an empty string.
    ScopedEnv(const char* name, const std::optional<std::string>& value) : m_name(name) {
        if (const char* old = std::getenv(name)) m_old = old;
        if (value) ::setenv(name, value->c_str(), 1);
        else ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (m_old) ::setenv(m_name, m_old->c_str(), 1);
        else ::unsetenv(m_name);
    }

private:
    // Holds the caller's pointer, not a copy, so the name must outlive this object; string
    // literals do.
    const char* m_name;
    std::optional<std::string> m_old;
};

// $XDG_CACHE_HOME when it is absolute, else ~/.cache.
TEST(Paths, UserCacheDirectory) {
    struct Case {
        std::optional<std::string> xdg;
        std::string home;
        std::string expected;
    };
    // An unset, empty or relative XDG_CACHE_HOME falls back to HOME plus "/.cache". Trailing
    // slashes collapse on either variable, and a HOME of "/" gives "/.cache/tallowmere" rather
    // than a doubled slash.
    const std::vector<Case> cases = {
        {std::nullopt, "/home/ann", "/home/ann/.cache/tallowmere"},
        {"", "/home/ann", "/home/ann/.cache/tallowmere"},
        {"relative/cache", "/home/ann", "/home/ann/.cache/tallowmere"},
        {"/var/cache/ann", "/home/ann", "/var/cache/ann/tallowmere"},
        {"/var/cache/ann//", "/home/ann", "/var/cache/ann/tallowmere"},
        {std::nullopt, "/home/ann/", "/home/ann/.cache/tallowmere"},
        {std::nullopt, "/", "/.cache/tallowmere"},
    };
    for (const Case& c : cases) {
        // Declared inside the loop, so both variables are restored at the end of each row, HOME
        // first and then XDG_CACHE_HOME.
        ScopedEnv xdg("XDG_CACHE_HOME", c.xdg);
        ScopedEnv home("HOME", c.home);
        EXPECT_EQ(user_cache_directory(), c.expected) << c.xdg.value_or("(unset)") << " " << c.home;
    }
}

// normalize_path agrees with Python's Path(os.path.expanduser(p)).resolve()
// for home directories, relative paths, dot components, symbolic links and
// paths that exist only in part.
TEST(NormalizePath, MatchesPathlibResolve) {
    TempDir dir;
    // The fixture holds a real directory and file, a link to each, and a dangling link whose
    // target never exists.
    write_file(dir / "real/file.txt", "x");
    fs::create_directory_symlink(dir / "real", dir / "link");
    fs::create_symlink(dir / "real/file.txt", dir / "file_link");
    fs::create_symlink(dir / "nowhere", dir / "broken");
    const fs::path cwd = fs::current_path();
    // Relative inputs such as "real" and "missing/a/b" now resolve against the temporary tree.
    fs::current_path(dir.path());
    const std::vector<std::string> inputs = {
        "real", "real/", "./real/./file.txt", "link/file.txt", "file_link", "link/../real", "missing/a/b",
        "missing/../real", "real/missing.pdf", "~", "~/x/y", "~root/regs", "~nosuchuser12345/x", "a//b",
        (dir / "link").string(), "/", "/tmp/../tmp", "..", "broken", "broken/child",
    };
    std::vector<std::string> got;
    std::string input;
    for (const auto& p : inputs) {
        got.push_back(normalize_path(p));
        // One input per line. On the Python side, split('\n')[:-1] drops the empty piece after the
        // final line feed, so both sides see the same count.
        input += p + "\n";
    }
    // Restored before the ASSERT below can return early, so no later test runs inside a directory
    // that TempDir is about to delete.
    fs::current_path(cwd);
    CommandResult py = run_command(
        {"/usr/bin/python3", "-c",
         "import os, sys\nfrom pathlib import Path\n"
         "for p in sys.stdin.read().split('\\n')[:-1]:\n"
         "    print(Path(os.path.expanduser(p)).resolve())\n"},
        input, dir.path());
    ASSERT_EQ(py.exit_code, 0) << py.err;
    std::istringstream lines(py.out);
    // Output lines are read in input order. A missing line leaves expected empty and fails that
    // comparison.
    for (size_t i = 0; i < inputs.size(); ++i) {
        std::string expected;
        std::getline(lines, expected);
        EXPECT_EQ(got[i], expected) << inputs[i];
    }
}

// A symbolic link loop ends the resolution where it was found (Python's
// resolve() would raise instead).
TEST(NormalizePath, LinkLoopStopsResolving) {
    TempDir dir;
    fs::create_symlink(dir / "loop_b", dir / "loop_a");
    fs::create_symlink(dir / "loop_a", dir / "loop_b");
    // Two links that point at each other: the expected result is the input path, unresolved.
    EXPECT_EQ(normalize_path((dir / "loop_a/x.pdf").string()), (dir / "loop_a/x.pdf").string());
}

}  // namespace
}  // namespace tallowmere
